// The 8237 DMA controller.
#include "platform/devices/dma8237.h"

namespace kalo::platform {

namespace {

constexpr uint8_t kModeAutoInit = 0x10;
constexpr uint8_t kModeDecrement = 0x20;

int PageChannel(uint16_t port) {
    for (int c = 0; c < 4; ++c)
        if (Dma8237::kPagePorts[c] == port) return c;
    return -1;
}

// Replaces one half of the register and keeps the other: 0x1234 with a high byte of 0xAB becomes
// 0xAB34.
void SetByte(uint16_t& reg, bool high, uint8_t value) {
    reg = high ? static_cast<uint16_t>((reg & 0x00FF) | (value << 8)) : static_cast<uint16_t>((reg & 0xFF00) | value);
}

} // namespace

// Addresses, counts, pages and modes keep their values; a channel must be unmasked again before
// use.
void Dma8237::MasterClear() {
    for (Channel& c : channels_) c.masked = true;
    highByte_ = false;
    status_ = 0;
}

// Returns which half the present access is for, then switches to the other. The one flag is shared
// by the four channels and by reads and writes, so a lone byte access puts the next one on the
// wrong half until port 0x0C or a master clear resets it.
bool Dma8237::FlipFlop() {
    const bool high = highByte_;
    highByte_ = !highByte_;
    return high;
}

void Dma8237::Out(uint16_t port, uint8_t value) {
    if (port >= 0x80) {
        const int c = PageChannel(port);
        if (c >= 0) {
            channels_[c].page = value;
        } else if (port >= 0x84 && port <= 0x86) {
            unusedPages_[port - 0x84] = value;
        }
        return;
    }
    if (port < 0x08) {
        // The port's upper bits choose the channel and bit 0 chooses address or count: port 0x03
        // is the count of channel 1.
        Channel& c = channels_[port >> 1];
        const bool high = FlipFlop();
        if ((port & 1) == 0) {
            SetByte(c.baseAddress, high, value);
            // The current register is reloaded with each byte written, while the base copy is kept
            // for auto-init.
            c.address = c.baseAddress;
        } else {
            SetByte(c.baseCount, high, value);
            c.count = c.baseCount;
        }
        return;
    }
    switch (port) {
    // Bits 0 and 1 pick the channel, bit 2 its mask: 0x05 masks channel 1, 0x01 unmasks it.
    case 0x0A: channels_[value & 3].masked = (value & 0x04) != 0; break;
    case 0x0B: channels_[value & 3].mode = value; break;
    case 0x0C: highByte_ = false; break;
    case 0x0D: MasterClear(); break;
    case 0x0E:
        for (Channel& c : channels_) c.masked = false;
        break;
    case 0x0F:
        for (int i = 0; i < 4; ++i) channels_[i].masked = (value >> i) & 1;
        break;
    default: break; // 0x08 command and 0x09 request: nothing this machine needs
    }
}

uint8_t Dma8237::In(uint16_t port) {
    if (port >= 0x80) {
        const int c = PageChannel(port);
        if (c >= 0) return channels_[c].page;
        if (port >= 0x84 && port <= 0x86) return unusedPages_[port - 0x84];
        return 0xFF;
    }
    if (port < 0x08) {
        const Channel& c = channels_[port >> 1];
        const uint16_t reg = (port & 1) == 0 ? c.address : c.count;
        return static_cast<uint8_t>(FlipFlop() ? reg >> 8 : reg & 0xFF);
    }
    if (port == 0x08) {
        const uint8_t status = status_;
        // Reading the status clears the end-of-count bits, so each is reported once.
        status_ = 0;
        return status;
    }
    return 0xFF;
}

std::optional<uint8_t> Dma8237::Request(int channel, std::span<const uint8_t> memory) {
    if (!Ready(channel) || memory.empty()) return std::nullopt;
    Channel& c = channels_[channel];
    // The page is not carried into: the 16-bit address wraps from 0xFFFF to 0 within the same
    // page.
    const uint32_t linear = (uint32_t{c.page} << 16) | c.address;
    const uint8_t byte = memory[linear % memory.size()];
    c.address = static_cast<uint16_t>((c.mode & kModeDecrement) ? c.address - 1 : c.address + 1);
    // The test uses the count before it is decremented, so a programmed count of 3 moves four
    // bytes, and the end is flagged on the last of them.
    if (c.count-- == 0) {
        status_ |= static_cast<uint8_t>(1u << channel);
        if (c.mode & kModeAutoInit) {
            c.address = c.baseAddress;
            c.count = c.baseCount;
        } else {
            c.masked = true;
        }
    }
    return byte;
}

} // namespace kalo::platform
