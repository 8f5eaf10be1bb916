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

// The sprite "vornix" of data/icon.txt.
Icon DrawIcon(const SourceTree& sources);

// Writes vornix.png and window_icon.cpp, the same pixels for the program to give its
// window, into the folder; throws SourceError on failure.
void WriteIcon(const Icon& icon, const std::filesystem::path& folder);

} // namespace kalo
