// The adapter's 8x8 character set: our own glyphs.
#pragma once

#include <array>
#include <cstdint>

namespace kalo::platform {

// Eight rows of a character, top first; bit 7 is the leftmost pixel.
using Glyph = std::array<uint8_t, 8>;
const Glyph& FontGlyph(uint8_t character);

} // namespace kalo::platform
