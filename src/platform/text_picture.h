// The 80x25 text screen as the adapter shows it: 640x400 pixels, each cell eight pixels
// wide and sixteen tall (the 8x8 character set with every row shown twice), in the text
// mode's sixteen colours. The window shows it when no terminal does; kalo-sim writes it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/text_screen.h"

namespace kalo::platform {

inline constexpr int kTextCellWidth = 8;
inline constexpr int kTextCellHeight = 16;
inline constexpr int kTextPictureWidth = TextScreen::kColumns * kTextCellWidth;
inline constexpr int kTextPictureHeight = TextScreen::kRows * kTextCellHeight;

// The text mode's colours 0 to 15 as 0xRRGGBB: black, blue, green, cyan, red, magenta,
// brown, light grey, then the same eight bright.
const std::array<uint32_t, 16>& TextColours();

// Draws the screen into out (kTextPictureWidth x kTextPictureHeight, 0xRRGGBB, top row
// first). A cell's foreground and background take the low four bits of their colours.
void DrawTextPicture(const TextScreen& screen, std::span<uint32_t> out);
std::vector<uint32_t> TextPicture(const TextScreen& screen);

} // namespace kalo::platform
