// The 80x25 text screen as lines for a terminal.
#include "platform/sdl/terminal_text.h"

#include "platform/host/code_page.h"

namespace kalo::platform {

namespace {

// The PC's colour numbers give blue in bit 0 and red in bit 2; ANSI's the other way round.
int AnsiColour(uint8_t pc) { return ((pc & 1) << 2) | (pc & 2) | ((pc & 4) >> 2); }

bool IsDefault(const TextCell& cell) { return cell.fg == 7 && cell.bg == 0; }

// A cell that shows nothing: a blank (or character 0) on black.
bool Invisible(const TextCell& cell, bool ansiColours) {
    const bool blank = cell.ch == ' ' || cell.ch == 0;
    return blank && (!ansiColours || (cell.bg & 0x0F) == 0);
}

std::string Colours(const TextCell& cell) {
    if (IsDefault(cell)) return "\x1b[0m";
    const int fg = (cell.fg & 8 ? 90 : 30) + AnsiColour(cell.fg & 7);
    const int bg = (cell.bg & 8 ? 100 : 40) + AnsiColour(cell.bg & 7);
    return "\x1b[0;" + std::to_string(fg) + ";" + std::to_string(bg) + "m";
}

} // namespace

std::string TerminalText(const TextScreen& screen, bool ansiColours) {
    // Each row's length once the cells that show nothing are trimmed from its end.
    int lengths[TextScreen::kRows] = {};
    int lastRow = -1;
    for (int r = 0; r < TextScreen::kRows; ++r) {
        int length = TextScreen::kColumns;
        while (length > 0 && Invisible(screen.Cell(r, length - 1), ansiColours)) --length;
        lengths[r] = length;
        if (length > 0) lastRow = r;
    }
    std::string out;
    for (int r = 0; r <= lastRow; ++r) {
        bool coloured = false;
        const TextCell* previous = nullptr;
        for (int c = 0; c < lengths[r]; ++c) {
            const TextCell& cell = screen.Cell(r, c);
            if (ansiColours) {
                const bool changed = previous ? (cell.fg != previous->fg || cell.bg != previous->bg) : !IsDefault(cell);
                if (changed) {
                    out += Colours(cell);
                    coloured = true;
                }
                previous = &cell;
            }
            AppendUtf8(out, Cp437ToUnicode(cell.ch));
        }
        if (coloured) out += "\x1b[0m";
        out += '\n';
    }
    return out;
}

} // namespace kalo::platform
