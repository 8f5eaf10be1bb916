// The match results: the winner's picture, the counted-up scores and the level's best score.
#include <string>

#include "flow/screens.h"
#include "gfx/layout.h"
#include "gfx/numbers.h"
#include "gfx/tracer.h"
#include "levels/level_file.h"

namespace kalo {

namespace {

// Where each player's figures go; index 1 is player 1, 2 player 2.
constexpr auto kScoreX = layout::kResultScoreX;
constexpr int kScoreY = layout::kResultScoreY;
constexpr auto kBadgeX = layout::kResultBadgeX;
constexpr int kBadgeY = layout::kResultBadgeY;
constexpr auto kCountX = layout::kResultCountX;
constexpr int kPickupsY = layout::kResultPickupsY;
constexpr int kWinsY = layout::kResultWinsY;

// The key prompt and the strip under it.
constexpr int kPromptX = layout::kResultPrompt.left;
constexpr int kPromptY = layout::kResultPrompt.top;
constexpr int kPromptRight = layout::kResultPrompt.right;
constexpr int kPromptBottom = layout::kResultPrompt.bottom;

// The dots run clockwise round the rectangle (132, 177)-(180, 187).
constexpr TracerTrack kDotTrack{layout::kResultTrack.left, layout::kResultTrack.top, layout::kResultTrack.right,
                                layout::kResultTrack.bottom};

int16_t PickupTotal(const PlayerState& player) {
    int16_t total = 0;
    for (int kind = 1; kind <= 4; ++kind) total = static_cast<int16_t>(total + player.pickupCount[kind]);
    return total;
}

// One pass of the screen's animation: the dots, a key, the prompt's blink (five steps
// shown, five hidden) and the pause to the next clock tick. Returns the key read.
struct Animation {
    Tracer dots[2] = {{kDotTrack.left, kDotTrack.top, kRight, 1}, {kDotTrack.right, kDotTrack.bottom, kLeft, 2}};
    int16_t step = 1;

    std::string Pass(Game& game) {
        StepTracer(game.machine, dots[0], kDotTrack);
        StepTracer(game.machine, dots[1], kDotTrack);
        std::string key = game.ReadKey();
        if (step == 5) game.DrawMaskedPair(kPromptX, kPromptY, "pak2", "pak2mask");
        if (step == 10) {
            RestoreRect(game.machine, kPromptX, kPromptY, game.buffers.sign);
            step = 0;
        }
        ++step;
        game.Delay(0.1f);
        return key;
    }
};

} // namespace

void ShowMatchResults(Game& game) {
    std::array<PlayerState, 3>& players = game.players;
    std::array<double, 3>& score = game.state.MatchScore;
    double& best = game.state.CurrentLevel.bestScore;
    platform::Machine& machine = game.machine;

    if (players[1].roundWins == 6) game.LoadBitmap("p1win.bmp");
    if (players[2].roundWins == 6) game.LoadBitmap("p2win.bmp");
    for (int p = 1; p <= 2; ++p) {
        int16_t pickups = PickupTotal(players[p]);
        DrawCount(machine, game.sprites, kCountX[p], kPickupsY, pickups);
    }
    for (int p = 1; p <= 2; ++p) DrawNumber(machine, game.sprites, kCountX[p], kWinsY, players[p].roundWins);
    for (int p = 1; p <= 2; ++p) {
        double zero = 0.0;
        DrawScore(machine, game.sprites, kScoreX[p], kScoreY, zero);
    }

    // Only a score above both the best and the other player's sets a new best, so equal
    // scores never do. A new best is kept as soon as it is won: closing the window or ending
    // the program during the count-up and the waits that follow cannot lose it. It is kept
    // only when it is still above the file's best, which another copy of the game may have
    // raised since the match began; the badge and the cue tell what was kept.
    const double previousBest = best;
    for (int p = 1; p <= 2; ++p) {
        const int other = 3 - p;
        if (score[p] > best && score[p] > score[other] &&
            RaiseBestScore(game.files, game.state.LevelFileName, score[p])) {
            best = score[p];
            game.DrawMaskedPair(kBadgeX[p], kBadgeY, "nhs", "nhsmask");
        }
    }

    game.FadeIn();
    PlayCue(game, best != previousBest ? "newhs.wav" : "match.wav");
    SaveRect(machine, kPromptX, kPromptY, kPromptRight, kPromptBottom, game.buffers.sign);

    Animation animation;
    double tally = 0.0;
    const double target = score[2] > score[1] ? score[2] : score[1];
    for (;;) {
        if (tally <= score[1]) DrawScore(machine, game.sprites, kScoreX[1], kScoreY, tally);
        if (tally <= score[2]) DrawScore(machine, game.sprites, kScoreX[2], kScoreY, tally);
        if (tally <= target) tally += 10.0;
        if (!animation.Pass(game).empty()) break;
    }

    for (int p = 1; p <= 2; ++p) DrawScore(machine, game.sprites, kScoreX[p], kScoreY, score[p]);
    PlayCue(game, "cashreg.wav");
    while (animation.Pass(game).empty()) {}

    PlayCue(game, "select.wav");
    game.DrawMaskedPair(kPromptX, kPromptY, "pak2", "pak2mask");
    game.Delay(4.0f);
    DimOutUntilKey(game);
}

} // namespace kalo
