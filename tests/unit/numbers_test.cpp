// Numbers drawn with digit sprites: their cells, fillers and limits, and the caller's value.
#include <gtest/gtest.h>

#include <string>

#include "gfx/numbers.h"
#include "platform/game_error.h"
#include "platform/sim/sim_backend.h"

namespace kalo {
namespace {

// Each sprite the tests use is one solid colour, so a pixel read back from the screen tells which
// digit drew it. The ranges 100 to 109 and 150 to 159, the filler's 200 and the background's 238
// must stay apart, or Cells would mistake one for another.
constexpr uint8_t kBackground = 0xEE;
constexpr uint8_t kSmallBase = 100; // "n0".."n9": 4x5, colours 100..109
constexpr uint8_t kLargeBase = 150; // "0".."9": 5x7, colours 150..159
constexpr uint8_t kFiller = 200; // "#": 5x7

// Builds a four-byte header, then one colour byte per pixel: the width times 8, low byte first,
// then the height. A 5x7 sprite has 40, 0, 7, 0 and 35 pixels. The whole block is filled first, so
// the header has to be written afterwards.
Sprite Filled(int width, int height, uint8_t colour) {
    Sprite s;
    s.block.assign(4 + static_cast<std::size_t>(width * height), colour);
    s.block[0] = static_cast<uint8_t>(width * 8);
    s.block[1] = static_cast<uint8_t>((width * 8) >> 8);
    s.block[2] = static_cast<uint8_t>(height);
    s.block[3] = 0;
    return s;
}

class NumberTest : public ::testing::Test {
protected:
    platform::SimBackend backend{platform::SimBackend::Options{}};
    platform::Machine machine{backend};
    SpriteCatalogue sprites;

    void SetUp() override {
        const auto& names = SpriteCatalogue::FileNames();
        // A name's index in FileNames is also its sprite's index in the catalogue. Names that
        // match none of the three patterns get no sprite here.
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string_view n = names[i];
            if (n.size() == 2 && n[0] == 'n')
                sprites.At(i) = Filled(4, 5, static_cast<uint8_t>(kSmallBase + (n[1] - '0')));
            if (n.size() == 1 && n[0] >= '0' && n[0] <= '9')
                sprites.At(i) = Filled(5, 7, static_cast<uint8_t>(kLargeBase + (n[0] - '0')));
            if (n == "#") sprites.At(i) = Filled(5, 7, kFiller);
        }
        machine.Screen().fill(kBackground);
    }

    uint8_t At(int x, int y) const {
        return machine.Screen()[static_cast<std::size_t>(y * platform::kScreenWidth + x)];
    }

