// The full-screen pictures: their file layout, and the places the game draws into them.
#include <algorithm>
#include <cmath>
#include <deque>

#include "data_set_fixture.h"
#include "gfx/help_demos.h"
#include "gfx/layout.h"
#include "programs/mkdata/artwork.h"

namespace kalo {
namespace {

std::vector<std::string> AllBitmaps() {
    std::vector<std::string> names;
    for (const auto& [path, bytes] : TheDataSet().files)
        if (path.rfind("bmp/", 0) == 0) names.push_back(path.substr(4));
    return names;
}

class EveryBitmap : public testing::TestWithParam<std::string> {};

TEST_P(EveryBitmap, IsACompleteEightBitBmpInThePalettesColours) {
    const auto& b = Picture(GetParam()).Bytes();
    ASSERT_EQ(b.size(), 65078u);
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    EXPECT_EQ(U32(b, 2), 65078u);
    EXPECT_EQ(U32(b, 10), 1078u); // the pixels start where the game reads them
    EXPECT_EQ(U32(b, 14), 40u);
    EXPECT_EQ(U32(b, 18), 320u);
    EXPECT_EQ(U32(b, 22), 200u); // positive: bottom row first
    EXPECT_EQ(U16(b, 28), 8u);
    EXPECT_EQ(U32(b, 30), 0u); // uncompressed
    for (int i = 0; i < 256; ++i) {
        const Colour6& c = TheDataSet().palette.colours[static_cast<std::size_t>(i)];
        const std::size_t at = 54 + 4 * static_cast<std::size_t>(i);
        EXPECT_NEAR(b[at + 2], c.red * 255.0 / 63.0, 0.5) << "entry " << i;
        EXPECT_NEAR(b[at + 1], c.green * 255.0 / 63.0, 0.5) << "entry " << i;
        EXPECT_NEAR(b[at + 0], c.blue * 255.0 / 63.0, 0.5) << "entry " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Bitmaps, EveryBitmap, testing::ValuesIn(AllBitmaps()),
                         [](const auto& test) { return test.param.substr(0, test.param.find('.')); });

class EveryArena : public testing::TestWithParam<LevelSource> {};

TEST_P(EveryArena, HasAWallAllRoundAndNoColourThatMeansSomethingInPlay) {
    Picture arena(GetParam().bitmap);
    const layout::Area wall = layout::kArena;
    for (int x = wall.left; x <= wall.right; ++x) {
        EXPECT_EQ(arena.At(x, wall.top), 3) << "top border at x " << x;
        EXPECT_EQ(arena.At(x, wall.bottom), 3) << "bottom border at x " << x;
    }
    for (int y = wall.top; y <= wall.bottom; ++y) {
        EXPECT_EQ(arena.At(wall.left, y), 3) << "left border at y " << y;
        EXPECT_EQ(arena.At(wall.right, y), 3) << "right border at y " << y;
    }
    int wrong = 0;
    for (int y = wall.top + 1; y < wall.bottom; ++y)
        for (int x = wall.left + 1; x < wall.right; ++x) {
            uint8_t c = arena.At(x, y);
            if (c == 1 || c == 2 || (c >= 4 && c <= 7)) ++wrong;
        }
    EXPECT_EQ(wrong, 0) << "pixels in players' or pickups' colours";
}

// A pickup may land on any pixel that is not wall: every one of them must be reachable.
TEST_P(EveryArena, EveryOpenPixelCanBeReachedFromTheStarts) {
    Picture arena(GetParam().bitmap);
    std::vector<uint8_t> seen(320 * 200, 0);
    std::deque<std::pair<int, int>> next;
    next.emplace_back(GetParam().players[0].x, GetParam().players[0].y);
    seen[static_cast<std::size_t>(next.front().second * 320 + next.front().first)] = 1;
    while (!next.empty()) {
        auto [x, y] = next.front();
        next.pop_front();
        for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
            int nx = x + dx, ny = y + dy;
            if (nx < 70 || nx > 307 || ny < 10 || ny > 189) continue;
            std::size_t i = static_cast<std::size_t>(ny * 320 + nx);
            if (seen[i] != 0 || arena.At(nx, ny) == 3) continue;
            seen[i] = 1;
            next.emplace_back(nx, ny);
        }
    }
    const LevelStart& p2 = GetParam().players[1];
    EXPECT_EQ(seen[static_cast<std::size_t>(p2.y * 320 + p2.x)], 1) << "player 2 is walled off";
    int stranded = 0;
    const layout::Area open = layout::ArenaWall(1);
    for (int y = open.top; y <= open.bottom; ++y)
        for (int x = open.left; x <= open.right; ++x)
            if (arena.At(x, y) != 3 && seen[static_cast<std::size_t>(y * 320 + x)] == 0) ++stranded;
    EXPECT_EQ(stranded, 0) << "open pixels no snake can reach";
}

// Numbers are drawn with black paper, so the windows they go into are black.
TEST_P(EveryArena, PanelNumbersFallIntoBlackWindows) {
    Picture arena(GetParam().bitmap);
    const Rect windows[] = {
        {27, 16, 66, 24}, {27, 80, 66, 88},  {27, 182, 66, 190}, // scores and the best score
        {25, 29, 36, 56}, {25, 93, 36, 120}, // pickup counts
        {272, 0, 303, 7}, // the clock's text
    };
    for (const Rect& r : windows)
        for (int y = r.y1; y <= r.y2; ++y)
            for (int x = r.x1; x <= r.x2; ++x) ASSERT_EQ(arena.At(x, y), 0) << Describe(r) << " at " << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(Levels, EveryArena, testing::ValuesIn(TheDataSet().levels),
                         [](const auto& test) { return "level" + std::to_string(test.param.number); });

TEST(ResultsPictures, FiguresFallIntoBlackWindowsAndTheDotsRunOnBlack) {
    const Rect windows[] = {{80, 146, 119, 154},
                            {272, 146, 311, 154}, // scores
                            {57, 154, 68, 167},
                            {249, 154, 260, 167}, // pickup totals, round wins
                            {132, 177, 180, 187}}; // prompt and its running dots
    for (const char* name : {"p1win.bmp", "p2win.bmp"}) {
        Picture picture(name);
        for (const Rect& r : windows)
            for (int y = r.y1; y <= r.y2; ++y)
                for (int x = r.x1; x <= r.x2; ++x)
                    ASSERT_EQ(picture.At(x, y), 0) << name << " " << Describe(r) << " at " << x << "," << y;
    }
}

// A sprite that opens over a picture may cover its plain areas and words, never a frame:
// no pixel of its figure lies on a thin straight line of the picture that runs on beyond
// the figure, for such a line is an edge of something drawn round it.
struct Opening {
    std::string picture, sprite;
    int x, y;
};

bool OnAFrameLine(const Picture& picture, int x, int y, const Rect& figure) {
    constexpr int kLongest = 6; // longer runs than a letter's stroke
    const uint8_t c = picture.At(x, y);
    auto same = [&](int px, int py) { return px >= 0 && py >= 0 && px < 320 && py < 200 && picture.At(px, py) == c; };
    for (auto [dx, dy] : {std::pair{1, 0}, {0, 1}}) {
        int from = 0, to = 0;
        while (same(x - (from + 1) * dx, y - (from + 1) * dy)) ++from;
        while (same(x + (to + 1) * dx, y + (to + 1) * dy)) ++to;
        if (from + to + 1 < kLongest) continue;
        const bool runsOn =
            !figure.Contains(x - from * dx, y - from * dy) || !figure.Contains(x + to * dx, y + to * dy);
        // thin: the pixels either side of the run are of other colours
        bool thin = true;
        for (int k = -from; k <= to && thin; ++k) {
            const int px = x + k * dx, py = y + k * dy;
            thin = !same(px + dy, py + dx) && !same(px - dy, py - dx);
        }
        if (runsOn && thin) return true;
    }
    return false;
}

TEST(SpritesOverPictures, LeaveEveryFrameWhole) {
    std::vector<Opening> openings;
    for (const char* box : {"pres", "pqui"}) {
        openings.push_back({"title.bmp", box, 134, 120});
        for (const LevelSource& level : TheDataSet().levels) openings.push_back({level.bitmap, box, 11, 142});
    }
    for (const char* results : {"p1win.bmp", "p2win.bmp"}) {
        openings.push_back({results, "nhs", 78, 149});
        openings.push_back({results, "nhs", 270, 149});
        openings.push_back({results, "pak2", 134, 179});
    }
    openings.push_back({"controls.bmp", "inv", 135, 60});
    for (const Opening& o : openings) {
        Picture picture(o.picture);
        const SpriteImage image = SpriteFile(o.sprite), mask = SpriteFile(o.sprite + "mask");
        Rect figure{320, 200, -1, -1};
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x)
                if (mask.pixels[static_cast<std::size_t>(y * image.width + x)] == 0)
                    figure = {std::min(figure.x1, o.x + x), std::min(figure.y1, o.y + y), std::max(figure.x2, o.x + x),
                              std::max(figure.y2, o.y + y)};
        int cut = 0;
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x)
                if (mask.pixels[static_cast<std::size_t>(y * image.width + x)] == 0 &&
                    OnAFrameLine(picture, o.x + x, o.y + y, figure))
                    ++cut;
        EXPECT_EQ(cut, 0) << o.sprite << " at " << o.x << "," << o.y << " covers a frame of " << o.picture;
    }
}

TEST(HelpPicture, DemonstrationsDrawOnlyInsideTheirBlackAreas) {
    Picture help("help.bmp");
    for (int n = 0; n < kHelpDemos; ++n) {
        const layout::Area& area = layout::kHelpDemoAreas[static_cast<std::size_t>(n)];
        Rect r{area.left, area.top, area.right, area.bottom};
        for (int y = r.y1; y <= r.y2; ++y)
            for (int x = r.x1; x <= r.x2; ++x)
                ASSERT_EQ(help.At(x, y), 0) << "demonstration " << n + 1 << " at " << x << "," << y;
        // The restart wipes only the area: a pixel drawn outside it would stay for good.
        std::vector<DemoPixel> drawn = PlayHelpDemo(n);
        ASSERT_FALSE(drawn.empty());
        for (const DemoPixel& p : drawn)
            EXPECT_TRUE(r.Contains(p.x, p.y)) << "demonstration " << n + 1 << " draws at " << p.x << "," << p.y;
        // Its frame is whole: the one-pixel ring round the area is not black.
        for (int x = r.x1 - 1; x <= r.x2 + 1; ++x) {
            EXPECT_NE(help.At(x, r.y1 - 1), 0);
            EXPECT_NE(help.At(x, r.y2 + 1), 0);
        }
    }
}

TEST(ControlsPicture, KeySlotsAndTheWarningsPlaceAreBlack) {
    Picture controls("controls.bmp");
    const std::pair<int, int> cells[] = {{7, 10}, {12, 10}, {12, 5}, {12, 15}, {7, 30}, {12, 30}, {12, 25}, {12, 35}};
    // An extended key prints a second character in the cell to the right.
    for (auto [row, column] : cells)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x)
                ASSERT_EQ(controls.At((column - 1) * 8 + x, (row - 1) * 8 + y), 0) << "cell " << row << "," << column;
    // The warning is erased by painting its box black.
    for (int y = 60; y <= 73; ++y)
        for (int x = 135; x <= 185; ++x) ASSERT_EQ(controls.At(x, y), 0) << x << "," << y;
}

