// Crashes read from the screen's colours, and the decision of a round.
#pragma once

#include <cstdint>

#include "round/game.h"

namespace kalo {

// A trail (1, 2) or a wall (3) under a head crashes it; empty, off-screen, pickups and
// background do not.
constexpr bool IsCrashColour(int16_t colour) { return colour > 0 && colour < 4; }

// The rules that decide, each a function of the state it decides on.
// A head in play crashes on the colour under it.
constexpr bool CrashesOn(const PlayerState& player, int16_t colourUnderHead) {
    return player.outOfPlay == 0 && IsCrashColour(colourUnderHead);
}
// Two heads in play on one pixel: both crash.
constexpr bool HeadOn(const PlayerState& one, const PlayerState& two) {
    return one.outOfPlay != 1 && two.outOfPlay != 1 && one.x == two.x && one.y == two.y;
}
// Who takes the round once the crashes are known: the survivor (1 or 2), 3 for a draw, 0
// for nobody. In practice player 2 takes no part: nobody wins on player 1's crash, and it
// is never a draw.
constexpr int16_t RoundResultOf(bool crashed1, bool crashed2, bool practice) {
    if (crashed1 && !crashed2 && !practice) return 2;
    if (crashed2 && !crashed1) return 1;
    if (crashed1 && crashed2 && !practice) return 3;
    return 0;
}

// The colour test under each head in play, player 1 first.
void TestCrashes(Game& game);
// Two heads in play on one pixel both crash.
void TestHeadOn(Game& game);
// After the steps: shows who crashed and gives the round to the survivor, or a draw.
void DecideRound(Game& game);
// The win display: the arena flashes five times and is left in the given colour.
void FlashArena(Game& game, int16_t colour);

} // namespace kalo
