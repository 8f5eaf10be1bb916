// The state of the two players and of the round in progress.
#pragma once

#include <array>
#include <cstdint>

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

// Where each player's figures stand in the left panel of the round screen.
constexpr int kPanelScoreX = 22;
constexpr int kPanelMessageX = 21;
constexpr int ScoreRow(int player) { return player == 1 ? 16 : 80; }
constexpr int MessageRow(int player) { return player == 1 ? 60 : 124; }
// The counter of pickup kind 1 to 4 sits beside its icon in the player's block.
constexpr int kPanelCounterX = 21;
constexpr int CounterRow(int player, int kind) { return (player == 1 ? 29 : 93) + 7 * (kind - 1); }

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
