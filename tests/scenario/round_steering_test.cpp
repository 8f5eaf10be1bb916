// Steering: one key per step in typed order, no turning back, the bindings' order, and the
// key that starts the round.
#include "round_fixture.h"

namespace kalo::testing {
namespace {

struct SteeringCase {
    const char* name;
    // Player 1's up, down, left, right, then player 2's, as the controls file holds them.
    const char* controls;
    Start one;
    Start two;
    // Typed all at once, half a second into the round.
    const char* keys;
    // Both directions at the end of each step from the one that reads the first key on.
    std::vector<std::array<int16_t, 2>> directions;
};

const char* const kArrowsAndWasd = "\x18\r\n\x19\r\n\x11\r\n\x10\r\nW\r\nS\r\nA\r\nD\r\n";

const std::vector<SteeringCase>& SteeringCases() {
    static const std::vector<SteeringCase> cases{
        {"NoTurningBackThenTwoTurnsInTwoSteps",
         kArrowsAndWasd,
         {kUp, 150, 150},
         {kRight, 100, 60},
         "key Down Left Down",
         {{kUp, kRight}, {kLeft, kRight}, {kDown, kRight}, {kDown, kRight}}},
        {"BothPlayersInTheOrderTyped",
         kArrowsAndWasd,
         {kRight, 100, 100},
         {kRight, 100, 150},
         "key S Down",
         {{kRight, kDown}, {kDown, kDown}, {kDown, kDown}}},
        {"LowerCaseLettersAsCapitals",
         kArrowsAndWasd,
         {kRight, 100, 100},
         {kRight, 100, 150},
         "type wa",
         {{kRight, kUp}, {kRight, kLeft}}},
        {"AKeyOfBothPlayersTurnsPlayerOne",
         "I\r\nK\r\nJ\r\nL\r\nW\r\nS\r\nA\r\nJ\r\n",
         {kUp, 150, 150},
         {kUp, 250, 150},
         "type j",
         {{kLeft, kUp}, {kLeft, kUp}}},
        {"OtherKeysSteerNothing",
         kArrowsAndWasd,
         {kRight, 100, 100},
         {kRight, 100, 150},
         "key Q Enter Space Up",
         {{kRight, kRight}, {kRight, kRight}, {kRight, kRight}, {kUp, kRight}}},
    };
    return cases;
}

class Steering : public RoundTest, public ::testing::WithParamInterface<int> {};

TEST_P(Steering, OneKeyPerStep) {
    const SteeringCase& c = SteeringCases()[static_cast<std::size_t>(GetParam())];
    Write(data / "system/controls.txt", c.controls);
    WriteRound(ArenaField(), c.one, c.two);
    const int64_t typedAt = kWaitingForStart + 500'000;
    std::vector<std::array<int16_t, 2>> seen;
    Run(ToFirstRound() + "key Space\nwait 0.5\n" + c.keys + "\nwait 1\n", Options(), [&](SimSession& s) {
        // From the end of the step that reads the first key.
        EveryTick(s, TickStart(TickAfter(typedAt)), 10'400'000, [&](platform::Machine&, Game& g, Phase phase) {
            if (phase == Phase::StepEnd) seen.push_back({g.players[1].direction, g.players[2].direction});
        });
    });
    ASSERT_GE(seen.size(), c.directions.size());
    seen.resize(c.directions.size());
    EXPECT_EQ(seen, c.directions);
}

INSTANTIATE_TEST_SUITE_P(Round, Steering, ::testing::Range(0, static_cast<int>(SteeringCases().size())),
                         [](const ::testing::TestParamInfo<int>& p) {
                             return std::string(SteeringCases()[static_cast<std::size_t>(p.param)].name);
                         });

using StartKey = RoundTest;

// Any key but Esc starts the round, a steering key included, and turns nothing.
TEST_F(StartKey, StartsTheRoundAndSteersNothing) {
    for (const char* key : {"Up", "w", "Enter"}) {
        WriteRound(ArenaField(), {kRight, 100, 100}, {kRight, 100, 150});
        std::optional<Snapshot> firstSteps;
        Run(ToFirstRound() + "key " + key + "\nwait 1\n", Options(), [&](SimSession& s) {
            s.Backend().At(kWaitingForStart + 900'000,
                           [&](platform::Machine& m) { firstSteps = Snap(m, s.GameObject(), Phase::StepEnd); });
        });
        ASSERT_TRUE(firstSteps) << key;
        EXPECT_GT(firstSteps->players[1].x, 105) << key;
        EXPECT_EQ(firstSteps->players[1].direction, kRight) << key;
        EXPECT_EQ(firstSteps->players[2].direction, kRight) << key;
    }
}

// A snake that a level starts standing moves off if its own key comes in its first step.
TEST_F(StartKey, AStandingSnakeGoesWithAKeyReadInTheFirstStep) {
    WriteRound(ArenaField(), {kStanding, 100, 100}, {kRight, 100, 150});
    std::optional<Snapshot> later;
    Run(ToFirstRound() + "key Space Right\nwait 1\n", Options(), [&](SimSession& s) {
        s.Backend().At(kWaitingForStart + 900'000,
                       [&](platform::Machine& m) { later = Snap(m, s.GameObject(), Phase::StepEnd); });
    });
    ASSERT_TRUE(later);
    EXPECT_EQ(later->players[1].crashed, 0);
    EXPECT_EQ(later->players[1].direction, kRight);
    EXPECT_GT(later->players[1].x, 105);
}

} // namespace
} // namespace kalo::testing
