// The players' keys and the controls file "system/controls.txt".
#pragma once

#include <array>
#include <string>

#include "platform/files.h"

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
// Writes "system/controls.txt" anew, whole or not at all.
void WriteControlsFile(const platform::FileSystem& files, const KeySlots& slots);

// Fills entries 1 and 2 of the four arrays from "system/controls.txt".
void LoadKeyBindings(KeyBindings& keys, const platform::FileSystem& files);

} // namespace kalo
