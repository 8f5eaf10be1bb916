// A dot that runs clockwise round a rectangle's outline, leaving its colour behind it.
#pragma once

#include <cstdint>

#include "common/direction.h"
#include "platform/machine.h"

namespace kalo {

struct TracerTrack {
    int16_t left, top, right, bottom;
};

struct Tracer {
    int16_t x, y;
    int16_t heading; // a Direction
    int16_t colour;
};

// Paints the dot's pixel, moves it one pixel and turns it at the track's corners.
void StepTracer(platform::Machine& machine, Tracer& tracer, const TracerTrack& track);

} // namespace kalo
