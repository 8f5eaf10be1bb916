// The players' keys and the controls file "system/controls.txt".
#pragma once

#include <array>
#include <string>

#include "platform/files.h"
#include "platform/machine.h"
#include "platform/pad_keys.h"

namespace kalo {

// Four key texts per player, as ReadKey gives them; index 1 is player 1, 2 player 2,
// index 0 is never used.
struct KeyBindings {
    std::array<std::string, 3> up;
    std::array<std::string, 3> down;
    std::array<std::string, 3> left;
    std::array<std::string, 3> right;
};

// The one-character forms of the arrow keys (code-page arrows).
inline constexpr char kGlyphUp = 24;
inline constexpr char kGlyphDown = 25;
inline constexpr char kGlyphLeft = 17;
inline constexpr char kGlyphRight = 16;

// An arrow key as its glyph; any other key unchanged.
std::string ToArrowGlyph(const std::string& key);
// A glyph as its arrow key; any other text unchanged.
std::string FromArrowGlyph(const std::string& text);

// The controls file's eight keys in file order: player 1 up, down, left, right, then
// player 2's; arrow keys as their glyphs.
using KeySlots = std::array<std::string, 8>;
// Writes "system/controls.txt" anew, whole or not at all: one line per slot, each ending
// in CR LF, in the form StoredKeyLine gives.
void WriteControlsFile(const platform::FileSystem& files, const KeySlots& slots);

// How one key is written on its line of the controls file. A key that the plain reading
// rule gives back unchanged is written as it is: an arrow key (as its glyph), an arrow
// glyph, one printable character other than a comma or a double quote, or nothing. Every
// other key is written quoted: a double quote; the key's bytes, where a printable
// character other than a comma, double quote or backslash stands for itself and every
// other byte (blanks and control characters too) is written \xHH with two hex digits; a
// closing double quote. Enter is "\x0D", the space bar "\x20", the comma "\x2C", a double
// quote "\x22", F1 "\x00;".
std::string StoredKeyLine(const std::string& key);
// The key text one item of the controls file holds, before arrow glyphs become arrow keys.
// An item that is a whole quoted form (a double quote; characters, with \xHH for the byte
// of hex value HH and any other character for itself; a closing double quote; at most
// blanks after it) gives the text between the quotes. Any other item is the key text
// itself, so files in the plain layout read as they always have.
std::string KeyFromStoredItem(const std::string& item);

// Fills entries 1 and 2 of the four arrays from "system/controls.txt".
void LoadKeyBindings(KeyBindings& keys, const platform::FileSystem& files);

// The keys each player's game controller gives: that player's own four keys, as they are,
// but none a keyboard does not give (that direction gives no key).
platform::PadKeyMap PadKeysOf(const KeyBindings& keys);
// The players' keys from the controls file; their controllers give the same keys.
void LoadKeyBindings(KeyBindings& keys, platform::Machine& machine, const platform::FileSystem& files);

} // namespace kalo
