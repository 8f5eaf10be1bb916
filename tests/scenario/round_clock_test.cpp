// The round clock: a full round with its close-ins, colours and countdown cues, the time-up
// screen, and the time bonus counted into the winner's score.
#include <chrono>
#include <cstdio>

#include "round/round_clock.h"
#include "round_fixture.h"

namespace kalo::testing {
namespace {

using Clock = RoundTest;

// The clock's colour once `elapsed` seconds are used.
int16_t ColourAt(int elapsed) {
    const std::pair<int, int16_t> marks[] = {{95, 224}, {90, 228}, {85, 232}, {80, 236}, {75, 240},
                                             {70, 244}, {60, 248}, {50, 252}, {40, 253}, {25, 254}};
    for (const auto& [from, colour] : marks)
        if (elapsed >= from) return colour;
    return 255;
}

// One record per clock second of a round.
struct Second {
    int16_t elapsed;
    int16_t margin;
    int16_t clockColour;
    std::string clockText;
    std::vector<uint8_t> ink;
};

struct FullRound {
    std::vector<Second> seconds;
    std::vector<int16_t> closeInsAt; // elapsed just after each close-in
    std::optional<Snapshot> timeUp;
    std::vector<uint8_t> timeUpScreen;
    std::optional<Snapshot> nextRound;
    std::vector<uint8_t> waitingScreen;
    std::array<platform::Rgb6, 256> waitingColours{};
    double realMillis = 0;
    std::string log;
};

class FullRounds : public RoundTest {
protected:
    // Both players steer back and forth across the arena until time is up; pickups are
    // swept off the arena as they appear, so no pickup turns the clock back unless the
    // hook puts one in a snake's path (it runs in steps in which no one turns).
    FullRound PlayFullRound(const std::function<void(platform::Machine&, Game&)>& hook = {}) {
        Write(data / "system/sound.txt", "1\r\n");
        WriteRound(ArenaField(), {kRight, 110, 50}, {kRight, 110, 100});
        FullRound run;
        // Well inside the wall's last place even when the round runs long.
        ZigZag pilot1(1, 110, 266), pilot2(2, 110, 266);
        int16_t lastElapsed = 0, lastMargin = 0;
        std::chrono::steady_clock::time_point started;
        std::chrono::steady_clock::duration probeTime{};
        const std::string script = ToFirstRound() + "key Space\nwait 120\nkey Space\nwait 6\n";
        run.log = Run(script, Options(), [&](SimSession& s) {
                      EveryTick(s, kWaitingForStart, 135'000'000, [&](platform::Machine& m, Game& g, Phase phase) {
                          // The probes' own time is kept apart from the game's.
                          const auto probeStart = std::chrono::steady_clock::now();
                          struct Account {
                              std::chrono::steady_clock::time_point from;
                              std::chrono::steady_clock::duration& into;
                              bool counting;
                              ~Account() {
                                  if (counting) into += std::chrono::steady_clock::now() - from;
                              }
                          } account{probeStart, probeTime, lastElapsed != 0 && !run.timeUp};
                          const RoundState& round = g.round;
                          if (!run.timeUp && round.elapsed == 100) {
                              run.realMillis =
                                  std::chrono::duration<double, std::milli>(probeStart - started - probeTime).count();
                              run.timeUp = Snap(m, g, phase);
                              run.timeUpScreen.assign(m.Screen().begin(), m.Screen().end());
                          }
                          if (run.timeUp && !run.nextRound && round.elapsed == 1) run.nextRound = Snap(m, g, phase);
                          if (run.timeUp && m.NowMicros() < 128'500'000) {
                              run.waitingScreen.assign(m.Screen().begin(), m.Screen().end());
                              run.waitingColours = DacOf(m).Registers();
                          }
                          if (phase != Phase::StepStart || !InPlay(m) || run.timeUp) return;
                          if (lastElapsed == 0) started = probeStart;
                          if (round.margin != lastMargin) run.closeInsAt.push_back(round.elapsed);
                          if (round.elapsed != lastElapsed)
                              run.seconds.push_back({round.elapsed, round.margin, round.clockColour,
                                                     ReadClock(m.Screen()), ClockInk(m.Screen())});
                          lastElapsed = round.elapsed;
                          lastMargin = round.margin;
                          const int16_t m0 = round.margin;
                          for (int y = 10 + m0; y <= 189 - m0; ++y)
                              for (int x = 70 + m0; x <= 307 - m0; ++x)
                                  if (GetPixel(m, x, y) >= 4 && GetPixel(m, x, y) <= 7) PutPixel(m, x, y, 0);
                          bool steered = false;
                          for (int p = 1; p <= 2; ++p) {
                              if (auto key = (p == 1 ? pilot1 : pilot2).Decide(g.players[p])) {
                                  KeyQueueOf(m).Push(*key);
                                  steered = true;
                              }
                          }
                          if (hook && !steered) hook(m, g);
                      });
                  }).log;
        return run;
    }

