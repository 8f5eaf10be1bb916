// The key caps of the controls screen: each key's character, or its short name.
#include "controls/key_caps.h"

#include <algorithm>
#include <map>

#include "controls/key_bindings.h"
#include "gfx/display.h"
#include "platform/font8x8.h"

namespace kalo {

namespace {

// Writes the high digit first, always two digits: 0x1F becomes "#1F".
std::string Hex(uint8_t code) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    return std::string("#") + kDigits[code >> 4] + kDigits[code & 15];
}

// The extended keys by their scan-code character.
const std::map<char, std::string_view>& ExtendedNames() {
    // Keyed by the second byte of a two-byte key text whose first byte is zero. The map is built
    // on the first call and lives on, so the reference handed out stays valid.
    static const std::map<char, std::string_view> names{
        {';', "F1"},  {'<', "F2"},  {'=', "F3"},   {'>', "F4"},  {'?', "F5"},     {'@', "F6"},
        {'A', "F7"},  {'B', "F8"},  {'C', "F9"},   {'D', "F10"}, {'\x85', "F11"}, {'\x86', "F12"},
        {'R', "INS"}, {'S', "DEL"}, {'G', "HOME"}, {'O', "END"}, {'I', "PGUP"},   {'Q', "PGDN"}};
    return names;
}

// A character whose font rows are all zero would leave its cap looking empty, so KeyCapName gives
// such a code in hexadecimal.
bool BlankGlyph(uint8_t code) {
    const platform::Glyph& glyph = platform::FontGlyph(code);
    return std::all_of(glyph.begin(), glyph.end(), [](uint8_t row) { return row == 0; });
}

// The rows of one letter must be equally long, since the width is taken from the first row alone.
struct Letter {
    char letter;
    std::array<std::string_view, kSmallLetterHeight> rows;
};

// The letters of the names, as the data set's "small" lettering draws them.
constexpr Letter kLetters[] = {
    {'A', {".#.", "#.#", "###", "#.#", "#.#"}},           {'B', {"##.", "#.#", "##.", "#.#", "##."}},
    {'C', {".##", "#..", "#..", "#..", ".##"}},           {'D', {"##.", "#.#", "#.#", "#.#", "##."}},
    {'E', {"###", "#..", "##.", "#..", "###"}},           {'F', {"###", "#..", "##.", "#..", "#.."}},
    {'G', {".##", "#..", "#.#", "#.#", ".##"}},           {'H', {"#.#", "#.#", "###", "#.#", "#.#"}},
    {'I', {"###", ".#.", ".#.", ".#.", "###"}},           {'J', {"..#", "..#", "..#", "#.#", ".#."}},
    {'K', {"#.#", "#.#", "##.", "#.#", "#.#"}},           {'L', {"#..", "#..", "#..", "#..", "###"}},
    {'M', {"#...#", "##.##", "#.#.#", "#...#", "#...#"}}, {'N', {"#..#", "##.#", "#.##", "#..#", "#..#"}},
    {'O', {".#.", "#.#", "#.#", "#.#", ".#."}},           {'P', {"##.", "#.#", "##.", "#..", "#.."}},
    {'Q', {".#..", "#.#.", "#.#.", "#.#.", ".#.#"}},      {'R', {"##.", "#.#", "##.", "#.#", "#.#"}},
    {'S', {".##", "#..", ".#.", "..#", "##."}},           {'T', {"###", ".#.", ".#.", ".#.", ".#."}},
    {'U', {"#.#", "#.#", "#.#", "#.#", "###"}},           {'V', {"#.#", "#.#", "#.#", "#.#", ".#."}},
    {'W', {"#...#", "#...#", "#.#.#", "##.##", "#...#"}}, {'X', {"#.#", "#.#", ".#.", "#.#", "#.#"}},
    {'Y', {"#.#", "#.#", ".#.", ".#.", ".#."}},           {'Z', {"###", "..#", ".#.", "#..", "###"}},
    {'0', {"###", "#.#", "#.#", "#.#", "###"}},           {'1', {".#.", "##.", ".#.", ".#.", "###"}},
    {'2', {"##.", "..#", ".#.", "#..", "###"}},           {'3', {"##.", "..#", ".#.", "..#", "##."}},
    {'4', {"#.#", "#.#", "###", "..#", "..#"}},           {'5', {"###", "#..", "##.", "..#", "##."}},
    {'6', {".##", "#..", "###", "#.#", "###"}},           {'7', {"###", "..#", ".#.", ".#.", ".#."}},
    {'8', {"###", "#.#", "###", "#.#", "###"}},           {'9', {"###", "#.#", "###", "..#", "##."}},
    {'#', {".#.#.", "#####", ".#.#.", "#####", ".#.#."}}, {'^', {".#.", "#.#", "...", "...", "..."}},
};

} // namespace

