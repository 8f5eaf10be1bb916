// Pausing a round while a head stands where its label would reach off the screen: the
// labels blink by the heads while the box is open, and the game must go on without the
// error report (it once ended with the sprite message; the soak found it, seeds 11, 16 and
// 32). Each field here is open to the screen's edge the head runs to; a head may also
// leave the screen, upwards for instance, where its label reaches above row 0.
#include <array>
#include <map>

#include "round/round_setup.h"
#include "round_fixture.h"

namespace kalo::testing {
namespace {

std::map<std::string, std::string> Contents(const fs::path& root) {
    std::map<std::string, std::string> s;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        s[fs::relative(e.path(), root).string()] = {std::istreambuf_iterator<char>(in), {}};
    }
    return s;
}

struct EdgeCase {
    const char* name;
    Start one, two;
    int player; // whose head runs to the edge
    int16_t pauseAt; // Esc when that head's moving coordinate reaches this
};

void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

class PauseAtTheEdge : public RoundTest, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(PauseAtTheEdge, OpensAndClosesWithoutTheErrorReportOrATrace) {
    const EdgeCase& c = GetParam();
    Field field;
    field.Fill(0, 0, 319, 199, 0);
    WriteRound(field, c.one, c.two);
    const auto before = Contents(data);
    const Start& runner = c.player == 1 ? c.one : c.two;
    bool paused = false;
    bool labelOffScreen = false;
    std::vector<uint8_t> after;
    int64_t pausedAt = 0;
    Result r = Run(ToFirstRound() + "key Space\nwait 7\nkey Esc\nwait 1.5\n", Options(), [&](SimSession& s) {
        EveryTick(s, kWaitingForStart, 15'500'000, [&](platform::Machine& m, Game& g, Phase phase) {
            if (phase != Phase::StepStart || !InPlay(m)) return;
            const PlayerState& p = g.players[c.player];
            const bool vertical = runner.direction == kDown || runner.direction == kUp;
            const int16_t at = vertical ? p.y : p.x;
            const bool reached =
                runner.direction == kLeft || runner.direction == kUp ? at <= c.pauseAt : at >= c.pauseAt;
            if (!paused && reached) {
                paused = true;
                pausedAt = m.NowMicros();
                const LabelPlace place = PlayerLabelPlace(c.player, p.x, p.y);
                labelOffScreen = place.left < 0 || place.top < 0 || place.right > 319 || place.bottom > 199;
                KeyQueueOf(m).Push(platform::keys::kEsc);
            }
        });
        // Once the script's Esc has closed the box and the colours have come back up.
        s.Backend().At(17'200'000, [&](platform::Machine& m) { after.assign(m.Screen().begin(), m.Screen().end()); });
    });
    ASSERT_TRUE(paused);
    EXPECT_LT(pausedAt, 15'500'000); // before the script's Esc closes the box
    EXPECT_TRUE(labelOffScreen) << "the head did not get where its label leaves the screen";
    EXPECT_TRUE(LogLines(r.log, "error ").empty());
    EXPECT_FALSE(r.ended);
    EXPECT_EQ(r.status, 0);
    ASSERT_FALSE(after.empty());
    // No trace of the pause sign, the box or player 1's left-hand label (their colours in
    // the fixture's sprites).
    for (const uint8_t colour : std::array<uint8_t, 4>{11, 13, 14, 15})
        EXPECT_EQ(CountColour(after, 0, 0, 319, 199, colour), 0) << int(colour);
    EXPECT_EQ(Contents(data), before);
}

INSTANTIATE_TEST_SUITE_P(
    Round, PauseAtTheEdge,
    ::testing::Values(EdgeCase{"HeadOnTheRowsAboveTheBottom", {kDown, 150, 160}, {kLeft, 280, 60}, 1, 184},
                      EdgeCase{"HeadOnTheBottomRow", {kDown, 150, 170}, {kLeft, 280, 60}, 1, 199},
                      EdgeCase{"PlayerTwoAtTheLeftEdge", {kRight, 100, 40}, {kLeft, 45, 150}, 2, 5},
                      EdgeCase{"PlayerOneAtTheLeftEdge", {kLeft, 40, 100}, {kLeft, 280, 60}, 1, 1},
                      EdgeCase{"PlayerOneAtTheRightEdge", {kRight, 290, 150}, {kLeft, 280, 60}, 1, 318},
                      EdgeCase{"PlayerOneAboveTheTop", {kUp, 100, 12}, {kLeft, 280, 60}, 1, -3}),
    [](const ::testing::TestParamInfo<EdgeCase>& p) { return std::string(p.param.name); });

} // namespace
} // namespace kalo::testing