    std::vector<std::string> RoundCues(const std::string& log) {
        std::vector<std::string> cues;
        bool started = false;
        for (const std::string& line : LogLines(log, "cue ")) {
            started = started || line == "cue go.wav 22050";
            if (started) cues.push_back(line.substr(4, line.rfind(' ') - 4));
        }
        return cues;
    }
};

TEST_F(FullRounds, TheWallClosesIn28TimesTheClockChangesColourAndTheCuesCountDown) {
    FullRound run = PlayFullRound();
    ASSERT_TRUE(run.timeUp) << run.log;
    std::printf("[ figure ] a full 99-second round took %.1f ms of real time, the probes' own time left out\n",
                run.realMillis);
    RecordProperty("full_round_real_ms", std::to_string(run.realMillis));
    EXPECT_EQ(run.timeUp->players[1].crashed, 1);
    EXPECT_EQ(run.timeUp->players[2].crashed, 1);

    // The clock seconds at which the wall moved: every 10 seconds while 90 or more are left,
    // every 9 while 80 to 89 are, and so on down to every second in the last nine.
    const std::vector<int16_t> from = {10, 19, 27, 34, 41, 47, 52, 57, 61, 65, 69, 72, 75, 78,
                                       81, 83, 85, 87, 89, 91, 92, 93, 94, 95, 96, 97, 98, 99};
    std::vector<int16_t> expected;
    for (int16_t e : from) expected.push_back(static_cast<int16_t>(e + 1));
    expected.pop_back(); // the last one comes with time up, after the steps
    EXPECT_EQ(run.closeInsAt, expected);
    EXPECT_EQ(run.timeUp->round.margin, 28);
    // Ring 27 is the wall; every ring outside it is in the clock's colour of the last close-in.
    auto at = [&](int x, int y) { return run.timeUpScreen[static_cast<std::size_t>(y * 320 + x)]; };
    for (int i = 0; i < 27; ++i) {
        EXPECT_EQ(at(69 + i, 100), 224) << i;
        EXPECT_EQ(at(200, 190 - i), 224) << i;
    }
    EXPECT_EQ(at(96, 100), 3);
    EXPECT_EQ(at(281, 100), 3);
    EXPECT_EQ(at(200, 36), 3);
    EXPECT_EQ(at(200, 163), 3);

    // Every second from 99 down to 1, each in the colour the clock had when it was drawn.
    ASSERT_EQ(run.seconds.size(), 99u);
    for (std::size_t i = 0; i < run.seconds.size(); ++i) {
        const Second& s = run.seconds[i];
        EXPECT_EQ(s.elapsed, static_cast<int16_t>(i + 1));
        EXPECT_EQ(s.clockText, ClockText(100 - s.elapsed)) << s.elapsed;
        EXPECT_EQ(s.clockColour, ColourAt(s.elapsed)) << s.elapsed;
        EXPECT_EQ(s.ink, std::vector<uint8_t>{static_cast<uint8_t>(ColourAt(s.elapsed - 1))}) << s.elapsed;
    }
    EXPECT_EQ(ReadClock(run.timeUpScreen), "  0 ");

    // No one died: time ran out.
    const std::vector<std::string> cues = {"go.wav", "50secs.wav", "10secs.wav", "5.wav",     "4.wav",
                                           "3.wav",  "2.wav",      "1.wav",      "timeup.wav"};
    EXPECT_EQ(RoundCues(run.log), cues) << run.log;

    // The time-up picture, in the palette file's colours, until a key is pressed.
    Field timeup;
    timeup.Fill(0, 0, 319, 199, 40);
    for (int i = 0; i < 320 * 200; i += 7) timeup.px[static_cast<std::size_t>(i)] = 41;
    EXPECT_EQ(run.waitingScreen, timeup.px);
    const std::string pal = Read(data / "system/kalo!.pal");
    for (int i : {0, 40, 41}) {
        EXPECT_EQ(run.waitingColours[static_cast<std::size_t>(i)].r,
                  static_cast<uint8_t>(pal[static_cast<std::size_t>(i * 3)]) & 63)
            << i;
        EXPECT_EQ(run.waitingColours[static_cast<std::size_t>(i)].b,
                  static_cast<uint8_t>(pal[static_cast<std::size_t>(i * 3 + 2)]) & 63)
            << i;
    }
    // A draw, and the next round follows.
    ASSERT_TRUE(run.nextRound);
    EXPECT_EQ(run.nextRound->players[1].roundWins + run.nextRound->players[2].roundWins, 0);
    EXPECT_EQ(run.nextRound->round.margin, 0);
}

TEST_F(FullRounds, TakingTimeBackAfterFiveSecondsLeftPlaysTheCountdownAgain) {
    bool placed = false;
    FullRound run = PlayFullRound([&](platform::Machine& m, Game& g) {
        // The clock shows 4: five seconds back makes it 9.
        const PlayerState& one = g.players[1];
        const bool acrossTheRow = one.direction == kLeft || one.direction == kRight;
        if (!placed && g.round.elapsed == 96 && acrossTheRow) {
            // Where the head goes in this very step.
            PutPixel(m, one.x + (one.direction == kRight ? 1 : -1), one.y, 4);
            placed = true;
        }
    });
    ASSERT_TRUE(run.timeUp) << run.log;
    const std::vector<std::string> cues = {"go.wav", "50secs.wav", "10secs.wav", "5.wav", "4.wav", "pu01.wav",
                                           "5.wav",  "4.wav",      "3.wav",      "2.wav", "1.wav", "timeup.wav"};
    EXPECT_EQ(RoundCues(run.log), cues);
    std::vector<int16_t> shown;
    for (const Second& s : run.seconds) shown.push_back(s.elapsed);
    ASSERT_GE(shown.size(), 104u);
    EXPECT_EQ(std::vector<int16_t>(shown.begin() + 94, shown.begin() + 99), (std::vector<int16_t>{95, 96, 91, 92, 93}));
    // The colour of the last seconds stays when the clock goes back.
    EXPECT_EQ(run.seconds[96].elapsed, 91);
    EXPECT_EQ(run.seconds[96].clockColour, 224);
    EXPECT_EQ(run.seconds[96].ink, std::vector<uint8_t>{224});
    // The wall went on closing in every second.
    EXPECT_EQ(run.timeUp->round.margin, 33);
}

// The first close-in repaints the border itself; the second makes ring 1 the wall, and a
// snake running along it crashes in the next step.
TEST_F(Clock, ASnakeOnTheRingThatBecomesTheWallCrashesInTheNextStep) {
    WriteRound(ArenaField(), {kRight, 70, 10}, {kRight, 110, 60});
    ZigZag pilot2(2, 110, 266);
    std::optional<Snapshot> crash, firstCloseIn;
    Run(ToFirstRound() + "key Space\nwait 24\n", Options(), [&](SimSession& s) {
        EveryTick(s, kWaitingForStart, 33'000'000, [&](platform::Machine& m, Game& g, Phase phase) {
            if (!InPlay(m)) return;
            if (!crash && phase == Phase::StepEnd && g.players[1].crashed) crash = Snap(m, g, phase);
            if (!firstCloseIn && g.round.margin == 1) firstCloseIn = Snap(m, g, phase);
            if (phase != Phase::StepStart) return;
            // Along the top of ring 1, then down its right side.
            if (g.players[1].x == 307 && g.players[1].direction == kRight) KeyQueueOf(m).Push(keys::kDown1);
            if (auto key = pilot2.Decide(g.players[2])) KeyQueueOf(m).Push(*key);
        });
    });
    ASSERT_TRUE(firstCloseIn);
    EXPECT_EQ(firstCloseIn->players[1].crashed, 0);
    ASSERT_TRUE(crash);
    EXPECT_EQ(crash->round.margin, 2);
    EXPECT_EQ(crash->round.elapsed, 20);
    EXPECT_EQ(crash->round.stepInSecond, 0);
    EXPECT_EQ(crash->players[1].x, 307);
    EXPECT_EQ(crash->players[2].crashed, 0);
}

struct BonusCase {
    const char* name;
    Start two;
    // Seconds after the round is decided at which a key is pressed; 0 for none.
    double keyAfter;
};

class TimeBonus : public RoundTest, public ::testing::WithParamInterface<BonusCase> {};

TEST_P(TimeBonus, IsCountedUpOnTheClockIntoTheWinnersScore) {
    const BonusCase c = GetParam();
    WriteRound(ArenaField(), {kRight, 100, 100}, c.two);
    std::optional<Snapshot> decided, counted;
    std::vector<std::string> clockShows;
    std::vector<double> scoreShown;
    int64_t keyAt = 0;
    const std::string script = ToFirstRound() + "key Space\nwait 20\n";
    Result r = Run(script, Options(), [&](SimSession& s) {
        EveryTick(s, kWaitingForStart, 29'000'000, [&](platform::Machine& m, Game& g, Phase phase) {
            if (!decided && g.round.roundResult == 1) {
                decided = Snap(m, g, phase);
                if (c.keyAfter > 0) {
                    keyAt = m.NowMicros() + static_cast<int64_t>(c.keyAfter * 1e6);
                    s.Backend().KeyAt(keyAt, " ");
                }
            }
            if (decided && !counted) {
                const std::string shows = ReadClock(m.Screen());
                if (clockShows.empty() || clockShows.back() != shows) clockShows.push_back(shows);
                if (shows == "  0 ") counted = Snap(m, g, phase);
            }
        });
    });
    ASSERT_TRUE(decided) << r.log;
    ASSERT_TRUE(counted) << r.log;
    const int16_t elapsed = decided->round.elapsed;
    const double bonus = 10.0 * (100 - elapsed);
    double pickups = 0;
    const double points[] = {0, 1000, 500, 2000, 5000};
    for (int k = 1; k <= 4; ++k) pickups += points[k] * decided->players[1].pickupCount[k];
    EXPECT_EQ(decided->score[1], pickups + 10000);
    EXPECT_EQ(counted->score[1], pickups + 10000 + bonus);
    EXPECT_EQ(counted->score[2], decided->score[2]);
    ASSERT_GE(clockShows.size(), 2u);
    EXPECT_EQ(clockShows.back(), "  0 ");
    if (c.keyAfter == 0) {
        // Every second left is shown on the way down, one per clock tick after the first two.
        EXPECT_EQ(clockShows.size(), static_cast<std::size_t>(100 - elapsed + 1));
        for (std::size_t i = 0; i < clockShows.size(); ++i)
            EXPECT_EQ(clockShows[i], ClockText(100 - elapsed - static_cast<int>(i))) << i;
        const double ticks = static_cast<double>(counted->micros - decided->micros) / 54925.0;
        EXPECT_NEAR(ticks, 100 - elapsed - 1 + 4, 2.0);
    } else {
        // The key ends the count in the pass that reads it.
        EXPECT_LT(counted->micros - keyAt, 3 * 54'925);
        EXPECT_LT(clockShows.size(), static_cast<std::size_t>(100 - elapsed - 10));
    }
}

INSTANTIATE_TEST_SUITE_P(Clock, TimeBonus,
                         ::testing::Values(BonusCase{"AtTheFirstStep", {kStanding, 200, 150}, 0},
                                           BonusCase{"AfterFiveSeconds", {kRight, 200, 150}, 0},
                                           BonusCase{"EndedByAKey", {kStanding, 200, 150}, 1.0}),
                         [](const ::testing::TestParamInfo<BonusCase>& p) { return std::string(p.param.name); });

// A score held at the 99,999,999 the score display can show: the count cannot reach its
// target, so it ends when the shown count reaches the cap, as the clock goes to 0.
TEST_F(Clock, AtTheScoreCapTheTimeBonusCountEndsWithoutAKey) {
    WriteRound(ArenaField(), {kRight, 100, 100}, {kStanding, 200, 150});
    bool raised = false;
    std::optional<Snapshot> decided, counted, nextRound;
    Result r = Run(ToFirstRound() + "key Space\nwait 10\n", Options(), [&](SimSession& s) {
        EveryTick(s, kWaitingForStart, 20'000'000, [&](platform::Machine& m, Game& g, Phase phase) {
            if (!raised && InPlay(m)) {
                raised = true;
                g.state.MatchScore[1] = 99'999'999;
            }
            if (!decided && g.round.roundResult == 1) decided = Snap(m, g, phase);
            if (decided && !counted && ReadClock(m.Screen()) == "  0 ") counted = Snap(m, g, phase);
            if (decided && !nextRound && g.round.roundResult == 0) nextRound = Snap(m, g, phase);
        });
    });
    ASSERT_TRUE(decided) << r.log;
    ASSERT_TRUE(counted);
    // One pass of the count, then the clock shows 0 and the score the cap.
    EXPECT_LT(counted->micros - decided->micros, 500'000);
    EXPECT_EQ(counted->score[1], 99'999'999);
    // The round ends and the next one is set up, with no key pressed.
    ASSERT_TRUE(nextRound) << "the count ran on";
    EXPECT_EQ(nextRound->score[1], 99'999'999);
    EXPECT_TRUE(SimTest::LogLines(r.log, "error ").empty());
}

} // namespace
} // namespace kalo::testing
