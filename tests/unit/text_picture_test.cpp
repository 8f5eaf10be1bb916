// The text screen as the window shows it: 8x16 cells of the 8x8 character set, in the text
// mode's sixteen colours.
#include <gtest/gtest.h>

#include <set>

#include "platform/font8x8.h"
#include "platform/text_picture.h"

namespace kalo::platform {
namespace {

uint32_t At(const std::vector<uint32_t>& picture, int x, int y) {
    return picture[static_cast<std::size_t>(y) * kTextPictureWidth + static_cast<std::size_t>(x)];
}

TEST(TextPicture, TheSixteenColoursAreThoseOfTheTextMode) {
    const std::pair<int, uint32_t> cases[] = {{0, 0x000000}, {1, 0x0000AA}, {4, 0xAA0000},  {6, 0xAA5500},
                                              {7, 0xAAAAAA}, {8, 0x555555}, {14, 0xFFFF55}, {15, 0xFFFFFF}};
    for (const auto& [index, rgb] : cases) EXPECT_EQ(TextColours()[static_cast<std::size_t>(index)], rgb) << index;
    EXPECT_EQ(std::set<uint32_t>(TextColours().begin(), TextColours().end()).size(), 16u);
}

TEST(TextPicture, EachCellIsItsGlyphWithEveryRowTwiceInItsColours) {
    struct Case {
        int row, column;
        char ch;
        uint8_t fg, bg;
    };
    // Corners (the last cell but one: writing the last would scroll the screen) and the
    // middle, plain and bright colours; a colour's high bits are not shown.
    const Case cases[] = {
        {0, 0, 'C', 7, 0}, {0, 79, 'W', 15, 1}, {24, 0, 'g', 14, 4}, {24, 78, '#', 2, 8}, {12, 40, '@', 0x1C, 0x13}};
    TextScreen screen;
    for (const Case& c : cases) {
        screen.SetCursor(c.row, c.column);
        screen.SetColours(c.fg, c.bg);
        screen.Write(std::string(1, c.ch));
    }
    const std::vector<uint32_t> picture = TextPicture(screen);
    ASSERT_EQ(picture.size(), static_cast<std::size_t>(640 * 400));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.ch));
        const uint32_t fg = TextColours()[c.fg & 15], bg = TextColours()[c.bg & 15];
        const Glyph& glyph = FontGlyph(static_cast<uint8_t>(c.ch));
        int lit = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 8; ++x) {
                const uint32_t shown = At(picture, c.column * 8 + x, c.row * 16 + y);
                const bool on = (glyph[static_cast<std::size_t>(y / 2)] >> (7 - x)) & 1;
                EXPECT_EQ(shown, on ? fg : bg) << x << "," << y;
                lit += on;
            }
        EXPECT_GT(lit, 8) << "the glyph shows";
    }
    // Every other cell is a blank in light grey on black: black all over.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(At(picture, 8 + x, 16 + y), 0u);
}

TEST(TextPicture, AClearedScreenInColourIsItsBackground) {
    TextScreen screen;
    screen.SetColours(15, 1);
    screen.Clear();
    const std::vector<uint32_t> picture = TextPicture(screen);
    EXPECT_EQ(std::set<uint32_t>(picture.begin(), picture.end()), std::set<uint32_t>{0x0000AA});
}

} // namespace
} // namespace kalo::platform
