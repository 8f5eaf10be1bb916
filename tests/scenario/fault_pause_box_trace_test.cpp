// The pause box opened while player 2's head stands in the lower left of the arena, at
// (75, 141), where the label that blinks beside the head reaches into the box (x 46 to 53,
// y 143 to 157). The box must stay whole while it is open and go without a trace: it once
// left a piece of its lit first choice on the panel for the rest of the round, and before
// the start the blinking label wiped a piece out of the open box.
#include "round/round_setup.h"
#include "round_fixture.h"

namespace kalo::testing {
namespace {

constexpr int kBoxX = 11, kBoxY = 142;
constexpr int16_t kHeadX = 75, kHeadY = 141;

// The panel left of the arena, where the box opens.
std::vector<uint8_t> Panel(std::span<const uint8_t> screen) {
    std::vector<uint8_t> panel;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 69; ++x) panel.push_back(screen[static_cast<std::size_t>(y * 320 + x)]);
    return panel;
}

int Differences(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int n = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) n += a[i] != b[i];
    return n;
}

struct TraceCase {
    const char* name;
    bool inPlay; // the box opens during play; otherwise while the round waits for its start
};

void PrintTo(const TraceCase& c, std::ostream* os) { *os << c.name; }

class PauseBoxBesideAHead : public RoundTest, public ::testing::WithParamInterface<TraceCase> {};

TEST_P(PauseBoxBesideAHead, StaysWholeWhileOpenAndLeavesNoTrace) {
    const TraceCase& c = GetParam();
    // In play player 2 runs up from below and the box opens as its head reaches (75, 141);
    // before the start it stands there from the first.
    const Start two = c.inPlay ? Start{kUp, kHeadX, static_cast<int16_t>(kHeadY + 9)} : Start{kUp, kHeadX, kHeadY};
    WriteRound(ArenaField(), {kRight, 150, 40}, two);
    const LabelPlace label = PlayerLabelPlace(2, kHeadX, kHeadY);
    ASSERT_LE(label.left, kBoxX + 42) << "the label does not reach into the box";

    std::vector<uint8_t> before, after;
    int64_t openedAt = 0, closedAt = 0;
    int samples = 0, labelShownOverTheBox = 0;
    std::vector<int64_t> boxBroken;
    Result r = Run(ToFirstRound() + (c.inPlay ? "key Space\n" : "") + "wait 12\n", Options(), [&](SimSession& s) {
        EveryTick(s, kWaitingForStart, 20'000'000, [&](platform::Machine& m, Game& g, Phase phase) {
            if (openedAt != 0 || phase != Phase::StepStart) return;
            const PlayerState& p = g.players[2];
            const bool ready = c.inPlay ? InPlay(m) && p.y == kHeadY : g.round.blinkCounter == 2;
            if (!ready) return;
            ASSERT_EQ(p.x, kHeadX);
            ASSERT_EQ(p.y, kHeadY);
            // The panel with the labels hidden, just before the box opens.
            before = Panel(m.Screen());
            openedAt = m.NowMicros();
            closedAt = openedAt + 2'000'000;
            KeyQueueOf(m).Push(platform::keys::kEsc);
            s.Backend().KeyAt(closedAt, platform::keys::kEsc);
            // The probes below run later, when this one has returned: they hold the game itself.
            Game* game = &g;
            // Every tick while the box is open: it shows whole, whatever the label does.
            for (int64_t t = openedAt + 300'000; t < closedAt - 100'000; t += 27'473) {
                s.Backend().At(t, [&, t, game](platform::Machine& mm) {
                    ++samples;
                    if (!ShowsCutOut(mm.Screen(), kBoxX, kBoxY, "pres")) boxBroken.push_back(t);
                    if (game->round.blinkCounter > 4) ++labelShownOverTheBox;
                });
            }
            // Well after it closed: during play the colours are back up and the head has moved
            // on; before the start, at a tick with the label hidden again.
            for (int64_t t = closedAt + 800'000; t < closedAt + 1'700'000; t += 27'473)
                s.Backend().At(t, [&, game](platform::Machine& mm) {
                    const int16_t blink = game->round.blinkCounter;
                    if (after.empty() && (c.inPlay || (blink >= 1 && blink <= 4))) after = Panel(mm.Screen());
                });
        });
    });
    ASSERT_NE(openedAt, 0) << "the head never reached its place";
    EXPECT_TRUE(LogLines(r.log, "error ").empty());
    EXPECT_GT(samples, 40);
    EXPECT_GT(labelShownOverTheBox, 4) << "the label never showed beside the open box";
    EXPECT_TRUE(boxBroken.empty()) << boxBroken.size() << " ticks of " << samples << " showed the box broken, first at "
                                   << (boxBroken.empty() ? 0 : boxBroken.front());
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(Differences(before, after), 0) << "pixels of the panel left changed by the box";
}

INSTANTIATE_TEST_SUITE_P(Round, PauseBoxBesideAHead,
                         ::testing::Values(TraceCase{"DuringPlay", true}, TraceCase{"BeforeTheStart", false}),
                         [](const ::testing::TestParamInfo<TraceCase>& p) { return std::string(p.param.name); });

} // namespace
} // namespace kalo::testing