// The game clears a slot's whole cap inside before it shows a key there: the inside is
// black in the picture and the cap's frame runs right round it, so the clearing never shows.
TEST(ControlsPicture, EachKeyCapsInsideIsBlackAndFramedAllRound) {
    Picture controls("controls.bmp");
    for (const layout::Cell& cell : layout::kControlSlots) {
        const layout::Area inside = layout::KeyCapInside(cell);
        for (int y = inside.top - 1; y <= inside.bottom + 1; ++y)
            for (int x = inside.left - 1; x <= inside.right + 1; ++x) {
                const bool in = x >= inside.left && x <= inside.right && y >= inside.top && y <= inside.bottom;
                if (in)
                    ASSERT_EQ(controls.At(x, y), 0)
                        << "cap of " << cell.row << "," << cell.column << " at " << x << "," << y;
                else
                    ASSERT_NE(controls.At(x, y), 0)
                        << "frame of " << cell.row << "," << cell.column << " at " << x << "," << y;
            }
    }
}

// Nothing drawn round the warning's area runs into it: a line that met its edge would show
// cut off by the black box each time the warning is erased.
TEST(ControlsPicture, NoLineRunsIntoTheWarningsArea) {
    Picture controls("controls.bmp");
    const Rect area{135, 60, 185, 73};
    struct Edge {
        int x, y, outX, outY;
    }; // a pixel just outside the area and the way out
    std::vector<Edge> edges;
    for (int x = area.x1; x <= area.x2; ++x) {
        edges.push_back({x, area.y1 - 1, 0, -1});
        edges.push_back({x, area.y2 + 1, 0, 1});
    }
    for (int y = area.y1; y <= area.y2; ++y) {
        edges.push_back({area.x1 - 1, y, -1, 0});
        edges.push_back({area.x2 + 1, y, 1, 0});
    }
    for (const Edge& e : edges) {
        const uint8_t c = controls.At(e.x, e.y);
        // a line of three pixels or more, one pixel thin, standing square on the edge
        bool line = true;
        for (int k = 0; k < 3 && line; ++k) {
            const int px = e.x + k * e.outX, py = e.y + k * e.outY;
            line = controls.At(px, py) == c && controls.At(px + e.outY, py + e.outX) != c &&
                   controls.At(px - e.outY, py - e.outX) != c;
        }
        EXPECT_FALSE(line) << "a line meets the warning's area at " << e.x << "," << e.y;
    }
}

