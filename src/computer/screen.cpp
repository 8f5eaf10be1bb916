// What the computer reads off the screen.
#include "computer/screen.h"

#include "computer/board.h"
#include "gfx/layout.h"
#include "platform/font8x8.h"

namespace kalo::computer {

namespace {

// Recovers the clock's number, the state of the round and the places of a colour from raw screen
// pixels. The frame is one byte per pixel, row after row, and must cover the places read, since
// Pixel checks no bounds. RoundInPlay tests the clock's border first and then relies on ReadClock,
// which matches character cells against the game's own font through ReadCell.
constexpr int kWidth = Board::kScreenWidth;

uint8_t Pixel(std::span<const uint8_t> frame, int x, int y) {
    return frame[static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)];
}

// The character of the game's 8x8 set (a blank or a digit) a text cell shows, if any.
std::optional<char> ReadCell(std::span<const uint8_t> frame, int left, int top) {
    // The glyph's highest bit is its leftmost pixel. Any colour but 0 counts as ink, so the text's
    // colour does not matter.
    for (char c : {' ', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}) {
        const platform::Glyph& glyph = platform::FontGlyph(static_cast<uint8_t>(c));
        bool same = true;
        for (int dy = 0; dy < 8 && same; ++dy)
            for (int dx = 0; dx < 8 && same; ++dx)
                same = (((glyph[static_cast<std::size_t>(dy)] >> (7 - dx)) & 1) != 0) ==
                       (Pixel(frame, left + dx, top + dy) != 0);
        if (same) return c;
    }
    return std::nullopt;
}

} // namespace

std::optional<int> ReadClock(std::span<const uint8_t> frame) {
    // Text columns and rows count from 1 and are 8 pixels wide and high: column 3 starts at x =
    // 16.
    const int left = (layout::kClockText.column - 1) * 8, top = (layout::kClockText.row - 1) * 8;
    char cells[4];
    for (int i = 0; i < 4; ++i) {
        const std::optional<char> c = ReadCell(frame, left + 8 * i, top);
        if (!c) return std::nullopt;
        cells[i] = *c;
    }
    // " ## ": a blank, the number right-aligned in two places, a blank.
    if (cells[0] != ' ' || cells[3] != ' ' || cells[2] == ' ') return std::nullopt;
    const int ones = cells[2] - '0';
    // A blank tens place gives the ones alone, so 7 reads as 7, while 4 and 2 give 4 * 10 + 2 =
    // 42.
    if (cells[1] == ' ') return ones;
    return (cells[1] - '0') * 10 + ones;
}

bool RoundInPlay(std::span<const uint8_t> frame) {
    // The clock's text covers the frame's top edge.
    const layout::Area f = layout::kClockFrame;
    for (int x = f.left; x <= f.right; ++x)
        if (Pixel(frame, x, f.bottom) != 3) return false;
    for (int y = f.top; y <= f.bottom; ++y)
        if (Pixel(frame, f.left, y) != 3 || Pixel(frame, f.right, y) != 3) return false;
    return ReadClock(frame).has_value();
}

std::vector<int> ArenaPixelsOf(std::span<const uint8_t> frame, uint8_t colour, int most) {
    std::vector<int> found;
    const layout::Area a = layout::kArena;
    for (int y = a.top; y <= a.bottom; ++y)
        for (int x = a.left; x <= a.right; ++x)
            if (Pixel(frame, x, y) == colour) {
                found.push_back(Board::Index(x, y));
                // Stopping at one more than `most` lets the caller tell too many from exactly
                // enough by the size alone.
                if (static_cast<int>(found.size()) > most) return found;
            }
    return found;
}

} // namespace kalo::computer
