// The display as the game uses it: modes, pixels, boxes, text, the colour registers,
// the palette file, fades, retrace waits, the clock of the day and Delay.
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

// Display modes. SetGraphicsMode changes nothing when the display already is in it.
void SetGraphicsMode(platform::Machine& machine);
void SetTextMode(platform::Machine& machine);

// Drawing on the 320x200 screen; points off the screen are not drawn.
void PutPixel(platform::Machine& machine, int x, int y, int colour);
// The colour index at (x, y), or -1 off the screen.
int16_t GetPixel(const platform::Machine& machine, int x, int y);
void DrawBox(platform::Machine& machine, int x1, int y1, int x2, int y2, int colour, bool filled);

// Text: on the graphics screen a 40x25 grid of 8x8 cells, on the text screen 80x25;
// rows and columns count from 1.
void Locate(platform::Machine& machine, int row, int column);
// On the graphics screen the colour index of the characters; on the text screen the
// foreground and background of the cells.
void SetTextColour(platform::Machine& machine, int colour);
void SetTextColour(platform::Machine& machine, int foreground, int background);
void PrintText(platform::Machine& machine, std::string_view text);
void PrintLine(platform::Machine& machine, std::string_view text);
// A number as the text screen prints one: a blank (or a minus sign), the digits, a blank.
std::string NumberText(long long value);

// The colour registers.
PaletteEntry ReadPaletteEntry(platform::Machine& machine, int index);
void WritePaletteEntry(platform::Machine& machine, int index, int red, int green, int blue);
void LoadPalette(platform::Machine& machine, const platform::FileSystem& files, std::string_view name);

// Fades: 64 steps to black or to the table, each a wait out of the retrace and one pass
// over the 256 entries (about 0.17 s a fade).
void FadeOut(platform::Machine& machine, PaletteTable& table);
void DimPalette(platform::Machine& machine, PaletteTable& table, int steps);
void FadeIn(platform::Machine& machine, const PaletteTable& table);

// Waits on the vertical retrace.
void WaitRetraceStart(platform::Machine& machine);
void WaitRetraceEnd(platform::Machine& machine);
void WaitFrame(platform::Machine& machine);

// Seconds since midnight, advancing in ticks of about 55 ms.
float TimeOfDay(platform::Machine& machine);
// Waits tenths / 10 seconds by the clock of the day (so shorter waits last to the next tick).
void Delay(platform::Machine& machine, float tenths);

} // namespace kalo
