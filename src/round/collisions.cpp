// Crashes read from the screen's colours, and the decision of a round.
#include "round/collisions.h"

#include "gfx/layout.h"
#include "gfx/numbers.h"
#include "sound/sound.h"

namespace kalo {

namespace {

// Reads crashes off the screen and settles the round. TestCrashes and TestHeadOn only set the
// players' crashed marks; DecideRound turns the marks into a result and shows it, through Win for
// a survivor or with stripes and a sign for a draw. The marks are all that links the two steps, so
// both tests belong before the decision.
constexpr double kRoundWinPoints = 10000;

// The arena of the moment: the wall has closed in by `margin` on every side.
layout::Area Arena(const RoundState& round) { return layout::ArenaWall(round.margin); }

// The arena in one-pixel vertical stripes of both players' colours.
void StripeArena(Game& game) {
    const layout::Area a = Arena(game.round);
    // The colour runs on from row to row, so a column keeps one colour only while the arena's
    // width is even.
    int16_t stripe = 1;
    for (int y = a.top; y <= a.bottom; ++y) {
        for (int x = a.left; x <= a.right; ++x) {
            PutPixel(game.machine, x, y, stripe);
            stripe = stripe == 1 ? 2 : 1;
        }
    }
}

void Win(Game& game, int winner, int loser) {
    // A reference, so the points stay in the match's score and the panel shows the new total.
    double& score = game.state.MatchScore[winner];
    score += kRoundWinPoints;
    DrawScore(game.machine, game.sprites, layout::kPanelScoreX, layout::ScoreRow(winner), score);
    FlashArena(game, game.players[loser].colour);
    game.players[winner].roundWins += 1;
    game.round.roundResult = static_cast<int16_t>(winner);
}

} // namespace

void TestCrashes(Game& game) {
    for (int p = 1; p <= 2; ++p) {
        PlayerState& player = game.players[p];
        // The pixel must still show what was there before the head: a head already drawn in colour
        // 1 or 2 would crash on itself.
        if (CrashesOn(player, GetPixel(game.machine, player.x, player.y))) player.crashed = 1;
    }
}

void TestHeadOn(Game& game) {
    PlayerState& one = game.players[1];
    PlayerState& two = game.players[2];
    if (HeadOn(one, two)) {
        one.crashed = 1;
        two.crashed = 1;
    }
}

void DecideRound(Game& game) {
    PlayerState& one = game.players[1];
    PlayerState& two = game.players[2];
    const bool practice = game.state.PracticeMode != 0;
    if (game.round.elapsed == kTimeUp) {
        // Time is up: both count as crashed, and nobody died.
        one.crashed = 1;
        two.crashed = 1;
    } else {
        PlayCue(game, "dead.wav");
    }
    if (one.crashed == 1) game.Draw(layout::kPanelMessageX, layout::MessageRow(1), "ouchnfo");
    if (two.crashed == 1 && !practice) game.Draw(layout::kPanelMessageX, layout::MessageRow(2), "ouchnfo");
    game.Delay(0.5f);
    // Time up marks both, which gives 3 in a match but 0 in practice. A result of 0 leaves
    // roundResult as it was.
    const int16_t result = RoundResultOf(one.crashed == 1, two.crashed == 1, practice);
    if (result == 2) Win(game, 2, 1);
    if (result == 1) Win(game, 1, 2);
    if (result == 3) {
        game.round.roundResult = 3;
        StripeArena(game);
        game.DrawMaskedPair(layout::kDrawSign.x, layout::kDrawSign.y, "draw", "drawmask");
        game.Delay(2.0f);
    }
}

void FlashArena(Game& game, int16_t colour) {
    const layout::Area a = Arena(game.round);
    for (int i = 0; i < 5; ++i) {
        DrawBox(game.machine, a.left, a.top, a.right, a.bottom, 3, true);
        game.Delay(0.5f);
        // The given colour is drawn second, so it is the one left after the fifth pass.
        DrawBox(game.machine, a.left, a.top, a.right, a.bottom, colour, true);
        game.Delay(0.5f);
    }
}

} // namespace kalo
