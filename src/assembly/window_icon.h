// The program's icon for its window, drawn by mkdata from data/icon.txt at build time.
#pragma once

#include <cstdint>
#include <span>

namespace kalo {

struct ProgramIcon {
    int width = 0;
    int height = 0;
    std::span<const uint32_t> pixels; // 0xAARRGGBB, top row first
};

ProgramIcon WindowIcon();

} // namespace kalo
