// Pickups: what each kind gives, where they appear, and the counters' limit.
#include "round/pickups.h"

#include <set>

#include "round/round_clock.h"
#include "round_fixture.h"

namespace kalo::testing {
namespace {

using Pickups = RoundTest;

// One row of the table for EachKind. The kind, 1 to 4, indexes both PickupKinds() and a player's
// pickupCount.
struct KindCase {
    int kind;
    // The pickup is put in player 1's path once the clock has used this many seconds.
    int16_t placeAtElapsed;
    const char* name;
};

class EachKind : public RoundTest, public ::testing::WithParamInterface<KindCase> {};

// Player 1 runs right along row 100 and player 2 runs left along row 180, so their paths do not
// cross. Once the clock reaches the case's second, a pickup is drawn ahead of player 1, and the
// state just before and just after it is taken is compared.
TEST_P(EachKind, ScoresCountsShowsItsMessageAndPlaysItsSound) {
    const KindCase c = GetParam();
    const PickupKind& kind = PickupKinds()[static_cast<std::size_t>(c.kind)];
    WriteRound(ArenaField(), {kRight, 75, 100}, {kLeft, 300, 180});
    std::optional<Snapshot> placed, before, after;
    std::vector<uint8_t> beforeScreen, afterScreen;
    // Holds the state at the start of the step before the current one. The count is seen to rise
    // one step after the fact, so the "before" picture has to be kept in advance.
    Snapshot previous;
    std::vector<uint8_t> previousScreen;
    Result r = Run(ToFirstRound() + "key Space\nwait 14\n", Options(), [&](SimSession& s) {
        EveryTick(s, kWaitingForStart, 23'000'000, [&](platform::Machine& m, Game& g, Phase phase) {
            // Stopping once "after" is set keeps the first step that shows the pickup as taken;
            // later steps would add their own moves and clock ticks to the comparison.
            if (phase != Phase::StepStart || !InPlay(m) || after) return;
            const PlayerState& one = g.players[1];
            if (!placed && g.round.elapsed >= c.placeAtElapsed) {
                // A pickup is nothing but a pixel of its kind's colour on the screen, so drawing
                // one is enough to place it. With the head at x, the fifth move lands on x + 5,
                // and the start of that fifth step shows the head at x + 4.
                PutPixel(m, one.x + 5, one.y, kind.colour);
                placed = Snap(m, g, phase);
            }
            if (placed && one.pickupCount[c.kind] > 0) {
                before = previous;
                beforeScreen = previousScreen;
                after = Snap(m, g, phase);
                afterScreen.assign(m.Screen().begin(), m.Screen().end());
            }
            previous = Snap(m, g, phase);
            previousScreen.assign(m.Screen().begin(), m.Screen().end());
        });
    });
    // "after" is set only once "placed" is, and together with "before", so this one check covers
    // all three dereferences below.
    ASSERT_TRUE(after) << r.log;
    // Taken five steps after it was put there, by player 1 only.
    EXPECT_EQ(before->players[1].x, placed->players[1].x + 4);
    EXPECT_EQ(after->players[1].pickupCount[c.kind], 1);
    EXPECT_EQ(after->players[2].pickupCount[c.kind], 0);
    EXPECT_EQ(after->score[1], before->score[1] + kind.points);
    EXPECT_EQ(after->score[2], before->score[2]);
    // The message belongs in player 1's panel. Player 2's panel has the same layout 64 rows lower,
    // at 124 instead of 60, and must stay without it.
    EXPECT_TRUE(ShowsSprite(afterScreen, 21, 60, std::string(kind.message)));
    EXPECT_FALSE(ShowsSprite(afterScreen, 21, 124, std::string(kind.message)));
    EXPECT_EQ(LogLines(r.log, "cue " + std::string(kind.sound) + " 22050").size(), 1u) << r.log;
    if (c.kind == 1) {
        // Five seconds back, never below the clock's start, and the second starts over:
        // the step that took it has ticked the clock once since.
        const int16_t expected = std::max<int16_t>(1, static_cast<int16_t>(before->round.elapsed - 5));
        EXPECT_EQ(after->round.elapsed, expected);
        EXPECT_EQ(after->round.stepInSecond, 1);
        // The display counts down from 100: 3 seconds used reads as 97.
        EXPECT_EQ(ReadClock(afterScreen), ClockText(100 - expected));
    } else {
        // A clock second is 20 steps, so this turns the clock into a plain step count that also
        // holds where a second rolls over: 2 * 20 + 19 = 59 is followed by 3 * 20 + 0 = 60.
        EXPECT_EQ(after->round.elapsed * 20 + after->round.stepInSecond,
                  before->round.elapsed * 20 + before->round.stepInSecond + 1);
    }
    const int trailsBefore =
        CountColour(beforeScreen, 70, 10, 307, 189, 1) + CountColour(beforeScreen, 70, 10, 307, 189, 2);
    const int trailsAfter =
        CountColour(afterScreen, 70, 10, 307, 189, 1) + CountColour(afterScreen, 70, 10, 307, 189, 2);
    // Makes sure there is a trail worth wiping; otherwise the count of 2 expected for kind 3 would
    // prove little.
    EXPECT_GT(trailsBefore, 40);
    if (c.kind == 3) {
        // Every trail is gone; only the two heads drawn since are left.
        EXPECT_EQ(trailsAfter, 2);
    } else {
        // Each snake adds one pixel per step, and "before" and "after" are one step apart.
        EXPECT_EQ(trailsAfter, trailsBefore + 2);
    }
}

// Kind 1 runs twice to reach both sides of the clock's lower limit. Taken at 8 seconds it gives 8
// - 5 = 3; taken at 3 it would give -2 and is held at 1.
INSTANTIATE_TEST_SUITE_P(Pickups, EachKind,
                         ::testing::Values(KindCase{1, 8, "ClockBackFiveSeconds"},
                                           KindCase{1, 3, "ClockBackToTheStart"}, KindCase{2, 2, "Points"},
                                           KindCase{3, 2, "TrailsWiped"}, KindCase{4, 2, "MostPoints"}),
                         [](const ::testing::TestParamInfo<KindCase>& p) { return std::string(p.param.name); });

// Nobody steers here, so the round ends by itself when a snake runs into a wall, and the screen of
// the following round can be looked at in the same run.
TEST_F(Pickups, CountersStopAt999DuringPlayAndOnTheNextRoundScreen) {
    WriteRound(ArenaField(), {kRight, 75, 100}, {kLeft, 300, 180});
    bool placed = false;
    std::optional<Snapshot> taken, nextRound;
    std::vector<uint8_t> takenScreen, nextScreen;
    Run(ToFirstRound() + "key Space\nwait 24\n", Options(), [&](SimSession& s) {
        EveryTick(s, kWaitingForStart, 33'000'000, [&](platform::Machine& m, Game& g, Phase phase) {
            if (phase != Phase::StepStart) return;
            PlayerState& one = g.players[1];
            if (!placed && InPlay(m)) {
                // Kind 2 starts at the limit and is then collected once more, which must not carry
                // it to 1000. Kind 4 starts above the limit and is not collected on purpose;
                // setting up the next round has to bring it down to 999.
                one.pickupCount[2] = 999;
                one.pickupCount[4] = 1500;
                PutPixel(m, one.x + 5, one.y, 5);
                placed = true;
            }
            // The score tells that the pickup was taken, because the counter is already at its
            // limit and does not change.
            if (placed && !taken && g.state.MatchScore[1] > 0) {
                taken = Snap(m, g, phase);
                takenScreen.assign(m.Screen().begin(), m.Screen().end());
            }
            // The next round's screen, before its start.
            if (taken && !nextRound && !InPlay(m) && g.round.roundResult == 0 && one.x == 75) {
                nextRound = Snap(m, g, phase);
                nextScreen.assign(m.Screen().begin(), m.Screen().end());
            }
        });
    });
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->players[1].pickupCount[2], 999);
    // The three digits stand four pixels apart, at columns 25, 29 and 33.
    for (int cell = 1; cell <= 3; ++cell) EXPECT_TRUE(ShowsSprite(takenScreen, 21 + 4 * cell, 36, "n9")) << cell;
    ASSERT_TRUE(nextRound);
    EXPECT_EQ(nextRound->players[1].pickupCount[2], 999);
    EXPECT_EQ(nextRound->players[1].pickupCount[4], 999);
    for (int cell = 1; cell <= 3; ++cell) {
        EXPECT_TRUE(ShowsSprite(nextScreen, 21 + 4 * cell, 36, "n9")) << cell;
        // Row 36 holds the counter of kind 2 and row 50 that of kind 4.
        EXPECT_TRUE(ShowsSprite(nextScreen, 21 + 4 * cell, 50, "n9")) << cell;
        // Player 2 has none.
        EXPECT_TRUE(ShowsSprite(nextScreen, 21 + 4 * cell, 100, "n0")) << cell;
    }
}

TEST_F(Pickups, BothHeadsOnOnePickupBothCollectItAndTheRoundIsADraw) {
    Field field = ArenaField();
    // Colour 7 is kind 4. The pixel lies halfway between the heads, five steps from 100 and five
    // from 110, so both reach it in the same step.
    field.At(105, 100) = 7;
    WriteRound(field, {kRight, 100, 100}, {kLeft, 110, 100});
    std::optional<Snapshot> decided;
    std::vector<uint8_t> screen;
    Result r = Run(ToFirstRound() + "key Space\nwait 3\n", Options(), [&](SimSession& s) {
        EveryTick(s, kWaitingForStart, 12'000'000, [&](platform::Machine& m, Game& g, Phase phase) {
            if (!decided && g.round.roundResult != 0) {
                decided = Snap(m, g, phase);
                screen.assign(m.Screen().begin(), m.Screen().end());
            }
        });
    });
    ASSERT_TRUE(decided);
    // Result 3 is a draw. Neither player gets points for winning the round, so each score is
    // exactly the pickup's 5000.
    EXPECT_EQ(decided->round.roundResult, 3);
    for (int p = 1; p <= 2; ++p) {
        EXPECT_EQ(decided->players[p].pickupCount[4], 1) << p;
        EXPECT_EQ(decided->score[p], 5000) << p;
    }
    EXPECT_EQ(LogLines(r.log, "cue pu04.wav").size(), 2u);
    // A crash replaces the pickup's message.
    EXPECT_TRUE(ShowsSprite(screen, 21, 60, "ouchnfo"));
    EXPECT_TRUE(ShowsSprite(screen, 21, 124, "ouchnfo"));
}

// Pickups land where the random numbers say: per kind a number against its chance, then
// pairs of numbers for column and row until a free pixel comes up.
TEST_F(Pickups, AppearWhereTheRandomNumbersSayOnlyOnFreePixels) {
    // A pickup may land on colour 0 or on a colour above 7; 1 to 7 count as taken. In the band
    // below, 200 is therefore free and 3 is not.
    Field field = ArenaField();
    // A band of wall and decoration pixels in turn: half the places there are taken.
    for (int y = 120; y <= 189; ++y)
        for (int x = 70; x <= 307; ++x) field.At(x, y) = (x + y) % 2 ? 3 : 200;
    WriteRound(field, {kRight, 100, 30}, {kRight, 100, 70});
    // The players keep well away from the band and from each other.
    ZigZag pilot1(1, 100, 280), pilot2(2, 100, 280);
    // What the next placement should do, worked out at the end of a step and compared at the next
    // callback that is not a step end. It serves for one comparison only.
    struct Prediction {
        std::vector<std::array<int, 3>> places; // x, y, colour
        std::vector<uint8_t> screen;
        bool valid = false;
    } prediction;
    int checkedSteps = 0, predictedPickups = 0, onBand = 0;
    std::set<int> kindsSeen;
    Run(ToFirstRound() + "key Space\nwait 90\n", Options(), [&](SimSession& s) {
        EveryTick(s, kWaitingForStart, 99'000'000, [&](platform::Machine& m, Game& g, Phase phase) {
            if (!InPlay(m) || g.round.roundResult != 0 || g.players[1].crashed || g.players[2].crashed) {
                prediction.valid = false;
                return;
            }
            if (phase == Phase::StepEnd) {
                // The clock's last tick of a second may close the wall in before the next
                // step; those steps are left out.
                prediction = {};
                if (g.round.stepInSecond == 19) return;
                // Works on a copy: drawing from the game's own generator would change the run
                // being tested.
                platform::Random random = g.random;
                // Predicted pickups are written into px, so a later kind in the same step finds
                // those pixels taken. prediction.screen stays as it was and serves as the "was"
                // picture.
                std::vector<uint8_t> px(m.Screen().begin(), m.Screen().end());
                prediction.screen = px;
                for (int k = 1; k <= 4; ++k) {
                    const PickupKind& kind = PickupKinds()[static_cast<std::size_t>(k)];
                    // Every kind uses up one number, whether it comes up or not. Skipping a draw
                    // or changing the order of the kinds would shift all later predictions.
                    if (!(random.Next() < kind.chance)) continue;
                    for (;;) {
                        // Column first, then row. A number of 0.5 for each gives x = 70 + 115 =
                        // 185 and y = 10 + 90 = 100. Columns run from 70 to 299 and rows from 10
                        // to 189, so the field's last columns, 300 to 307, get no pickups.
                        const int x = 70 + static_cast<int>(random.Next() * 230.0);
                        const int y = 10 + static_cast<int>(random.Next() * 180.0);
                        uint8_t& at = px[static_cast<std::size_t>(y * 320 + x)];
                        if (at == 0 || at > 7) {
                            at = static_cast<uint8_t>(kind.colour);
                            prediction.places.push_back({x, y, kind.colour});
                            break;
                        }
                    }
                }
                prediction.valid = true;
                return;
            }
            // Steering comes before the check for a valid prediction, since the snakes must be
            // kept off the walls in the steps left out as well.
            for (auto* pilot : {&pilot1, &pilot2}) {
                const int p = pilot == &pilot1 ? 1 : 2;
                if (auto key = pilot->Decide(g.players[p])) KeyQueueOf(m).Push(*key);
            }
            if (!prediction.valid) return;
            std::vector<std::array<int, 3>> appeared;
            // The whole screen is searched, not just the field, so a pickup outside the allowed
            // area would be noticed too.
            for (int y = 0; y < 200; ++y)
                for (int x = 0; x < 320; ++x) {
                    const uint8_t now = m.Screen()[static_cast<std::size_t>(y * 320 + x)];
                    const uint8_t was = prediction.screen[static_cast<std::size_t>(y * 320 + x)];
                    if (now >= 4 && now <= 7 && now != was) {
                        appeared.push_back({x, y, now});
                        EXPECT_TRUE(was == 0 || was > 7) << x << "," << y;
                        EXPECT_TRUE(x >= 70 && x <= 299 && y >= 10 && y <= 189) << x << "," << y;
                        onBand += y >= 120;
                        kindsSeen.insert(now);
                    }
                }
            // The scan finds pixels row by row while the prediction lists them by kind, so both
            // are sorted before comparing. Two empty lists are a valid result: no pickup was due
            // and none came.
            std::sort(appeared.begin(), appeared.end());
            std::sort(prediction.places.begin(), prediction.places.end());
            EXPECT_EQ(appeared, prediction.places) << "at " << m.NowMicros();
            predictedPickups += static_cast<int>(prediction.places.size());
            ++checkedSteps;
            prediction.valid = false;
        });
    });
    // These minimums keep the test from passing on a run that ended early or had hardly any
    // pickups. Each kind has its own colour, so four colours mean that all kinds were seen.
    EXPECT_GT(checkedSteps, 1400);
    EXPECT_GT(predictedPickups, 8);
    EXPECT_GT(onBand, 0);
    EXPECT_EQ(kindsSeen.size(), 4u) << checkedSteps << " steps, " << predictedPickups << " pickups";
}

// The random numbers are seeded from the time of day at start-up: the same start time and
// keys give the same run, another start time other pickups.
TEST_F(Pickups, TheSameStartTimeAndKeysGiveTheSameRun) {
    WriteRound(ArenaField(), {kRight, 110, 50}, {kRight, 110, 100});
    // Plays one run with fresh pilots and returns the screen at its last step start in play, the
    // places of the pickups on it, and the log.
    auto play = [&](int64_t startOfDay) {
        SimOptions o = Options();
        o.startOfDayMicros = startOfDay;
        ZigZag pilot1(1, 110, 266), pilot2(2, 110, 266);
        std::vector<uint8_t> screen;
        Result r = Run(ToFirstRound() + "key Space\nwait 60\n", o, [&](SimSession& s) {
            EveryTick(
                s, kWaitingForStart, 68'000'000,
                [&](platform::Machine& m, Game& g, Phase phase) {
                    if (phase != Phase::StepStart || !InPlay(m)) return;
                    for (int p = 1; p <= 2; ++p)
                        if (auto key = (p == 1 ? pilot1 : pilot2).Decide(g.players[p])) KeyQueueOf(m).Push(*key);
                    screen.assign(m.Screen().begin(), m.Screen().end());
                },
                startOfDay);
        });
        std::vector<int> pickups;
        for (int y = 10; y <= 189; ++y)
            for (int x = 70; x <= 307; ++x) {
                // If play never began the screen is empty; reading it as colour 0 leaves the list
                // empty, and the check for more than 3 pickups fails instead of reading out of
                // range.
                const uint8_t c = screen.empty() ? 0 : screen[static_cast<std::size_t>(y * 320 + x)];
                if (c >= 4 && c <= 7) pickups.push_back(y * 320 + x);
            }
        return std::make_tuple(screen, pickups, r.log);
    };
    const auto first = play(kNoon);
    const auto again = play(kNoon);
    const auto later = play(kNoon + 3'000'000);
    EXPECT_GT(std::get<1>(first).size(), 3u);
    EXPECT_EQ(std::get<0>(first), std::get<0>(again));
    EXPECT_EQ(std::get<2>(first), std::get<2>(again));
    // Compares only the places of pickups, so a difference in the trails alone would not be
    // enough.
    EXPECT_NE(std::get<1>(first), std::get<1>(later));
}

// With no free pixel anywhere a pickup could go, none is placed and play goes on.
TEST_F(Pickups, AFieldWithoutAFreePixelGetsNoneAndPlayGoesOn) {
    Field field = ArenaField();
    // Covers exactly the area where pickups can land. Colour 5 is itself a pickup, kind 2: taken
    // as far as placing goes, yet a head collects it instead of crashing. The trail left behind is
    // taken as well, so no pixel becomes free.
    field.Fill(70, 10, 299, 189, 5);
    WriteRound(field, {kRight, 80, 100}, {kRight, 80, 150});
    ZigZag pilot1(1, 80, 290), pilot2(2, 80, 290);
    int stepsWithAChance = 0;
    // A copy of the generator, run ahead at each step end by the draws the next placement should
    // make. At the following step end it must be in the same state as the game's own.
    std::optional<platform::Random> expected;
    bool mismatch = false;
    std::optional<Snapshot> last;
    int otherKinds = -1;
    Run(ToFirstRound() + "key Space\nwait 20\n", Options(), [&](SimSession& s) {
        EveryTick(s, kWaitingForStart, 29'000'000, [&](platform::Machine& m, Game& g, Phase phase) {
            if (!InPlay(m)) return;
            if (phase == Phase::StepEnd) {
                // The step used the random numbers as on any field, and gave up on each kind
                // that came up after its last try.
                if (expected && !mismatch) {
                    platform::Random actual = g.random;
                    // The two states are compared by the next three numbers they give. The game's
                    // side is a copy again, and the loop stops at the first difference so that one
                    // fault is not reported at every step.
                    for (int i = 0; i < 3 && !mismatch; ++i) {
                        const float a = actual.Next(), e = expected->Next();
                        mismatch = a != e;
                        EXPECT_EQ(a, e) << "at " << m.NowMicros();
                    }
                }
                expected = g.random;
                bool chance = false;
                for (int k = 1; k <= 4; ++k) {
                    if (!(expected->Next() < PickupKinds()[static_cast<std::size_t>(k)].chance)) continue;
                    chance = true;
                    // Each try draws a column and a row, so a kind that comes up uses 1 + 2 *
                    // kMaxPlacementTries numbers on a full field, and one that does not uses a
                    // single number.
                    for (int32_t tries = 0; tries < kMaxPlacementTries; ++tries) {
                        expected->Next();
                        expected->Next();
                    }
                }
                stepsWithAChance += chance;
                return;
            }
            if (auto key = pilot1.Decide(g.players[1])) KeyQueueOf(m).Push(*key);
            if (auto key = pilot2.Decide(g.players[2])) KeyQueueOf(m).Push(*key);
            last = Snap(m, g, phase);
            // Colour 5 is left out because the field is made of it. The starting value of -1 makes
            // the check for 0 fail if this line was never reached.
            otherKinds = CountColour(m.Screen(), 70, 10, 299, 189, 4) + CountColour(m.Screen(), 70, 10, 299, 189, 6) +
                         CountColour(m.Screen(), 70, 10, 299, 189, 7);
        });
    });
    ASSERT_TRUE(last);
    // Without at least one kind coming up, giving up on the placement would not have been tested.
    EXPECT_GT(stepsWithAChance, 0);
    EXPECT_EQ(otherKinds, 0);
    // The heads collect the field as they go; the clock runs.
    EXPECT_GE(last->round.elapsed, 18);
    EXPECT_EQ(last->players[1].crashed, 0);
    // Each step onto colour 5 collects one. From 1 to 18 on the clock is 17 * 20 = 340 steps,
    // which leaves some room above 300.
    EXPECT_GT(last->players[1].pickupCount[2], 300);
}

} // namespace
} // namespace kalo::testing
