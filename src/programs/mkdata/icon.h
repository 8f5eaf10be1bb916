// The program's icon: drawn from data/icon.txt in the palette's colours, written as the
// PNG the desktop shows and as the pixels the game's window shows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "programs/mkdata/source_tree.h"

namespace kalo {

struct Icon {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels; // 0xAARRGGBB, top row first; clear art is transparent
};

// The sizes the desktop's icon comes in (hicolor/SIZExSIZE/apps/vornix.png).
inline constexpr int kIconSizes[] = {48, 64, 96, 128, 192, 256};

// The sprite "vornix" of data/icon.txt.
Icon DrawIcon(const SourceTree& sources);

// The icon in a square of size x size pixels: scaled by the largest whole factor that fits
// (each pixel a block of pixels, so the art stays sharp) and centred, clear around it.
Icon ScaledIcon(const Icon& icon, int size);

// Writes hicolor/SIZExSIZE/apps/vornix.png for every size of kIconSizes and
// window_icon.cpp, the drawn pixels for the program to give its window, into the folder;
// throws SourceError on failure.
void WriteIcon(const Icon& icon, const std::filesystem::path& folder);

} // namespace kalo
