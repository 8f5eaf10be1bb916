// The text screen as HTML for the page.
#include "platform/web/web_text.h"

#include "platform/host/code_page.h"

namespace kalo::platform {

namespace {

// Compares the whole values, not their low four bits: a cell of fg 7 on bg 16 gets a span, as f7
// b0.
bool Plain(const TextCell& cell) { return cell.fg == 7 && cell.bg == 0; }

void AppendCharacter(std::string& out, uint8_t ch) {
    switch (ch) {
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    default: AppendUtf8(out, Cp437ToUnicode(ch)); break;
    }
}

} // namespace

std::string TextScreenHtml(const TextScreen& screen) {
    std::string out;
    for (int r = 0; r < TextScreen::kRows; ++r) {
        int length = TextScreen::kColumns;
        while (length > 0) {
            const TextCell& last = screen.Cell(r, length - 1);
            // A blank's foreground does not count: a space on black is cut whatever its colour,
            // while one on blue keeps the row that long.
            if ((last.ch != ' ' && last.ch != 0) || (last.bg & 0x0F) != 0) break;
            --length;
        }
        bool open = false;
        for (int c = 0; c < length; ++c) {
            const TextCell& cell = screen.Cell(r, c);
            // The test for column 0 comes first, so column -1 is not read.
            const bool runStarts = c == 0 || cell.fg != screen.Cell(r, c - 1).fg || cell.bg != screen.Cell(r, c - 1).bg;
            if (runStarts) {
                if (open) out += "</span>";
                open = !Plain(cell);
                if (open) {
                    out += "<span class=\"f" + std::to_string(cell.fg & 0x0F) + " b" + std::to_string(cell.bg & 0x0F) +
                           "\">";
                }
            }
            AppendCharacter(out, cell.ch);
        }
        // A row closes the span it opened, so no span runs across a line feed.
        if (open) out += "</span>";
        out += '\n';
    }
    return out;
}

} // namespace kalo::platform
