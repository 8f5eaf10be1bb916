// The 80x25 text screen.
#include "platform/text_screen.h"

#include <algorithm>

namespace kalo::platform {

// Keeps the cells row after row in one array, with a cursor that is back inside the screen after
// each call. Write stores at the cursor and passes a full row to NewLine, which scrolls when it
// runs off the bottom.
void TextScreen::Clear() {
    cells_.fill(TextCell{' ', fg_, bg_});
    row_ = 0;
    column_ = 0;
}

void TextScreen::SetCursor(int row, int column) {
    row_ = std::clamp(row, 0, kRows - 1);
    column_ = std::clamp(column, 0, kColumns - 1);
}

void TextScreen::Write(std::string_view text) {
    for (char c : text) {
        cells_[row_ * kColumns + column_] = TextCell{static_cast<uint8_t>(c), fg_, bg_};
        // Wraps at once: a character in the last cell scrolls the screen before another one comes.
        if (++column_ == kColumns) NewLine();
    }
}

void TextScreen::NewLine() {
    column_ = 0;
    if (++row_ == kRows) {
        Scroll();
        row_ = kRows - 1;
    }
}

void TextScreen::Scroll() {
    std::copy(cells_.begin() + kColumns, cells_.end(), cells_.begin());
    std::fill(cells_.end() - kColumns, cells_.end(), TextCell{' ', 7, 0});
}

std::string TextScreen::RowText(int row) const {
    std::string line;
    for (int c = 0; c < kColumns; ++c) line.push_back(static_cast<char>(Cell(row, c).ch));
    // For a blank row the search gives npos, and npos + 1 is 0, so the whole line is erased.
    line.erase(line.find_last_not_of(' ') + 1);
    return line;
}

std::string TextScreen::Dump() const {
    std::string out;
    for (int r = 0; r < kRows; ++r) out += RowText(r) + "\n";
    return out;
}

} // namespace kalo::platform
