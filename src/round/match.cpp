// A match of rounds (first cut: the level file is read and the match is left at once).
#include "round/match.h"

#include "flow/level_file.h"

namespace kalo {

void ResetMatchCounters(Game& game) {
    for (int p = 1; p <= 2; ++p) {
        game.players[p].roundWins = 0;
        game.players[p].pickupCount = {};
    }
}

void PlayMatch(Game& game) {
    PlayRound(game);
    game.state.BackToTitle = 1;
}

void PlayRound(Game& game) {
    ReadLevelFile(game, game.state.LevelFileName);
    game.LoadBitmap(game.state.CurrentLevel.backgroundBitmap);
    game.FadeIn();
    while (game.ReadKey().empty()) {
    }
    game.FadeOut();
}

} // namespace kalo
