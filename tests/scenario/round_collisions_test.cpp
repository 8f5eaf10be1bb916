// Crashes into walls and trails, head-on and pass-through draws, and how a round is decided.
#include "round_fixture.h"

namespace kalo::testing {
namespace {

struct CrashCase {
    const char* name;
    std::function<void(Field&)> picture;
    Start one;
    Start two;
    // Keys typed 0.4 s after the start key (the snakes have moved a few pixels by then).
    const char* keys;
    // 1 or 2: the player who crashes and loses; 3: both crash, a draw.
    int loser;
    // Where the crashed heads stand; x -1 when the case does not say.
    std::array<int16_t, 2> loserAt;
};

const std::vector<CrashCase>& CrashCases() {
    static const std::vector<CrashCase> cases{
        {"TheBorderWall", nullptr, {kLeft, 100, 100}, {kRight, 200, 150}, "", 1, {69, 100}},
        {"AnObstacleOfThePicture",
         [](Field& f) { f.Fill(120, 90, 120, 110, 3); },
         {kRight, 100, 100},
         {kRight, 200, 150},
         "",
         1,
         {120, 100}},
        {"TheOtherSnakesTrail", nullptr, {kRight, 100, 100}, {kDown, 160, 80}, "", 1, {160, 100}},
        {"ThePixelTheOtherHeadJustLeft", nullptr, {kRight, 100, 100}, {kDown, 106, 95}, "", 1, {106, 100}},
        {"ItsOwnTrail", nullptr, {kRight, 100, 100}, {kRight, 200, 150}, "key Down Left Up", 1, {-1, 100}},
        {"StandingStill", nullptr, {kRight, 100, 100}, {kStanding, 200, 150}, "", 2, {200, 150}},
        {"NotDecoration",
         [](Field& f) { f.Fill(110, 10, 130, 189, 200); },
         {kRight, 100, 100},
         {kRight, 200, 150},
         "",
         2,
         {308, 150}},
        {"NotAPickupOfThePicture",
         [](Field& f) { f.At(105, 100) = 5; },
         {kRight, 100, 100},
         {kRight, 200, 150},
         "",
         2,
         {308, 150}},
        {"HeadOn", nullptr, {kRight, 100, 100}, {kLeft, 110, 100}, "", 3, {105, 100}},
        {"PassingThroughEachOther", nullptr, {kRight, 100, 100}, {kLeft, 111, 100}, "", 3, {-1, 100}},
        {"BothIntoWallsInOneStep", nullptr, {kLeft, 100, 100}, {kRight, 277, 150}, "", 3, {-1, -1}},
    };
    return cases;
}

class Crashes : public RoundTest, public ::testing::WithParamInterface<int> {};

struct Seen {
    std::optional<Snapshot> crash; // the end of the step in which a snake crashed
    std::optional<Snapshot> result; // the moment the round was decided
    std::vector<uint8_t> resultScreen;
    Snapshot last;
};

TEST_P(Crashes, DecideTheRound) {
    const CrashCase& c = CrashCases()[static_cast<std::size_t>(GetParam())];
    Field field = ArenaField();
    if (c.picture) c.picture(field);
    WriteRound(field, c.one, c.two);
    Seen seen;
    const std::string script = ToFirstRound() + "key Space\nwait 0.4\n" + c.keys + "\nwait 22\n";
    Result r = Run(script, Options(), [&](SimSession& s) {
        EveryTick(s, kWaitingForStart, 31'000'000, [&](platform::Machine& m, Game& g, Phase phase) {
            if (!seen.crash && (g.players[1].crashed || g.players[2].crashed)) seen.crash = Snap(m, g, phase);
            if (!seen.result && g.round.roundResult != 0) {
                seen.result = Snap(m, g, phase);
                seen.resultScreen.assign(m.Screen().begin(), m.Screen().end());
            }
            seen.last = Snap(m, g, phase);
        });
    });
    ASSERT_TRUE(seen.crash) << r.log;
    ASSERT_TRUE(seen.result) << r.log;
    const Snapshot& crash = *seen.crash;
    const bool draw = c.loser == 3;
    EXPECT_EQ(crash.players[1].crashed, c.loser != 2);
    EXPECT_EQ(crash.players[2].crashed, c.loser != 1);
    for (int p = 1; p <= 2; ++p) {
        if (!crash.players[p].crashed) continue;
        if (c.loserAt[0] >= 0) {
            EXPECT_EQ(crash.players[p].x, c.loserAt[0]) << "player " << p;
        }
        if (c.loserAt[1] >= 0) {
            EXPECT_EQ(crash.players[p].y, c.loserAt[1]) << "player " << p;
        }
    }
    if (std::string(c.name) == "StandingStill") {
        // The very first step: one tick of the round clock.
        EXPECT_EQ(crash.round.elapsed, 1);
        EXPECT_EQ(crash.round.stepInSecond, 0);
    }
    if (std::string(c.name) == "ItsOwnTrail") {
        EXPECT_EQ(crash.players[1].direction, kUp);
    }

    const Snapshot& result = *seen.result;
    EXPECT_EQ(result.round.roundResult, draw ? 3 : 3 - c.loser);
    // The crashed player's panel says so.
    EXPECT_EQ(ShowsSprite(seen.resultScreen, 21, 60, "ouchnfo"), c.loser != 2);
    EXPECT_EQ(ShowsSprite(seen.resultScreen, 21, 124, "ouchnfo"), c.loser != 1);
    auto screen = [&](int x, int y) { return seen.resultScreen[static_cast<std::size_t>(y * 320 + x)]; };
    if (draw) {
        EXPECT_EQ(result.players[1].roundWins + result.players[2].roundWins, 0);
        // Vertical stripes one pixel wide, player 1's colour in the arena's first column.
        for (int x = 70; x < 150; ++x) EXPECT_EQ(screen(x, 20), x % 2 == 1 ? 1 : 2) << x;
        for (int y = 10; y < 190; y += 7) EXPECT_EQ(screen(69, y), 1) << y;
    } else {
        const int winner = 3 - c.loser;
        EXPECT_EQ(result.players[winner].roundWins, 1);
        EXPECT_EQ(result.players[c.loser].roundWins, 0);
        // The arena is left in the colour of the snake that crashed.
        for (int y = 9; y <= 190; y += 9)
            for (int x = 69; x <= 308; x += 11) ASSERT_EQ(screen(x, y), c.loser) << x << "," << y;
    }

    // The time left is counted into the winner's score on top of the round's 10000.
    const Snapshot& last = seen.last;
    for (int p = 1; p <= 2; ++p) {
        double pickups = 0;
        const double points[] = {0, 1000, 500, 2000, 5000};
        for (int k = 1; k <= 4; ++k) pickups += points[k] * last.players[p].pickupCount[k];
        const bool won = !draw && p != c.loser;
        EXPECT_EQ(last.score[p], pickups + (won ? 10000 + 10 * (100 - result.round.elapsed) : 0)) << "player " << p;
    }
    if (std::string(c.name) == "NotAPickupOfThePicture") {
        EXPECT_EQ(last.players[1].pickupCount[2], 1);
    }
    EXPECT_EQ(LogLines(r.log, "cue dead.wav").size(), 1u) << r.log;
    // Another round waits for its start.
    EXPECT_EQ(last.round.roundResult, 0);
    EXPECT_EQ(last.players[1].x, c.one.x);
}

INSTANTIATE_TEST_SUITE_P(ASnakeCrashesInto, Crashes, ::testing::Range(0, static_cast<int>(CrashCases().size())),
                         [](const ::testing::TestParamInfo<int>& p) {
                             return std::string(CrashCases()[static_cast<std::size_t>(p.param)].name);
                         });

} // namespace
} // namespace kalo::testing