// The marks light a slot by exclusive or with their pixels; erased, a frame is drawn black.
TEST(LevelSelectPicture, SlotsUseOnlyColoursTheMarksLightUp) {
    Picture levels("levels.bmp");
    const SpriteImage sla = SpriteFile("sla"), slb = SpriteFile("slb");
    for (int n = 1; n <= 5; ++n) {
        const int x1 = 3 + 63 * (n - 1), x2 = x1 + 61;
        for (int x = x1; x <= x2; ++x) {
            EXPECT_EQ(levels.At(x, 108), 0) << "slot " << n;
            EXPECT_EQ(levels.At(x, 155), 0) << "slot " << n;
        }
        for (int y = 108; y <= 155; ++y) {
            EXPECT_EQ(levels.At(x1, y), 0) << "slot " << n;
            EXPECT_EQ(levels.At(x2, y), 0) << "slot " << n;
        }
        for (int y = 109; y <= 154; ++y)
            for (int x = x1 + 1; x < x2; ++x) {
                const uint8_t c = levels.At(x, y);
                ASSERT_TRUE(c >= 96 && c <= 103) << "slot " << n << " colour " << int(c) << " at " << x << "," << y;
                const SpriteImage& mark = x < x1 + 31 ? sla : slb;
                const int mx = x - (x < x1 + 31 ? x1 + 1 : x1 + 31), my = y - 109;
                const uint8_t lit = c ^ mark.pixels[static_cast<std::size_t>(my * mark.width + mx)];
                ASSERT_TRUE(lit >= 104 && lit <= 111) << "slot " << n << " lit colour " << int(lit);
            }
    }
}

