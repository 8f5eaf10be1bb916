// The display as the game uses it: modes, pixels, boxes and text. The colours are in
// gfx/palette.h, the waits in gfx/timing.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/machine.h"

namespace kalo {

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

} // namespace kalo
