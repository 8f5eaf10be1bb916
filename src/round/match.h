// A match of rounds.
#pragma once

#include "game.h"

namespace kalo {

void ResetMatchCounters(Game& game);
// Plays rounds until a player has 6 round wins or the players leave the match.
void PlayMatch(Game& game);
void PlayRound(Game& game);

} // namespace kalo
