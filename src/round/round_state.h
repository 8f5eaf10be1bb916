// The state of the two players and of the round in progress.
#pragma once

#include <array>
#include <cstdint>

#include "gfx/layout.h"

namespace kalo {

struct PlayerState {
    int16_t x = 0;
    int16_t y = 0;
    int16_t colour = 0;
    int16_t direction = 0;
    int16_t roundWins = 0;
    int16_t crashed = 0;
    int16_t outOfPlay = 0;
    // Pickups of kinds 1 to 4 collected in this match (index 0 unused); never above 999.
    std::array<int16_t, 5> pickupCount{};
};

// The elapsed count at which a round's time is up.
inline constexpr int16_t kTimeUp = 100;

struct RoundState {
    int16_t elapsed = 1;
    int16_t stepsPerSecond = 20;
    int16_t stepInSecond = 0;
    int16_t secondsSinceShrink = 0;
    int16_t margin = 0;
    int16_t clockColour = 255;
    int16_t roundResult = 0;
    int16_t blinkCounter = 0;
};

} // namespace kalo
