// What a computer player knows when it chooses its move: the field, both snakes, the round's
// time and the closing wall. Everything in it was read off the screen.
#pragma once

#include <array>
#include <cstdint>

#include "computer/board.h"
#include "computer/flood.h"
#include "computer/round_time.h"

namespace kalo::computer {

struct Snake {
    // The cell the head moves from (blocked on the board, as a drawn head is); -1 when this
    // snake is not in the round.
    int head = -1;
    // Its direction, kStanding while the computer has not seen it move.
    int dir = kStanding;
    bool InRound() const { return head >= 0; }
};

struct Situation {
    Board board;
    Snake me;
    Snake them;
    RoundTime time;
    // When the closing wall takes each ring, from the round's time.
    Doom doom;
    // The directions my keys can turn me to (a key that would steer the other snake, or that
    // the game reads as something else, is no use).
    std::array<bool, 5> canSteer{false, true, true, true, true};
    // A number made from the machine's state at this step (its time, the heads): the source
    // of an easy player's slips, the same whenever the same step is played again.
    uint64_t noise = 0;
};

// The moves a snake can make from its direction: every direction but straight back; all four
// while it stands (its direction unknown).
int LegalMoves(int dir, std::array<int, 4>& out);

} // namespace kalo::computer