// The order of the tests matters: codes with a name of their own and the arrow glyphs are picked
// out before the Ctrl range, which would otherwise claim 8, 9 and 13 as "^H", "^I" and "^M".
std::string KeyCapName(std::string_view key) {
    if (key.size() == 2 && key[0] == '\0') {
        const auto it = ExtendedNames().find(key[1]);
        // A zero byte followed by ';' gives "F1"; a second byte that is not in the table, such as
        // 'T', gives "#54".
        return it != ExtendedNames().end() ? std::string(it->second) : Hex(static_cast<uint8_t>(key[1]));
    }
    // An empty text or one of several characters gets no name, so ShowKeyCap prints it as it
    // stands.
    if (key.size() != 1) return {};
    const auto code = static_cast<uint8_t>(key[0]);
    switch (code) {
    case 8: return "BKSP";
    case 9: return "TAB";
    case 13: return "ENTER";
    case 27: return "ESC";
    case 32: return "SPC";
    case 16:
    case 17:
    case 24:
    // Without these cases the glyphs 16, 17, 24 and 25 would be named "^P", "^Q", "^X" and "^Y".
    case 25: return {}; // the arrows' glyphs
    default: break;
    }
    // Code 1 maps to 'A' and 26 to 'Z', so 3 gives "^C".
    if (code >= 1 && code <= 26) return std::string("^") + static_cast<char>('A' + code - 1);
    // Below 32 only 0 and 28 to 31 are left by now.
    if (code < 32 || BlankGlyph(code)) return Hex(code);
    return {};
}

// An unknown letter gives five empty rows: it draws no ink but still takes up the one-column gap
// in the width and in the drawing.
std::array<std::string_view, kSmallLetterHeight> SmallLetter(char letter) {
    for (const Letter& l : kLetters)
        if (l.letter == letter) return l.rows;
    return {};
}

int SmallTextWidth(std::string_view text) {
    int width = 0;
    // Each letter counts its width and one blank column, and the last blank is taken off at the
    // end: "F1" is 3 + 1 + 3 + 1 - 1 = 7. The max keeps an empty text at 0 instead of -1.
    for (char c : text) width += static_cast<int>(SmallLetter(c)[0].size()) + 1;
    return std::max(0, width - 1);
}

void ForEachSmallTextPixel(std::string_view text, int x, int y, const std::function<void(int, int)>& ink) {
    for (char c : text) {
        const auto rows = SmallLetter(c);
        for (int dy = 0; dy < kSmallLetterHeight; ++dy)
            for (std::size_t dx = 0; dx < rows[static_cast<std::size_t>(dy)].size(); ++dx)
                if (rows[static_cast<std::size_t>(dy)][dx] == '#') ink(x + static_cast<int>(dx), y + dy);
        // Moves on by the same step SmallTextWidth counts, which keeps centred names truly
        // centred; change both together.
        x += static_cast<int>(rows[0].size()) + 1;
    }
}

layout::Point KeyCapNameAt(layout::Cell cell, std::string_view name) {
    const layout::Area inside = layout::KeyCapInside(cell);
    // The area's right and bottom edges belong to it, hence the + 1.
    const int width = inside.right - inside.left + 1, height = inside.bottom - inside.top + 1;
    // An odd pixel left over goes to the right or the bottom: a 7-pixel name in a width of 24
    // starts 8 pixels in and leaves 9 after it.
    return {inside.left + (width - SmallTextWidth(name)) / 2, inside.top + (height - kSmallLetterHeight) / 2};
}

void ShowKeyCap(platform::Machine& machine, layout::Cell cell, const std::string& key, int colour) {
    // The whole cap first: a longer key shown before leaves nothing behind.
    const layout::Area inside = layout::KeyCapInside(cell);
    DrawBox(machine, inside.left, inside.top, inside.right, inside.bottom, 0, true);
    Locate(machine, cell.row, cell.column);
    SetTextColour(machine, colour);
    // KeyCapName knows the arrows only as glyphs, so an arrow key has to be turned into its glyph
    // first.
    const std::string shown = ToArrowGlyph(key);
    const std::string name = KeyCapName(shown);
    // No name means the key shows as itself, printed at the text position and in the colour set
    // above.
    if (name.empty()) {
        PrintLine(machine, shown);
        return;
    }
    const layout::Point at = KeyCapNameAt(cell, name);
    ForEachSmallTextPixel(name, at.x, at.y, [&](int x, int y) { PutPixel(machine, x, y, colour); });
}

} // namespace kalo
