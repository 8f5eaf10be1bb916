// The colours: the colour registers, the palette file and the fades.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/files.h"
#include "platform/machine.h"

namespace kalo {

// The colours FadeIn brings the registers to: 256 entries of red, green, blue.
using PaletteTable = std::array<std::array<int16_t, 3>, 256>;

struct PaletteEntry {
    int16_t red = 0, green = 0, blue = 0;
};

// The colour registers.
PaletteEntry ReadPaletteEntry(platform::Machine& machine, int index);
void WritePaletteEntry(platform::Machine& machine, int index, int red, int green, int blue);
void LoadPalette(platform::Machine& machine, const platform::FileSystem& files, std::string_view name);

// Fades: 64 steps to black or to the table, each a wait out of the retrace and one pass
// over the 256 entries (about 0.17 s a fade).
void FadeOut(platform::Machine& machine, PaletteTable& table);
void DimPalette(platform::Machine& machine, PaletteTable& table, int steps);
void FadeIn(platform::Machine& machine, const PaletteTable& table);

} // namespace kalo