// Each level's previews, put together, show the arena that its level file names.
TEST(LevelSelectPicture, PreviewsShowEachLevelsOwnArena) {
    for (const LevelSource& level : TheDataSet().levels) {
        const std::string stem = std::string("0").append(std::to_string(level.number));
        Canvas whole(100, 92, 0);
        const std::pair<char, std::pair<int, int>> quarters[] = {
            {'a', {0, 0}}, {'b', {50, 0}}, {'c', {0, 50}}, {'d', {50, 50}}};
        for (const auto& [q, at] : quarters) {
            SpriteImage s = SpriteFile(stem + q);
            for (int y = 0; y < s.height; ++y)
                for (int x = 0; x < s.width; ++x)
                    whole.Put(at.first + x, at.second + y, s.pixels[static_cast<std::size_t>(y * s.width + x)]);
        }
        const Canvas& arena = TheDataSet().artwork.pictures.at(level.bitmap);
        Canvas mini = ArenaMiniature(arena);
        int differ = 0;
        for (int y = 0; y < kMiniatureHeight; ++y)
            for (int x = 0; x < kMiniatureWidth; ++x) differ += whole.Get(x, y) != mini.Get(x, y);
        EXPECT_EQ(differ, 0) << "level " << level.number;
    }
}

} // namespace
} // namespace kalo
