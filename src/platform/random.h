// The game's random numbers: uniform single-precision values in [0, 1).
#pragma once

#include <cstdint>

namespace kalo::platform {

class Random {
public:
    // Seeded from the time of day, so the same start time gives the same run.
    void Seed(float timeOfDay);
    float Next();

private:
    uint64_t state_ = 0x853c49e6748fea9bULL;
};

} // namespace kalo::platform
