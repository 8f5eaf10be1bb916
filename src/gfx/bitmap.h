// Full-screen bitmaps from "bmp/".
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/files.h"
#include "platform/machine.h"

namespace kalo {

// The last picture loaded, row 0 at the top.
using RowBuffer = std::array<uint8_t, platform::kFrameBytes>;

// Shows "bmp/" + name on the whole screen at once, without fading. A missing file, or one
// of fewer than 2 bytes, ends the game with code 55 after "Error:" "File not found.".
void LoadBitmap(platform::Machine& machine, const platform::FileSystem& files, RowBuffer& rows, std::string_view name);
void CopyToScreen(platform::Machine& machine, const RowBuffer& source);

} // namespace kalo
