// A whole match: rounds until a player has 6 wins, the round screen's marks and signs, and
// the way back to the level select.
#include "round_fixture.h"

namespace kalo::testing {
namespace {

using Match = RoundTest;

struct RoundSeen {
    std::array<int16_t, 3> wins{};
    std::vector<uint8_t> screen;
};

TEST_F(Match, IsPlayedToSixWinsAndGoesBackToTheLevelSelect) {
    // Both snakes start six pixels from a wall; the one whose player turns away in the
    // first step wins.
    WriteRound(ArenaField(), {kLeft, 75, 100}, {kRight, 302, 150});
    const std::array<int, 11> winners = {2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1};
    // After the match (over by 73 s): a key ends the results' count-up, another leaves
    // them, a third cuts their darkening short; then Enter on the level select and a key
    // that cuts its start animation short.
    const std::string script =
        ToFirstRound() + "wait 66\nkey Space\nwait 1\nkey Space\nwait 2\nkey Space\nwait 3\nkey Enter Space\nwait 12\n";
    std::vector<RoundSeen> rounds;
    std::optional<Snapshot> afterMatch, nextMatch;
    bool wasInPlay = false;
    std::string levelFile;
    int16_t selectedLevel = 0;
    Result r = Run(script, Options(), [&](SimSession& s) {
        EveryTick(s, kWaitingForStart, 93'000'000, [&](platform::Machine& m, Game& g, Phase phase) {
            if (phase != Phase::StepStart) return;
            // A player who presses Space to start each round, and again to hurry the time
            // bonus and the dimming along.
            const bool waiting = !InPlay(m) && GetPixel(m, 69, 9) == 3 && !ShowsCutOut(m.Screen(), 160, 89, "go");
            if (KeyQueueOf(m).Empty() && (waiting || (InPlay(m) && g.round.roundResult != 0))) KeyQueueOf(m).Push(" ");
            const bool inPlay = InPlay(m);
            if (inPlay && !wasInPlay && rounds.size() < 12) {
                rounds.push_back({{0, g.players[1].roundWins, g.players[2].roundWins},
                                  std::vector<uint8_t>(m.Screen().begin(), m.Screen().end())});
                const std::size_t round = rounds.size() - 1;
                if (round < winners.size()) KeyQueueOf(m).Push(winners[round] == 1 ? keys::kUp1 : keys::kUp2);
            }
            wasInPlay = inPlay;
            if (m.NowMicros() > 73'000'000 && !afterMatch) afterMatch = Snap(m, g, phase);
            if (inPlay && m.NowMicros() > 80'000'000 && !nextMatch) {
                nextMatch = Snap(m, g, phase);
                levelFile = g.state.LevelFileName;
                selectedLevel = g.state.SelectedLevel;
            }
        });
    });
    // Eleven rounds of the match, then the first of the next match.
    ASSERT_EQ(rounds.size(), 12u) << r.log;
    EXPECT_EQ(rounds[11].wins, (std::array<int16_t, 3>{0, 0, 0}));
    for (std::size_t i = 0; i < 11; ++i) {
        const RoundSeen& seen = rounds[i];
        const int wins1 = seen.wins[1], wins2 = seen.wins[2];
        // One mark per round won, six pixels apart, five at most.
        for (int mark = 0; mark < 5; ++mark) {
            EXPECT_EQ(ShowsCutOut(seen.screen, 31 + 6 * mark, 9, "v"), mark < wins1)
                << "round " << i + 1 << " mark " << mark;
            EXPECT_EQ(ShowsCutOut(seen.screen, 31 + 6 * mark, 73, "v"), mark < wins2)
                << "round " << i + 1 << " mark " << mark;
        }
        const bool oneToGo = (wins1 == 5) != (wins2 == 5);
        EXPECT_EQ(ShowsCutOut(seen.screen, 145, 1, "togo"), oneToGo) << "round " << i + 1;
        EXPECT_EQ(ShowsCutOut(seen.screen, 196, 1, "pl2"), oneToGo && wins2 == 5) << "round " << i + 1;
        EXPECT_EQ(ShowsCutOut(seen.screen, 165, 1, "fin"), wins1 == 5 && wins2 == 5) << "round " << i + 1;
    }
    EXPECT_EQ(rounds[5].wins[2], 5);
    EXPECT_EQ(rounds[10].wins[1], 5);

    // The match is over at 6 wins: every round won at the first second adds 10000 and a
    // time bonus of 990.
    ASSERT_TRUE(afterMatch);
    EXPECT_EQ(afterMatch->players[1].roundWins, 6);
    EXPECT_EQ(afterMatch->players[2].roundWins, 5);
    for (int p = 1; p <= 2; ++p) {
        double pickups = 0;
        const double points[] = {0, 1000, 500, 2000, 5000};
        for (int k = 1; k <= 4; ++k) pickups += points[k] * afterMatch->players[p].pickupCount[k];
        EXPECT_EQ(afterMatch->score[p], pickups + (p == 1 ? 6 : 5) * 10990.0) << p;
    }
    // The level select follows, on the same level; Enter there starts a new match, whose
    // first step is seen here.
    ASSERT_TRUE(nextMatch);
    EXPECT_EQ(nextMatch->backToTitle, 0);
    EXPECT_EQ(nextMatch->players[1].roundWins + nextMatch->players[2].roundWins, 0);
    EXPECT_EQ(nextMatch->score[1] + nextMatch->score[2], 0);
    EXPECT_EQ(nextMatch->players[1].x, 75);
    EXPECT_EQ(selectedLevel, 1);
    EXPECT_EQ(levelFile, "level01.txt");
}

} // namespace
} // namespace kalo::testing
