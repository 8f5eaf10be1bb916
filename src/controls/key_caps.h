// What the key caps of the controls screen show: a key that is a character of its own shows
// as that character, every other key by a short name in small letters.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "gfx/layout.h"
#include "platform/machine.h"

namespace kalo {

// The short name a cap shows for a key text as ReadKey gives it (an arrow key already as
// its glyph): "F1" to "F12", "INS", "DEL", "HOME", "END", "PGUP", "PGDN", "TAB", "BKSP",
// "SPC", "ENTER", "^A" to "^Z" for Ctrl and a letter, and "#" with the code in hexadecimal
// for any other key that prints as no sign of its own. Empty for a key that shows as
// itself: a letter, a digit, a sign, a letter of the code page or an arrow's glyph.
std::string KeyCapName(std::string_view key);

// The small letters the names are written in, three pixels wide (M, N, Q, W and # wider)
// and five high, one blank column apart; the data set's "small" lettering has the same.
inline constexpr int kSmallLetterHeight = 5;
// A letter's rows, top first, "#" for ink; empty for a letter the caps never show.
std::array<std::string_view, kSmallLetterHeight> SmallLetter(char letter);
// The width of a name in pixels, without a blank after its last letter.
int SmallTextWidth(std::string_view text);
// Calls ink (x, y) for every inked pixel of the text with its top-left corner at (x, y).
void ForEachSmallTextPixel(std::string_view text, int x, int y, const std::function<void(int, int)>& ink);

// Where in a cap its name goes: centred in the cap's black inside.
layout::Point KeyCapNameAt(layout::Cell cell, std::string_view name);

// Clears the slot's whole cap to black, then shows the key in the colour: printed in the
// slot's text cell when it shows as itself, otherwise by its name in the cap.
void ShowKeyCap(platform::Machine& machine, layout::Cell cell, const std::string& key, int colour);

} // namespace kalo
