// Writing pictures for people to look at: PNG (true colour) and 8-bit BMP files.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kalo {

// A PNG of width x height pixels given as 0xRRGGBB, top row first.
std::vector<uint8_t> EncodePng(int width, int height, std::span<const uint32_t> pixels);
// The same with an alpha channel: pixels given as 0xAARRGGBB.
std::vector<uint8_t> EncodePngWithAlpha(int width, int height, std::span<const uint32_t> pixels);

// An uncompressed 8-bit BMP with a 256-entry colour table (0xRRGGBB) and the pixels as
// colour indices, top row first (stored bottom row first, as the format wants). For
// 320x200 this is the 65,078-byte layout the game's bitmaps have.
std::vector<uint8_t> EncodeBmp8(int width, int height, std::span<const uint8_t> indices,
                                const std::array<uint32_t, 256>& colours);

// Writes bytes to a file in one piece; false when it could not.
bool WriteFileBytes(const std::string& path, std::span<const uint8_t> bytes);

} // namespace kalo
