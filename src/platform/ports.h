// The I/O ports of the machine's display adapter, as the game addresses them with
// Machine::In and Machine::Out. (The sound card's ports are the driver's own: they follow
// the card's base, which BLASTER gives.)
#pragma once

#include <cstdint>

namespace kalo::platform {

// The colour registers (the VGA DAC): the pixel mask ANDed with every pixel at scan-out, the
// index the next read or write starts at, and the data port that steps red, green, blue.
inline constexpr uint16_t kPixelMaskPort = 0x3C6;
inline constexpr uint16_t kDacReadIndexPort = 0x3C7;
inline constexpr uint16_t kDacWriteIndexPort = 0x3C8;
inline constexpr uint16_t kDacDataPort = 0x3C9;
// The input status register: bit 3 is set during the vertical retrace.
inline constexpr uint16_t kInputStatusPort = 0x3DA;

} // namespace kalo::platform
