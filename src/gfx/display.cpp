// The display as the game uses it.
#include "gfx/display.h"

#include <algorithm>
#include <string>

#include "platform/font8x8.h"
#include "platform/game_error.h"

namespace kalo {

using platform::DisplayMode;
using platform::kScreenHeight;
using platform::kScreenWidth;
using platform::Machine;

namespace {
// Switches the display between its two modes and draws pixels, boxes and text. Graphics text runs
// from PrintText through DrawGlyph to PutPixel, whose bounds check drops whatever lies off the
// frame. Both modes take the cursor and foreground from the same text screen object, which counts
// rows and columns from 0.
constexpr int kGraphicsColumns = 40;
constexpr int kGraphicsRows = 25;
} // namespace

void SetGraphicsMode(Machine& machine) {
    // The cursor goes home only on a real switch, so a repeated call leaves graphics text to carry
    // on where it stopped.
    if (machine.Mode() != DisplayMode::Graphics) {
        machine.SetMode(DisplayMode::Graphics);
        machine.Text().SetCursor(0, 0);
    }
}

void SetTextMode(Machine& machine) { machine.SetMode(DisplayMode::Text); }

void PutPixel(Machine& machine, int x, int y, int colour) {
    if (x < 0 || y < 0 || x >= kScreenWidth || y >= kScreenHeight) return;
    machine.Screen()[static_cast<std::size_t>(y * kScreenWidth + x)] = static_cast<uint8_t>(colour);
}

int16_t GetPixel(const Machine& machine, int x, int y) {
    // The 16-bit result keeps -1 apart from the colour indexes 0 to 255.
    if (x < 0 || y < 0 || x >= kScreenWidth || y >= kScreenHeight) return -1;
    return machine.Screen()[static_cast<std::size_t>(y * kScreenWidth + x)];
}

void DrawBox(Machine& machine, int x1, int y1, int x2, int y2, int colour, bool filled) {
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    const int left = std::max(x1, 0), right = std::min(x2, kScreenWidth - 1);
    const int top = std::max(y1, 0), bottom = std::min(y2, kScreenHeight - 1);
    for (int y = top; y <= bottom; ++y) {
        // Edges are tested against the unclipped corners, so a side off the screen is not redrawn
        // at the border: with x1 = -5 and x2 = 10, left is 0 but the outline's only upright side
        // is at 10.
        const bool edgeRow = y == y1 || y == y2;
        for (int x = left; x <= right; ++x) {
            if (filled || edgeRow || x == x1 || x == x2) PutPixel(machine, x, y, colour);
        }
    }
}

void Locate(Machine& machine, int row, int column) { machine.Text().SetCursor(row - 1, column - 1); }

void SetTextColour(Machine& machine, int colour) {
    machine.Text().SetColours(static_cast<uint8_t>(colour), machine.Text().Background());
}

void SetTextColour(Machine& machine, int foreground, int background) {
    machine.Text().SetColours(static_cast<uint8_t>(foreground), static_cast<uint8_t>(background));
}

namespace {

void DrawGlyph(Machine& machine, int row, int column, uint8_t ch, uint8_t colour) {
    const platform::Glyph& glyph = platform::FontGlyph(ch);
    const int x0 = column * 8, y0 = row * 8;
    for (int dy = 0; dy < 8; ++dy) {
        for (int dx = 0; dx < 8; ++dx) {
            // Bit 7 is the leftmost pixel. Clear bits are painted colour 0, so a character
            // replaces its whole cell.
            const bool on = (glyph[dy] >> (7 - dx)) & 1;
            PutPixel(machine, x0 + dx, y0 + dy, on ? colour : 0);
        }
    }
}

void GraphicsNewLine(platform::TextScreen& text) {
    // Nothing scrolls: from row 24 the cursor returns to column 0 of the same row, and further
    // text overwrites it.
    text.SetCursor(std::min(text.CursorRow() + 1, kGraphicsRows - 1), 0);
}

} // namespace

void PrintText(Machine& machine, std::string_view text) {
    platform::TextScreen& screen = machine.Text();
    if (machine.Mode() == DisplayMode::Text) {
        screen.Write(text);
        return;
    }
    for (char c : text) {
        DrawGlyph(machine, screen.CursorRow(), screen.CursorColumn(), static_cast<uint8_t>(c), screen.Foreground());
        // The wrap comes right after column 39, so a 40-character PrintLine from column 0 of row 3
        // ends on row 5.
        if (screen.CursorColumn() + 1 >= kGraphicsColumns) {
            GraphicsNewLine(screen);
        } else {
            screen.SetCursor(screen.CursorRow(), screen.CursorColumn() + 1);
        }
    }
}

void PrintLine(Machine& machine, std::string_view text) {
    PrintText(machine, text);
    if (machine.Mode() == DisplayMode::Text) {
        machine.Text().NewLine();
    } else {
        GraphicsNewLine(machine.Text());
    }
}

std::string NumberText(long long value) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    return (value < 0 ? "-" : " ") + digits + " ";
}

} // namespace kalo
