// The game's random numbers: a 64-bit xorshift-multiply generator (splitmix64).
#include "platform/random.h"

#include <cstring>

namespace kalo::platform {

void Random::Seed(float timeOfDay) {
    // The float's bits (memcpy rather than std::bit_cast, which the web build's library lacks).
    uint32_t bits = 0;
    std::memcpy(&bits, &timeOfDay, sizeof bits);
    state_ = bits * 0x9E3779B97F4A7C15ULL + 1;
}

float Random::Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    // 24 random bits: every value is exact in a float and below 1.
    return static_cast<float>(z >> 40) * (1.0f / 16777216.0f);
}

} // namespace kalo::platform
