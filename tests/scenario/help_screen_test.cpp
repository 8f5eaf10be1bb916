// The help screen: the four demonstrations' trails, their periods and wipes, and Esc.
#include "sim_fixture.h"

#include "common/image_write.h"

namespace kalo::testing {
namespace {

using Frame = std::vector<uint8_t>;

uint8_t HelpPixel(int x, int y) { return static_cast<uint8_t>(9 + (x * 3 + y * 7) % 100); }

struct Point {
    int x, y;
};
struct Leg {
    char direction; // 'U', 'D', 'L', 'R'
    int pixels;
};

// The pixels a snake draws, one a step, from (but not at) its start.
std::vector<Point> Trail(Point start, std::initializer_list<Leg> legs) {
    std::vector<Point> trail;
    Point p = start;
    for (const Leg& leg : legs)
        for (int i = 0; i < leg.pixels; ++i) {
            p.x += leg.direction == 'R' ? 1 : leg.direction == 'L' ? -1 : 0;
            p.y += leg.direction == 'D' ? 1 : leg.direction == 'U' ? -1 : 0;
            trail.push_back(p);
        }
    return trail;
}

struct DemoCase {
    std::vector<Point> trail1, trail2; // as long as the demonstration runs before it stops
    int period;
    int x1, y1, x2, y2; // the area wiped at the restart
};

// The scripts worked out as the trails they draw.
const std::vector<DemoCase>& Demos() {
    static const std::vector<DemoCase> demos{
        {Trail({25, 80}, {{'R', 15}, {'U', 2}, {'R', 24}}), Trail({65, 98}, {{'U', 25}, {'L', 10}, {'U', 3}, {'L', 3}}),
         51, 26, 54, 70, 97},
        {Trail({82, 60}, {{'R', 12}, {'D', 5}, {'R', 17}, {'D', 14}, {'R', 6}}),
         Trail({82, 75}, {{'R', 10}, {'D', 7}, {'R', 10}, {'U', 12}, {'L', 4}, {'D', 11}}), 64, 83, 54, 126, 97},
        {Trail({139, 85}, {{'R', 6}, {'U', 10}, {'R', 10}, {'U', 13}}),
         Trail({147, 98}, {{'U', 10}, {'R', 4}, {'U', 5}, {'R', 18}, {'U', 2}}), 49, 140, 62, 172, 97},
        {Trail({196, 85}, {{'R', 5}, {'U', 6}, {'L', 3}, {'U', 9}, {'R', 11}, {'D', 3}, {'R', 10}}),
         Trail({242, 85}, {{'L', 5}, {'U', 6}, {'R', 3}, {'U', 9}, {'L', 11}, {'D', 3}, {'L', 10}}), 57, 197, 53, 241,
         97},
    };
    return demos;
}

class HelpScreen : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        Frame px(320 * 200);
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 320; ++x) px[static_cast<std::size_t>(y * 320 + x)] = HelpPixel(x, y);
        const auto bmp = EncodeBmp8(320, 200, px, std::array<uint32_t, 256>{});
        Write(data / "bmp/help.bmp", std::string(bmp.begin(), bmp.end()));
    }

    // The area of a demonstration and a one-pixel border round it, as it must look once
    // `steps` steps have been drawn.
    static std::string Difference(const Frame& px, const DemoCase& demo, int steps) {
        const int wipes = (steps - 1) / demo.period;
        const int inCycle = (steps - 1) % demo.period + 1;
        const int drawn = std::min<int>(inCycle, static_cast<int>(demo.trail1.size()));
        auto expected = [&](int x, int y) {
            int c = HelpPixel(x, y);
            const bool inArea = x >= demo.x1 && x <= demo.x2 && y >= demo.y1 && y <= demo.y2;
            if (inArea && wipes > 0) c = 0;
            // Snake 1 draws first in each step, so snake 2 wins a shared pixel.
            for (int i = 0; i < drawn; ++i) {
                if (demo.trail1[static_cast<std::size_t>(i)].x == x && demo.trail1[static_cast<std::size_t>(i)].y == y)
                    c = 1;
                if (demo.trail2[static_cast<std::size_t>(i)].x == x && demo.trail2[static_cast<std::size_t>(i)].y == y)
                    c = 2;
            }
            return c;
        };
        for (int y = demo.y1 - 1; y <= demo.y2 + 1; ++y)
            for (int x = demo.x1 - 1; x <= demo.x2 + 1; ++x) {
                const int shown = px[static_cast<std::size_t>(y * 320 + x)];
                if (shown != expected(x, y))
                    return "step " + std::to_string(steps) + " at " + std::to_string(x) + "," + std::to_string(y) +
                           ": " + std::to_string(shown) + " instead of " + std::to_string(expected(x, y));
            }
        return "";
    }
};

