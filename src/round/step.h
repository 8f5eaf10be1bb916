// One step of a round, steering by the keyboard and moving the snakes.
#pragma once

#include <cstdint>
#include <string>

#include "common/characters.h"
#include "common/direction.h"
#include "round/game.h"

namespace kalo {

// Which player a key turns and where to: the first equal binding in the order player 1 up,
// down, left, right, then player 2's. Player 0 when no binding is equal.
struct SteeringMatch {
    int player = 0;
    int16_t wanted = kStanding;
};
SteeringMatch MatchSteeringKey(const KeyBindings& keys, const std::string& key);

// The direction after a turn: the wanted one, unless it points straight back.
int16_t Steer(int16_t direction, int16_t wanted);

// Spawn, draw the heads, steer, move, test, collect, wait for the next tick, tick the clock.
void PlayStep(Game& game);
// Reads one key: Esc opens the pause menu, a steering key turns its snake.
void ReadSteering(Game& game);
void MoveSnakes(Game& game);

} // namespace kalo
