// The round screen before the start: panels, scores, heads and the blinking player labels.
#include "round/round_setup.h"
#include "round_fixture.h"

namespace kalo::testing {
namespace {

using RoundScreen = RoundTest;

TEST_F(RoundScreen, ShowsIconsCountsScoresTheBestScoreAndBothHeads) {
    WriteRound(ArenaField(), {kRight, 100, 100}, {kLeft, 250, 150}, 12345);
    std::vector<uint8_t> screen;
    Run(ToFirstRound() + "wait 1\n", Options(), [&](SimSession& s) {
        s.Backend().At(kWaitingForStart + 500'000,
                       [&](platform::Machine& m) { screen.assign(m.Screen().begin(), m.Screen().end()); });
    });
    ASSERT_FALSE(screen.empty());
    for (int k = 1; k <= 4; ++k) {
        const std::string icon = "pup" + std::to_string(k);
        EXPECT_TRUE(ShowsCutOut(screen, 16, 30 + 7 * (k - 1), icon)) << k;
        EXPECT_TRUE(ShowsCutOut(screen, 16, 94 + 7 * (k - 1), icon)) << k;
        for (int cell = 1; cell <= 3; ++cell) {
            EXPECT_TRUE(ShowsSprite(screen, 21 + 4 * cell, 29 + 7 * (k - 1), "n0")) << k;
            EXPECT_TRUE(ShowsSprite(screen, 21 + 4 * cell, 93 + 7 * (k - 1), "n0")) << k;
        }
    }
    // Scores of 0 and the level's best score, right-aligned in eight cells.
    const std::string best = "###12345";
    for (int cell = 1; cell <= 8; ++cell) {
        EXPECT_TRUE(ShowsSprite(screen, 22 + 5 * cell, 16, cell < 8 ? "#" : "0")) << cell;
        EXPECT_TRUE(ShowsSprite(screen, 22 + 5 * cell, 80, cell < 8 ? "#" : "0")) << cell;
        EXPECT_TRUE(ShowsSprite(screen, 22 + 5 * cell, 182, std::string(1, best[static_cast<std::size_t>(cell - 1)])))
            << cell;
    }
    EXPECT_EQ(screen[100 * 320 + 100], 1);
    EXPECT_EQ(screen[150 * 320 + 250], 2);
    // No round won yet, no sign in the top strip.
    EXPECT_FALSE(ShowsCutOut(screen, 31, 9, "v"));
    EXPECT_FALSE(ShowsCutOut(screen, 165, 1, "prac"));
}

struct LabelCase {
    int16_t x;
    const char* sprite;
    int left;
};

class Labels : public RoundTest, public ::testing::WithParamInterface<LabelCase> {};

TEST_P(Labels, BlinkBesideTheHeadsFourPassesOnFourOff) {
    const LabelCase c = GetParam();
    // Decoration under the labels, so that hiding them must put back exactly what was there.
    Field field = ArenaField();
    for (int y = 100; y <= 170; ++y)
        for (int x = 150; x <= 307; ++x) field.At(x, y) = static_cast<uint8_t>(200 + (x * 3 + y) % 11);
    WriteRound(field, {kRight, c.x, 100}, {kLeft, 200, 150});
    const LabelPlace one = PlayerLabelPlace(1, c.x, 100);
    const LabelPlace two = PlayerLabelPlace(2, 200, 150);
    EXPECT_EQ(one.left, c.left);
    EXPECT_EQ(one.image, c.sprite);
    auto showsBackground = [&](std::span<const uint8_t> screen, const LabelPlace& l) {
        for (int y = l.top; y <= l.bottom; ++y)
            for (int x = l.left; x <= l.right; ++x)
                if (screen[static_cast<std::size_t>(y * 320 + x)] != field.At(x, y)) return false;
        return true;
    };
    std::vector<int> states; // 1 shown, 0 hidden, -1 neither
    Run(ToFirstRound() + "wait 3\nkey Space\nwait 1\n", Options(), [&](SimSession& s) {
        EveryTick(s, kWaitingForStart, kWaitingForStart + 2'900'000, [&](platform::Machine& m, Game&, Phase phase) {
            if (phase != Phase::StepStart) return;
            const bool shown = ShowsCutOut(m.Screen(), one.left, one.top, c.sprite) &&
                               ShowsCutOut(m.Screen(), two.left, two.top, "p2");
            const bool hidden = showsBackground(m.Screen(), one) && showsBackground(m.Screen(), two);
            states.push_back(shown ? 1 : hidden ? 0 : -1);
        });
    });
    ASSERT_GT(states.size(), 40u);
    EXPECT_EQ(std::count(states.begin(), states.end(), -1), 0);
    // Runs of four, shown and hidden in turn; the first and last may be cut short.
    std::vector<int> runs;
    for (std::size_t i = 0; i < states.size(); ++i) {
        if (i == 0 || states[i] != states[i - 1]) runs.push_back(0);
        ++runs.back();
    }
    ASSERT_GT(runs.size(), 6u);
    for (std::size_t i = 1; i + 1 < runs.size(); ++i) EXPECT_EQ(runs[i], 4) << i;
}

INSTANTIATE_TEST_SUITE_P(Round, Labels, ::testing::Values(LabelCase{286, "p1", 283}, LabelCase{287, "p12", 258}),
                         [](const ::testing::TestParamInfo<LabelCase>& p) {
                             return "AtX" + std::to_string(p.param.x);
                         });

struct BadStartCase {
    const char* name;
    Start one, two;
};

void PrintTo(const BadStartCase& c, std::ostream* os) { *os << c.name; }

class BadStart : public RoundTest, public ::testing::WithParamInterface<BadStartCase> {};

// A start position whose label reaches off the left or top edge ends the game with the
// sprite message even when a key starts the round before the labels first show: putting
// the label's background back is drawing off the screen too.
TEST_P(BadStart, EndsWithTheSpriteMessageWhenTheRoundStartsBeforeTheLabelsShow) {
    const BadStartCase& c = GetParam();
    WriteRound(ArenaField(), c.one, c.two);
    int16_t keyedAt = -1;
    Result r = Run(ToFirstRound() + "wait 2\n", Options(), [&](SimSession& s) {
        EveryTick(s, 4'000'000, 10'000'000, [&](platform::Machine& m, Game& g, Phase phase) {
            // The wait's first passes: the labels show on the fifth.
            if (phase != Phase::StepStart || keyedAt >= 0 || g.round.blinkCounter < 1) return;
            keyedAt = g.round.blinkCounter;
            KeyQueueOf(m).Push(" ");
        });
    });
    ASSERT_GE(keyedAt, 1);
    EXPECT_LE(keyedAt, 3);
    EXPECT_EQ(SimTest::LogLines(r.log, "error "), std::vector<std::string>{"error 5"});
    EXPECT_TRUE(SimTest::LogLines(r.log, "cue go.wav").empty());
    EXPECT_TRUE(r.ended);
}

INSTANTIATE_TEST_SUITE_P(Round, BadStart,
                         ::testing::Values(BadStartCase{"PlayerOneAtTheLeftEdge", {kRight, 2, 100}, {kLeft, 280, 60}},
                                           BadStartCase{"PlayerTwoAtTheLeftEdge", {kRight, 150, 100}, {kLeft, 20, 50}},
                                           BadStartCase{"PlayerOneAboveTheTop", {kRight, 150, -5}, {kLeft, 280, 60}}),
                         [](const ::testing::TestParamInfo<BadStartCase>& p) { return std::string(p.param.name); });

} // namespace
} // namespace kalo::testing