    // Reads back what stands in the row of cells from x + pitch on: one character per cell
    // whose whole rectangle holds one digit's (or the filler's) colour, until a cell shows
    // the untouched background. A cell only partly covered reads as '?'.
    std::string Cells(int x, int y, int pitch, int height, bool large) const {
        std::string text;
        // Starts at k = 1 because the first cell lies one pitch right of x, and stops before a
        // cell that would cross the right edge, so At never reads into the next row.
        for (int k = 1; x + pitch * k + pitch <= platform::kScreenWidth; ++k) {
            const int left = x + pitch * k;
            const uint8_t c = At(left, y);
            if (c == kBackground) break;
            char ch = '?';
            // The filler counts only among large cells; in a small number its colour reads as '?'.
            if (large && c == kFiller) ch = '#';
            const uint8_t base = large ? kLargeBase : kSmallBase;
            if (c >= base && c < base + 10) ch = static_cast<char>('0' + (c - base));
            // Compares the whole cell with its top left pixel, so a digit shifted by even one
            // pixel turns the cell into '?'.
            for (int dy = 0; dy < height; ++dy)
                for (int dx = 0; dx < pitch; ++dx)
                    if (At(left + dx, y + dy) != c) ch = '?';
            text.push_back(ch);
        }
        return text;
    }
    // Nothing drawn before the first cell: the number begins pitch pixels right of x.
    bool LeftOfFirstCellUntouched(int x, int y, int pitch, int height) const {
        for (int dy = 0; dy < height; ++dy)
            for (int dx = 0; dx < pitch; ++dx)
                if (At(x + dx, y + dy) != kBackground) return false;
        return true;
    }
};

TEST_F(NumberTest, DrawNumberUsesAsManySmallCellsAsTheNumberHasDigits) {
    struct Case {
        int16_t value;
        const char* shown;
    };
    for (const Case& c : {Case{0, "0"}, Case{345, "345"}, Case{7, "7"}, Case{32767, "32767"}}) {
        SCOPED_TRACE(c.value);
        // Cleared for each case, since Cells reads on until it meets background: digits left from
        // 345 could otherwise trail the 7.
        machine.Screen().fill(kBackground);
        DrawNumber(machine, sprites, 40, 30, c.value);
        EXPECT_EQ(Cells(40, 30, 4, 5, false), c.shown);
        EXPECT_TRUE(LeftOfFirstCellUntouched(40, 30, 4, 5));
    }
}

TEST_F(NumberTest, DrawCountShowsThreePlacesAndHoldsTheCallersValueAt999) {
    struct Case {
        int16_t value;
        const char* shown;
        int16_t after;
    };
    for (const Case& c : {Case{7, "007", 7}, Case{0, "000", 0}, Case{999, "999", 999}, Case{1000, "999", 999},
                          Case{1234, "999", 999}, Case{32767, "999", 999}}) {
        SCOPED_TRACE(c.value);
        machine.Screen().fill(kBackground);
        // The case is const and DrawCount may lower the value it is given, so it gets a copy that
        // can be checked afterwards.
        int16_t value = c.value;
        DrawCount(machine, sprites, 60, 100, value);
        EXPECT_EQ(Cells(60, 100, 4, 5, false), c.shown);
        EXPECT_EQ(value, c.after);
        EXPECT_TRUE(LeftOfFirstCellUntouched(60, 100, 4, 5));
    }
}

TEST_F(NumberTest, DrawScoreFillsEightLargeCellsFromTheRightAndLimitsTheCallersValue) {
    struct Case {
        double value;
        const char* shown;
        double after;
    };
    // The fraction is cut off, not rounded, in the caller's value too: 123.75 becomes 123. 1e300
    // fits no integer type, so the limit has to apply before any conversion to one.
    const Case cases[] = {
        {0, "#######0", 0},
        {1000, "####1000", 1000},
        {99999999, "99999999", 99999999},
        {123.75, "#####123", 123},
        {250000000, "99999999", 99999999},
        {99999999.9, "99999999", 99999999},
        {1e300, "99999999", 99999999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        machine.Screen().fill(kBackground);
        double value = c.value;
        DrawScore(machine, sprites, 100, 150, value);
        EXPECT_EQ(Cells(100, 150, 5, 7, true), c.shown);
        EXPECT_EQ(value, c.after);
        EXPECT_TRUE(LeftOfFirstCellUntouched(100, 150, 5, 7));
    }
}

// The fillers do the erasing: seven of them must cover the digits 1 to 7 of the longer score, with
// no clearing of the screen in between.
TEST_F(NumberTest, AShorterScoreOverALongerOneLeavesNoTrace) {
    double longer = 12345678;
    DrawScore(machine, sprites, 10, 10, longer);
    double shorter = 5;
    DrawScore(machine, sprites, 10, 10, shorter);
    EXPECT_EQ(Cells(10, 10, 5, 7, true), "#######5");
    // The eight cells cover x + 5 to x + 49, and nothing beyond them was touched.
    for (int y = 10; y < 17; ++y) EXPECT_EQ(At(55, y), kBackground);
}

// Cells are 4 pixels wide and begin at 312, so two fit in columns 312 to 319 and the third starts
// at 320, just past the last column.
TEST_F(NumberTest, ANumberReachingOffTheScreenEndsWithCodeFive) {
    int16_t count = 5;
    try {
        DrawCount(machine, sprites, 308, 0, count); // the third cell would end at column 320
        // Reached only if nothing was thrown. FAIL records the failure and returns from the test.
        FAIL() << "drawn off the screen";
    } catch (const GameError& e) {
        EXPECT_EQ(e.code, 5);
    }
}

} // namespace
} // namespace kalo
