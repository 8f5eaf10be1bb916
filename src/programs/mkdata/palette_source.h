// The palette source: the 256 colours of the game's palette file, and their names.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "programs/mkdata/script.h"

namespace kalo {

// One colour register: red, green and blue, 0-63 each.
struct Colour6 {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    bool operator==(const Colour6&) const = default;
};

struct PaletteSource {
    std::array<Colour6, 256> colours{};
    // A name stands for its first index; "name+k" for k entries further.
    std::map<std::string, int> names;

    // A colour index from a word: a number 0-255, a name, or name+k / name-k.
    int Resolve(const ScriptLine& where, const std::string& word) const;
    // The 768 bytes of "kalo!.pal": red, green, blue of entry 0, then entry 1, ...
    std::vector<uint8_t> FileBytes() const;
    // 0xRRGGBB with each 6-bit component spread to 8 bits.
    uint32_t Rgb8(int index) const;
    std::array<uint32_t, 256> Rgb8Table() const;
};

// A 6-bit register value as an 8-bit one: 0 stays 0, 63 becomes 255, the rest rounded.
uint8_t Spread6To8(uint8_t value);

// Reads "colour INDEX NAME R G B" and "ramp FIRST LAST NAME R G B R G B [R G B ...]" lines
// (a ramp runs evenly through its stops); every index must be given.
PaletteSource ParsePalette(const std::string& file, std::string_view text);

} // namespace kalo
