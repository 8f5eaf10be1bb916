// The 80x25 text screen: cells of (character, foreground, background) and a cursor.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kalo::platform {

struct TextCell {
    uint8_t ch = ' ';
    uint8_t fg = 7;
    uint8_t bg = 0;
    bool operator==(const TextCell&) const = default;
};

class TextScreen {
public:
    static constexpr int kColumns = 80;
    static constexpr int kRows = 25;

    void Clear();
    // Cursor positions are 0-based here; the game's Locate counts from 1.
    void SetCursor(int row, int column);
    int CursorRow() const { return row_; }
    int CursorColumn() const { return column_; }
    void SetColours(uint8_t fg, uint8_t bg) {
        fg_ = fg;
        bg_ = bg;
    }
    uint8_t Foreground() const { return fg_; }
    uint8_t Background() const { return bg_; }

    // Writes characters at the cursor in the current colours, wrapping at the right edge
    // and scrolling at the bottom, as the PC's text screen does.
    void Write(std::string_view text);
    void NewLine();

    const TextCell& Cell(int row, int column) const { return cells_[row * kColumns + column]; }
    // One row's characters with trailing blanks trimmed.
    std::string RowText(int row) const;
    // The whole screen, 25 lines, trailing blanks trimmed.
    std::string Dump() const;

    bool operator==(const TextScreen&) const = default;

private:
    void Scroll();

    std::array<TextCell, kColumns * kRows> cells_{};
    int row_ = 0;
    int column_ = 0;
    uint8_t fg_ = 7;
    uint8_t bg_ = 0;
};

} // namespace kalo::platform
