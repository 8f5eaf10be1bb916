// Crashes read from the screen's colours, and the decision of a round.
#pragma once

#include <cstdint>

#include "round/game.h"

namespace kalo {

// A trail (1, 2) or a wall (3) under a head crashes it; empty, off-screen, pickups and
// background do not.
constexpr bool IsCrashColour(int16_t colour) { return colour > 0 && colour < 4; }

// The colour test under each head in play, player 1 first.
void TestCrashes(Game& game);
// Two heads in play on one pixel both crash.
void TestHeadOn(Game& game);
// After the steps: shows who crashed and gives the round to the survivor, or a draw.
void DecideRound(Game& game);
// The win display: the arena flashes five times and is left in the given colour.
void FlashArena(Game& game, int16_t colour);

} // namespace kalo
