// The fight between two heads that are close: both players' moves searched together (each of
// my moves answered by each of theirs, the worst answer counting), deeper and deeper while a
// fixed budget of positions lasts, each position judged by the cells each head reaches first.
// The budget is a number of positions, never a time, so the same position always gives the
// same move.
#pragma once

#include <span>

#include "computer/situation.h"
#include "computer/window.h"

namespace kalo::computer {

struct SearchLimits {
    int maxDepth = 6;
    // Positions judged, at most, over every depth.
    int leafBudget = 400;
    // What a draw (both crash, or meet head-on) is worth to me, against a territory lead of
    // one cell = 1.
    int drawScore = -400;
    // How far from the heads a position's territory is counted.
    int reach = 20;
};

struct SearchResult {
    int dir = kStanding;
    int score = 0;
    // The deepest depth searched whole (both players moving once is one).
    int depth = 0;
    int leaves = 0;
};

// The best of `moves` (my directions) with both heads inside the window.
SearchResult SearchFight(const Situation& s, Window& window, std::span<const int> moves, const SearchLimits& limits);

// What a position's territory is worth: cells I reach first less theirs.
inline constexpr int kWin = 1'000'000;

} // namespace kalo::computer
