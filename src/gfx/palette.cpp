// The colours: the colour registers, the palette file and the fades.
#include "gfx/palette.h"

#include <string>

#include "gfx/timing.h"
#include "platform/game_error.h"

namespace kalo {

using platform::Machine;

PaletteEntry ReadPaletteEntry(Machine& machine, int index) {
    machine.Out(platform::kPixelMaskPort, 0xFF);
    machine.Out(platform::kDacReadIndexPort, static_cast<uint8_t>(index));
    PaletteEntry e;
    e.red = machine.In(platform::kDacDataPort);
    e.green = machine.In(platform::kDacDataPort);
    e.blue = machine.In(platform::kDacDataPort);
    return e;
}

void WritePaletteEntry(Machine& machine, int index, int red, int green, int blue) {
    machine.Out(platform::kPixelMaskPort, 0xFF);
    machine.Out(platform::kDacWriteIndexPort, static_cast<uint8_t>(index));
    machine.Out(platform::kDacDataPort, static_cast<uint8_t>(red));
    machine.Out(platform::kDacDataPort, static_cast<uint8_t>(green));
    machine.Out(platform::kDacDataPort, static_cast<uint8_t>(blue));
}

void LoadPalette(Machine& machine, const platform::FileSystem& files, std::string_view name) {
    const std::string path = "system/" + std::string(name);
    platform::RawFile file = files.OpenRaw(path);
    // Without its palette the game would run black from start to end: the file is as
    // required as the settings files. A short one still loads what it holds.
    if (!files.Exists(path)) throw GameError{53, files.Missing(path)};
    std::array<uint8_t, 768> bytes{};
    file.Read(1, bytes);
    for (int i = 0; i < 256; ++i) {
        machine.Out(platform::kDacWriteIndexPort, static_cast<uint8_t>(i));
        for (int c = 0; c < 3; ++c) machine.Out(platform::kDacDataPort, bytes[static_cast<std::size_t>(i * 3 + c)]);
    }
}

namespace {

void SaveRegisters(Machine& machine, PaletteTable& table) {
    for (int i = 0; i < 256; ++i) {
        PaletteEntry e = ReadPaletteEntry(machine, i);
        table[static_cast<std::size_t>(i)] = {e.red, e.green, e.blue};
    }
}

// One step of a fade: out of a retrace in progress, then one pass over the 256 entries,
// whose port accesses take the rest of the step (about 2.6 ms).
void DarkenStep(Machine& machine) {
    WaitRetraceEnd(machine);
    for (int i = 0; i < 256; ++i) {
        PaletteEntry e = ReadPaletteEntry(machine, i);
        auto lower = [](int16_t v) { return v > 0 ? v - 1 : v; };
        WritePaletteEntry(machine, i, lower(e.red), lower(e.green), lower(e.blue));
    }
}

} // namespace

void FadeOut(Machine& machine, PaletteTable& table) { DimPalette(machine, table, 64); }

void DimPalette(Machine& machine, PaletteTable& table, int steps) {
    SaveRegisters(machine, table);
    for (int s = 0; s < steps; ++s) DarkenStep(machine);
}

void FadeIn(Machine& machine, const PaletteTable& table) {
    for (int s = 0; s < 64; ++s) {
        WaitRetraceEnd(machine);
        for (int i = 0; i < 256; ++i) {
            PaletteEntry e = ReadPaletteEntry(machine, i);
            const auto& target = table[static_cast<std::size_t>(i)];
            auto raise = [](int16_t v, int16_t t) { return v < t ? v + 1 : v; };
            WritePaletteEntry(machine, i, raise(e.red, target[0]), raise(e.green, target[1]), raise(e.blue, target[2]));
        }
    }
}

} // namespace kalo