// Past the intro, then item 4; the demonstrations start about half a second later.
const std::string kToHelp = "wait 2.5\nkey Space\nwait 0.3\nkey Down Down Down Enter\n";

TEST_F(HelpScreen, TheDemonstrationsDrawTheirScriptsAndWipeTheirAreasEachPeriod) {
    std::vector<Frame> ticks;
    // Enter and the arrows change nothing; only Esc leaves.
    const std::string script = kToHelp + "wait 5\nkey Enter Up Left Right Down Space\nwait 6\nkey Esc\nwait 3\n";
    Result r = Run(script, Options(), [&](SimSession& s) {
        for (int64_t t : MidTicks(2.8, 13.5))
            s.Backend().At(
                t, [&ticks](platform::Machine& m) { ticks.emplace_back(m.Screen().begin(), m.Screen().end()); });
    });
    EXPECT_FALSE(r.ended);
    // The first demonstration's first snake has one pixel more after each step.
    const DemoCase& first = Demos()[0];
    std::size_t start = 0;
    int startSteps = 0;
    for (; start < ticks.size(); ++start) {
        const Frame& px = ticks[start];
        int n = 0;
        for (int y = first.y1; y <= first.y2; ++y)
            for (int x = first.x1; x <= first.x2; ++x) n += px[static_cast<std::size_t>(y * 320 + x)] == 1;
        if (n > 0) {
            startSteps = n;
            break;
        }
    }
    ASSERT_LT(start, ticks.size());
    ASSERT_LE(startSteps, 2);
    int steps = startSteps;
    for (std::size_t i = start; i < ticks.size(); ++i, ++steps)
        for (std::size_t d = 0; d < Demos().size(); ++d)
            ASSERT_EQ(Difference(ticks[i], Demos()[d], steps), "") << "demonstration " << d + 1;
    // Every demonstration has been through two full periods.
    EXPECT_GT(steps, 2 * 64);
    EXPECT_EQ(LogLines(r.log, "cue escback.wav").size(), 1u);
    EXPECT_EQ(LogLines(r.log, "cue select.wav").size(), 1u);
}

TEST_F(HelpScreen, LeavesOnEscFadedOutWithTheTitlePictureDrawnAgain) {
    const std::string title = Read(data / "bmp/title.bmp");
    ASSERT_EQ(title.size(), 65078u);
    std::vector<Frame> ticks;
    Run(kToHelp + "wait 3\nkey Esc\nwait 3\n", Options(), [&](SimSession& s) {
        // During the title menu's fade-in after the help screen.
        for (int64_t t : MidTicks(7.3, 7.35))
            s.Backend().At(
                t, [&ticks](platform::Machine& m) { ticks.emplace_back(m.Screen().begin(), m.Screen().end()); });
    });
    ASSERT_FALSE(ticks.empty());
    for (int y = 0; y < 200; y += 7)
        for (int x = 0; x < 320; x += 5) {
            const bool inMenu = x >= 134 && y >= 79 && y < 79 + 40 && x < 134 + 52;
            if (inMenu) continue;
            ASSERT_EQ(ticks[0][static_cast<std::size_t>(y * 320 + x)],
                      static_cast<uint8_t>(title[static_cast<std::size_t>(1078 + (199 - y) * 320 + x)]));
        }
}

} // namespace
} // namespace kalo::testing
