// The computer's players: each chooses, once a step, the direction to go in. Three strengths
// for the game, and the plain wall follower that the strengths are measured against.
//
// easy   keeps off walls and trails it is about to hit and out of the smallest dead ends,
//        looks a few pixels ahead, takes pickups in front of it, and now and then slips.
// normal weighs the room each move leaves, fights a close opponent two moves deep for the
//        cells each reaches first, and goes for the pickups it reaches first.
// hard   the same, deeper; counts the room each move leaves with the closing wall's rings
//        taken as they will close, looks past a cut cell into the rooms beyond it, fills a
//        room it is shut in pixel by pixel, weighs pickups by worth and distance (a green
//        one more when its room is small), and goes out through the closing wall when its
//        room will not last the round or the opponent is out there already.
#pragma once

#include <memory>

#include "computer/flood.h"
#include "computer/situation.h"

namespace kalo::computer {

enum class Style { Easy, Normal, Hard, WallFollower };

class Brain {
public:
    virtual ~Brain() = default;
    // The direction to go in for the next move: the snake's own direction to go on, another
    // to turn. Never straight back.
    virtual int Choose(const Situation& s) = 0;
};

std::unique_ptr<Brain> MakeBrain(Style style);

// Pieces the players are made of, for the tests.

// The room each of the moves leaves (two moves deep when `deep`: the better room behind a
// cut cell counts), with the closing wall's rings honoured when `doom` is given.
struct MoveRoom {
    int dir = kStanding;
    int room = 0;
    // Going on the same way after this move is blocked: should the next key come a step late
    // (another key taken first), the snake crashes.
    bool tight = false;
    // Whether the room reaches the arena's core, which the closing wall never takes: a room
    // that does not is shut in against the wall, and the wall will have it.
    bool core = false;
};
int RoomsOfMoves(const Situation& s, std::span<const int> moves, int cap, bool deep, const Doom* doom, Flood& flood,
                 std::array<MoveRoom, 4>& out);

// Shut in a room: the move that keeps the most room and hugs what surrounds it (the next
// cell with the fewest open neighbours first), straight on among equals.
int FillMove(const Situation& s, std::span<const MoveRoom> rooms);

} // namespace kalo::computer
