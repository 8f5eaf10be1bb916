// A match of rounds on one level, and the road of one round.
#pragma once

#include <array>
#include <string_view>

#include "round/game.h"

namespace kalo {

// Both players' start direction and position, as the level gives them.
void PlaceStarts(const LevelRecord& level, std::array<PlayerState, 3>& players);
// Fills CurrentLevel and both players' start direction and position from the level file.
void ReadLevelFile(Game& game, std::string_view fileName);
// Both players' round wins and pickup counts back to 0, for a new match.
void ResetMatchCounters(Game& game);
// Plays rounds until a player has 6 round wins or the players leave the match.
void PlayMatch(Game& game);
// One round: the level file, the round screen, the wait for the start, the steps and the end.
void PlayRound(Game& game);

} // namespace kalo
