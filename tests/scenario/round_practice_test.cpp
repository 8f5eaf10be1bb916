// Practice mode: player 1 alone, no round decided, only leaving ends the match.
#include "round_fixture.h"

namespace kalo::testing {
namespace {

using Practice = RoundTest;

TEST_F(Practice, PlayerTwoTakesNoPartAndRoundsFollowUntilThePlayersLeave) {
    WriteRound(ArenaField(), {kRight, 100, 100}, {kLeft, 250, 150});
    // W and A are player 2's up and left; after player 1's crash a second round is started
    // and left through the pause menu.
    const std::string script = ToFirstRound() +
                               "key Space\nwait 1\nkey W\nwait 1\nkey A\nwait 16\nkey Space\nwait 2\nkey Esc\n"
                               "wait 1.5\nkey Down\nwait 0.5\nkey Enter\nwait 3\n";
    int colourTwoInArena = 0, steps = 0, rounds = 0;
    bool labelInMenu = false, pracShown = false, iconsShown = false;
    std::optional<Snapshot> afterKeys, decided, left;
    std::vector<uint8_t> decidedScreen;
    bool wasInPlay = false;
    Result r = Run(script, Options(), [&](SimSession& s) {
        // Item 2 of the title menu, practice, as the title menu sets it.
        s.Backend().At(4'500'000, [&](platform::Machine&) { s.GameObject().state.PracticeMode = 1; });
        EveryTick(s, kWaitingForStart, 34'000'000, [&](platform::Machine& m, Game& g, Phase phase) {
            const bool inPlay = InPlay(m);
            if (inPlay && !wasInPlay) ++rounds;
            wasInPlay = inPlay;
            if (inPlay && phase == Phase::StepStart && g.state.BackToTitle == 0) {
                ++steps;
                colourTwoInArena += CountColour(m.Screen(), 69, 9, 308, 190, 2);
                pracShown = pracShown || ShowsCutOut(m.Screen(), 165, 1, "prac");
                iconsShown =
                    iconsShown || (ShowsCutOut(m.Screen(), 16, 94, "pup1") && ShowsCutOut(m.Screen(), 16, 115, "pup4"));
            }
            if (!afterKeys && m.NowMicros() > 11'500'000) afterKeys = Snap(m, g, phase);
            if (!decided && g.players[1].crashed && m.NowMicros() > 21'500'000 && m.NowMicros() < 22'000'000) {
                decided = Snap(m, g, phase);
                decidedScreen.assign(m.Screen().begin(), m.Screen().end());
            }
            // The box is open between 29 s and the Enter at 31 s.
            if (m.NowMicros() > 29'300'000 && m.NowMicros() < 30'900'000) {
                labelInMenu = labelInMenu || ShowsCutOut(m.Screen(), g.players[1].x - 3, g.players[1].y + 2, "p1");
            }
            if (!left && g.state.BackToTitle == 1) left = Snap(m, g, phase);
        });
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_GT(steps, 200);
    // Never drawn, never moved; its keys turn it to no effect.
    EXPECT_EQ(colourTwoInArena, 0);
    ASSERT_TRUE(afterKeys);
    EXPECT_EQ(afterKeys->players[2].outOfPlay, 1);
    EXPECT_EQ(afterKeys->players[2].x, 320);
    EXPECT_EQ(afterKeys->players[2].y, 200);
    EXPECT_EQ(afterKeys->players[2].direction, kLeft);
    EXPECT_TRUE(pracShown);
    EXPECT_TRUE(iconsShown);

    // Player 1's crash decides nothing; player 2's panel stays as it was.
    ASSERT_TRUE(decided) << r.log;
    EXPECT_EQ(decided->players[1].x, 308);
    EXPECT_EQ(decided->round.roundResult, 0);
    EXPECT_EQ(decided->players[1].roundWins + decided->players[2].roundWins, 0);
    EXPECT_EQ(decided->score[1], 0);
    EXPECT_TRUE(ShowsSprite(decidedScreen, 21, 60, "ouchnfo"));
    EXPECT_FALSE(ShowsSprite(decidedScreen, 21, 124, "ouchnfo"));
    EXPECT_EQ(decided->score[2], 0);
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(decided->players[2].pickupCount[k], 0);

    // A second round, paused with only player 1's label blinking, then left.
    EXPECT_EQ(rounds, 2);
    EXPECT_EQ(LogLines(r.log, "cue go.wav").size(), 2u);
    EXPECT_TRUE(labelInMenu);
    ASSERT_TRUE(left) << r.log;
    EXPECT_TRUE(LogLines(r.log, "error").empty()) << r.log;
}

} // namespace
} // namespace kalo::testing
