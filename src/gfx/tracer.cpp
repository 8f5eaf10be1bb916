// A dot that runs clockwise round a rectangle's outline.
#include "gfx/tracer.h"

#include "gfx/display.h"

namespace kalo {

void StepTracer(platform::Machine& machine, Tracer& t, const TracerTrack& track) {
    PutPixel(machine, t.x, t.y, t.colour);
    switch (t.heading) {
    case 1: --t.y; break;
    case 2: ++t.y; break;
    case 3: --t.x; break;
    default: ++t.x; break;
    }
    // Each test sees the heading the one before it left, as at a corner.
    if (t.heading == 4 && t.x == track.right) t.heading = 2;
    if (t.heading == 2 && t.y == track.bottom) t.heading = 3;
    if (t.heading == 3 && t.x == track.left) t.heading = 1;
    if (t.heading == 1 && t.y == track.top) t.heading = 4;
}

} // namespace kalo
