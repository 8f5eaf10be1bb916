// The sprite files: their layout, their cut-out pairs, and every place the game draws them.
#include <algorithm>
#include <set>

#include "data_set_fixture.h"
#include "gfx/layout.h"
#include "programs/mkdata/catalogue.h"

namespace kalo {
namespace {

bool IsMask(const std::string& name) { return name.size() > 4 && name.compare(name.size() - 4, 4, "mask") == 0; }

class EverySprite : public testing::TestWithParam<std::string> {};

TEST_P(EverySprite, FileHoldsItsCountsSizeAndPixels) {
    const auto& b = FileBytes("sprites/" + GetParam() + ".awd");
    ASSERT_GE(b.size(), 8u);
    const uint32_t a = U16(b, 0), c = U16(b, 2), bits = U16(b, 4), rows = U16(b, 6);
    EXPECT_EQ(bits % 8, 0u);
    EXPECT_EQ(a, bits / 8);
    EXPECT_EQ(c, rows);
    EXPECT_GE(a, 1u);
    EXPECT_GE(c, 1u);
    EXPECT_EQ(b.size(), 8 + a * c); // the loader reads A x B pixel bytes
}

// The catalogue's sprites and the seats' marks the game loads beside them.
std::vector<std::string> EverySpriteFile() {
    std::vector<std::string> names = SpriteLoadOrder();
    names.insert(names.end(), SeatMarkSprites().begin(), SeatMarkSprites().end());
    return names;
}

INSTANTIATE_TEST_SUITE_P(Catalogue, EverySprite, testing::ValuesIn(EverySpriteFile()), [](const auto& test) {
    std::string name;
    for (char ch : test.param) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return std::isdigit(static_cast<unsigned char>(name[0])) ? "s" + name : name;
});

TEST(SpritePairs, EveryImageHasAMaskOfItsSizeThatCutsOutItsFigure) {
    for (const std::string& name : EverySpriteFile()) {
        if (!IsMask(name)) continue;
        const std::string imageName = name.substr(0, name.size() - 4);
        SpriteImage mask = SpriteFile(name), image = SpriteFile(imageName);
        ASSERT_EQ(mask.width, image.width) << imageName;
        ASSERT_EQ(mask.height, image.height) << imageName;
        int figure = 0;
        for (std::size_t i = 0; i < mask.pixels.size(); ++i) {
            ASSERT_TRUE(mask.pixels[i] == 0 || mask.pixels[i] == 255) << name;
            if (mask.pixels[i] == 255) {
                ASSERT_EQ(image.pixels[i], 0) << imageName << " shows round its figure";
            }
            figure += mask.pixels[i] == 0;
        }
        EXPECT_GT(figure, 0) << imageName << " has no figure";
    }
}

// Sprites drawn over one another at one place must each cover what the last one drew.
TEST(SpriteGroups, SpritesThatReplaceEachOtherHaveOneSize) {
    std::vector<std::vector<std::string>> groups{{"menu1", "menu2", "menu3", "menu4", "menu5"},
                                                 {"pres", "pqui"},
                                                 {"pup1nfo", "pup2nfo", "pup3nfo", "pup4nfo", "ouchnfo"},
                                                 {"sla", "slb"},
                                                 {"p2person", "p2easy", "p2normal", "p2hard"}};
    std::vector<std::string> small, large{"#"};
    for (int d = 0; d <= 9; ++d) {
        small.push_back(std::string("n").append(std::to_string(d)));
        large.push_back(std::to_string(d));
    }
    groups.push_back(small);
    groups.push_back(large);
    for (char q : {'a', 'b', 'c', 'd'}) {
        groups.emplace_back();
        for (int level = 1; level <= 5; ++level)
            groups.back().push_back(std::string("0").append(std::to_string(level)) + q);
    }
    for (const auto& group : groups) {
        SpriteImage first = SpriteFile(group.front());
        for (const std::string& name : group) {
            SpriteImage s = SpriteFile(name);
            EXPECT_EQ(s.width, first.width) << name << " against " << group.front();
            EXPECT_EQ(s.height, first.height) << name << " against " << group.front();
        }
    }
}

// One place where the game draws a sprite: the whole sprite must lie on the screen, and
// what it shows must stay inside the room the screen leaves it. Where the room is a
// rectangle the game saves first, the saved block must fit its buffer.
struct Place {
    std::string sprite;
    int x, y;
    Rect room;
    int buffer = 0; // bytes, when the room is saved and restored
};

std::string Describe(const Place& p) {
    return p.sprite + " at " + std::to_string(p.x) + "," + std::to_string(p.y) + " in " + Describe(p.room);
}

constexpr int kLabelBuffer = 1002, kSignBuffer = 2002, kBoxBuffer = 4002;

std::vector<Place> Places() {
    std::vector<Place> places;
    auto add = [&](const std::string& s, int x, int y, Rect room, int buffer = 0) {
        places.push_back({s, x, y, room, buffer});
    };
    using namespace layout;
    auto at = [&](const std::string& sprite, const Area& area, int buffer = 0) {
        add(sprite, area.left, area.top, {area.left, area.top, area.right, area.bottom}, buffer);
    };
    // The title: the menu in its panel, the quit box, the intro's prompt.
    for (int m = 1; m <= 5; ++m) add("menu" + std::to_string(m), kMenu.x, kMenu.y, {131, 76, 190, 122});
    for (const char* box : {"pres", "pqui"}) {
        at(box, kQuitBox, kBoxBuffer);
        at(box, kPauseBox, kBoxBuffer); // the pause menu's box
    }
    at("pak", kIntroPrompt, kBoxBuffer);
    // The level select.
    for (int n = 1; n <= 5; ++n) {
        const int x1 = SlotLeft(n), a = x1 + kMarkerAOffset, b = x1 + kMarkerBOffset;
        add("sla", a, kMarkerY, {a, kMarkerY, b - 1, kSlotBottom - 1});
        add("slb", b, kMarkerY, {b, kMarkerY, x1 + kSlotWidth - 2, kSlotBottom - 1});
        const std::string p = std::string("0").append(std::to_string(n));
        const Rect rooms[4] = {{15, 15, 64, 64}, {65, 15, 114, 64}, {15, 65, 64, 107}, {65, 65, 114, 107}};
        for (std::size_t q = 0; q < kPreviewQuarters.size(); ++q)
            add(p + "abcd"[q], kPreviewQuarters[q].x, kPreviewQuarters[q].y, rooms[q]);
    }
    add("prac", kPracticeSign.x, kPracticeSign.y, {260, 156, 319, 199});
    // The round screen's panel and top strip.
    for (int player = 1; player <= 2; ++player) {
        const int top = WinMarkRow(player);
        for (int f = 1; f <= 25; f += 6) add("v", kWinMarkX + f, top, {kWinMarkX + f, top, kWinMarkX + 5 + f, top + 6});
        for (int k = 1; k <= 4; ++k)
            add("pup" + std::to_string(k), kPanelIconX, IconRow(player, k),
                {kPanelIconX, IconRow(player, k), kPanelIconX + 8, IconRow(player, k) + 6});
        for (const char* info : {"pup1nfo", "pup2nfo", "pup3nfo", "pup4nfo", "ouchnfo"})
            add(info, kPanelMessageX, MessageRow(player),
                {kPanelMessageX, MessageRow(player), 68, MessageRow(player) + 12});
    }
    add("fin", kBannerMiddle.x, kBannerMiddle.y, {165, 0, 270, 8});
    add("prac", kBannerMiddle.x, kBannerMiddle.y, {165, 0, 270, 8});
    add("togo", kToGo.x, kToGo.y, {145, 0, 195, 8});
    add("pl1", kToGoPlayer.x, kToGoPlayer.y, {196, 0, 270, 8});
    add("pl2", kToGoPlayer.x, kToGoPlayer.y, {196, 0, 270, 8});
    // Signs in the arena: the start signal, the pause sign, the draw sign inside the arena
    // as far as its wall can have closed in by the end of a full round.
    at("go", kGoSign, kSignBuffer);
    at("pau", kPauseSign, kSignBuffer);
    add("draw", kDrawSign.x, kDrawSign.y, {97, 37, 280, 162});
    // Player labels under a head: at the start, and in the pause menu wherever a head can
    // stand in the arena, inside its outer wall.
    const Area open = ArenaWall(1);
    for (int x : {open.left, 286, 287, open.right})
        for (int y : {open.top, open.bottom}) {
            if (x < 287)
                add("p1", x - 3, y + 2, {x - 3, y + 2, x + 30, std::min(y + 16, 199)}, kLabelBuffer);
            else
                add("p12", x - 29, y + 2, {x - 29, y + 2, x + 4, std::min(y + 16, 199)}, kLabelBuffer);
            add("p2", x - 29, y + 2, {x - 29, y + 2, x + 4, std::min(y + 16, 199)}, kLabelBuffer);
        }
    // The computer's mark in the last rows of a label's rectangle, under the middle of the
    // tag's figure, within the columns the figure spans.
    for (int x : {open.left, 286, 287, open.right})
        for (int y : {open.top, open.bottom - 8}) {
            for (const std::string tag : {x < 287 ? "p1" : "p12", "p2"}) {
                const int left = tag == "p1" ? x - 3 : x - 29;
                const SpriteImage mask = SpriteFile(tag + "mask");
                int first = mask.width, last = -1;
                for (int py = 0; py < mask.height; ++py)
                    for (int px = 0; px < mask.width; ++px)
                        if (mask.pixels[static_cast<std::size_t>(py * mask.width + px)] == 0) {
                            first = std::min(first, px);
                            last = std::max(last, px);
                        }
                const int mark =
                    std::clamp(left + (first + last) / 2 - kCpuMarkWidth / 2, left, left + 34 - kCpuMarkWidth);
                add("cpu", mark, y + 17 - kCpuMarkHeight, {left + first, y + 11, left + last, y + 16}, kLabelBuffer);
            }
        }
    // Player 2's seat on the level select, clear of the practice mark's corner.
    add("p2person", kSeatSwitch.x, kSeatSwitch.y, {kSeatSwitch.x, 181, 259, 199});
    for (const char* seat : {"p2easy", "p2normal", "p2hard"})
        add(seat, kSeatSwitch.x, kSeatSwitch.y, {kSeatSwitch.x, 181, 259, 199});
    // Numbers: small digits in 4-pixel cells, large ones in 5-pixel cells.
    auto digits = [&](int x, int y, int cells, bool large, int lastRow) {
        for (int k = 1; k <= cells; ++k) {
            const int cx = x + (large ? 5 : 4) * k, width = large ? 5 : 4;
            for (int d = 0; d <= 9; ++d)
                add(std::string(large ? "" : "n").append(std::to_string(d)), cx, y, {cx, y, cx + width - 1, lastRow});
            if (large) add("#", cx, y, {cx, y, cx + width - 1, lastRow});
        }
    };
    for (int player = 1; player <= 2; ++player)
        for (int k = 1; k <= 4; ++k) digits(kPanelCounterX, CounterRow(player, k), 3, false, CounterRow(player, k) + 6);
    digits(kPanelScoreX, ScoreRow(1), 8, true, 28); // player 1's score, above the first count
    digits(kPanelScoreX, ScoreRow(2), 8, true, 92); // player 2's
    digits(kBestScore.x, kBestScore.y, 8, true, 199); // the best score
    // The results: score, pickup total, round wins, the badge under the score, the prompt.
    for (std::size_t p = 1; p <= 2; ++p) {
        digits(kResultScoreX[p], kResultScoreY, 8, true, 155);
        digits(kResultCountX[p], kResultPickupsY, 3, false, 160);
        digits(kResultCountX[p], kResultWinsY, 1, false, 167);
    }
    // The badge stays a row clear of the score's frame (its bottom edge is row 155), above
    // the panel's lower edge and off the screen's right-hand edge.
    add("nhs", kResultBadgeX[1], kResultBadgeY, {72, 157, 131, 170});
    add("nhs", kResultBadgeX[2], kResultBadgeY, {262, 157, 317, 170});
    at("pak2", kResultPrompt, kSignBuffer);
    // The controls screen's warning.
    at("inv", kControlsWarning);
    return places;
}

TEST(SpritePlaces, EverySpriteStaysOnTheScreenAndInItsRoom) {
    std::set<std::string> drawn;
    for (const Place& place : Places()) {
        SCOPED_TRACE(Describe(place));
        drawn.insert(place.sprite);
        const SpriteImage s = SpriteFile(place.sprite);
        EXPECT_GE(place.x, 0);
        EXPECT_GE(place.y, 0);
        EXPECT_LE(place.x + s.width, 320);
        EXPECT_LE(place.y + s.height, 200);
        const bool masked = TheDataSet().files.count("sprites/" + place.sprite + "mask.awd") != 0;
        const SpriteImage mask = masked ? SpriteFile(place.sprite + "mask") : SpriteImage{};
        int outside = 0;
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x) {
                const bool shown = !masked || mask.pixels[static_cast<std::size_t>(y * s.width + x)] == 0;
                if (shown && !place.room.Contains(place.x + x, place.y + y)) ++outside;
            }
        EXPECT_EQ(outside, 0) << "pixels outside the room";
        if (place.buffer > 0) {
            const Rect& r = place.room;
            EXPECT_LE((r.x2 - r.x1 + 1) * (r.y2 - r.y1 + 1) + 4, place.buffer) << "the saved block overflows";
        }
    }
    // Every image is drawn somewhere (masks are drawn with their images).
    for (const std::string& name : EverySpriteFile())
        if (!IsMask(name)) {
            EXPECT_EQ(drawn.count(name), 1u) << name << " has no place";
        }
}

} // namespace
} // namespace kalo
