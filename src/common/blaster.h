// The BLASTER text as DOS sound software reads it, and the base ports a Sound Blaster's
// jumpers offer. The driver and the emulated card both read it by this one rule.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kalo::platform {

struct BlasterSettings {
    int16_t basePort = 0x220;
    int16_t irqLine = 5;
    int16_t dmaChannel = 1;
};

// Unset or empty gives A220 I5 D1. Otherwise: the three characters after the first "A"
// (the base port), the one after the first "I" (interrupt line) and the one after the
// first "D" (DMA channel), each read as hexadecimal up to the first other character (no
// digits give 0). Letters match case-sensitively; a letter that is missing has its
// characters taken from the start of the text.
BlasterSettings ReadBlasterText(std::optional<std::string_view> blaster);

// The card's jumper settings for its base port: 0x210 to 0x280 in steps of 0x10.
constexpr bool IsCardBasePort(int port) { return port >= 0x210 && port <= 0x280 && port % 0x10 == 0; }
// The 8237's 8-bit channels.
constexpr bool IsCardDmaChannel(int channel) { return channel >= 0 && channel <= 3; }

} // namespace kalo::platform
