// A match of rounds on one level, and the road of one round.
#include "round/match.h"

#include "gfx/numbers.h"
#include "levels/level_file.h"
#include "round/collisions.h"
#include "round/round_clock.h"
#include "round/round_setup.h"
#include "round/step.h"

namespace kalo {

namespace {

// The round that brings the sixth win ends the match, so DrawRoundScreen draws its win marks for
// five wins at most.
constexpr int16_t kWinsForMatch = 6;

// PlayRound asks this after each step; a crash of either player, elapsed at 100 or leaving through
// the pause menu is enough on its own.
bool RoundOver(const Game& game) {
    return game.players[1].crashed == 1 || game.players[2].crashed == 1 || game.round.elapsed == kTimeUp ||
           game.state.BackToTitle == 1;
}

} // namespace

void ResetMatchCounters(Game& game) {
    for (int p = 1; p <= 2; ++p) {
        game.players[p].roundWins = 0;
        game.players[p].pickupCount = {};
    }
}

void PlayMatch(Game& game) {
    // The first round is played before the test, so a BackToTitle of 1 left from an earlier match
    // does no harm: SetUpRound clears it.
    do {
        PlayRound(game);
    } while (game.players[1].roundWins < kWinsForMatch && game.players[2].roundWins < kWinsForMatch &&
             game.state.BackToTitle != 1);
}

void PlaceStarts(const LevelRecord& level, std::array<PlayerState, 3>& players) {
    for (std::size_t p = 1; p <= 2; ++p) {
        players[p].direction = level.startDirection[p];
        players[p].x = level.startX[p];
        players[p].y = level.startY[p];
    }
}

void ReadLevelFile(Game& game, std::string_view fileName) {
    game.state.CurrentLevel = ReadLevelFile(game.files, fileName);
    PlaceStarts(game.state.CurrentLevel, game.players);
}

void PlayRound(Game& game) {
    GameState& state = game.state;
    // This comes before SetUpRound, which in practice mode moves player 2 to 320, 200; the other
    // way round, the level's start would put player 2 back on the screen.
    ReadLevelFile(game, state.LevelFileName);
    SetUpRound(game);
    DrawRoundScreen(game, state.CurrentLevel.backgroundBitmap, state.PracticeMode);
    DrawScore(game.machine, game.sprites, layout::kPanelScoreX, layout::ScoreRow(1), state.MatchScore[1]);
    DrawScore(game.machine, game.sprites, layout::kPanelScoreX, layout::ScoreRow(2), state.MatchScore[2]);
    DrawScore(game.machine, game.sprites, layout::kBestScore.x, layout::kBestScore.y, state.CurrentLevel.bestScore);
    game.FadeIn();
    // HidePlayerLabels puts these rectangles back during the wait and in ShowGo, so they are saved
    // before the first label is drawn.
    SaveLabelBackgrounds(game);
    for (int p = 1; p <= 2; ++p) {
        const PlayerState& player = game.players[p];
        if (player.outOfPlay == 0) PutPixel(game.machine, player.x, player.y, player.colour);
    }
    // SetUpRound leaves this counter alone, so without the reset the blinking would start wherever
    // the last round's wait stopped.
    game.round.blinkCounter = 0;
    WaitForStart(game);
    if (state.BackToTitle == 1) return;
    ShowGo(game);
    const layout::Area clock = layout::kClockFrame;
    DrawBox(game.machine, clock.left, clock.top, clock.right, clock.bottom, 3, false);
    DrawClock(game);
    do {
        PlayStep(game);
    } while (!RoundOver(game));
    // Leaving during play skips both calls, so the abandoned round gives no time bonus.
    if (state.BackToTitle == 0) {
        DecideRound(game);
        EndRound(game);
    }
}

} // namespace kalo
