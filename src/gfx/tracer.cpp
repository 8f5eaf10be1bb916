// A dot that runs clockwise round a rectangle's outline.
#include "gfx/tracer.h"

#include "gfx/display.h"

namespace kalo {

void StepTracer(platform::Machine& machine, Tracer& t, const TracerTrack& track) {
    PutPixel(machine, t.x, t.y, t.colour);
    // Any heading but the four runs right.
    const Move move =
        MoveFor(t.heading == kUp || t.heading == kDown || t.heading == kLeft ? t.heading : int16_t{kRight});
    t.x = static_cast<int16_t>(t.x + move.dx);
    t.y = static_cast<int16_t>(t.y + move.dy);
    // Each test sees the heading the one before it left, as at a corner.
    if (t.heading == kRight && t.x == track.right) t.heading = kDown;
    if (t.heading == kDown && t.y == track.bottom) t.heading = kLeft;
    if (t.heading == kLeft && t.x == track.left) t.heading = kUp;
    if (t.heading == kUp && t.y == track.top) t.heading = kRight;
}

} // namespace kalo
