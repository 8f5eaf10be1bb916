// The 8237 DMA controller's four 8-bit channels, as the sound card uses them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace kalo::platform {

class Dma8237 {
public:
    // Page register port of each channel.
    static constexpr std::array<uint16_t, 4> kPagePorts = {0x87, 0x83, 0x81, 0x82};

    Dma8237() { MasterClear(); }

    // Ports 0x00-0x0F and the page registers 0x81-0x87.
    static bool Handles(uint16_t port) { return port <= 0x0F || (port >= 0x81 && port <= 0x87); }
    void Out(uint16_t port, uint8_t value);
    uint8_t In(uint16_t port);

    // A device's request for one byte on the channel: the byte at the current address of
    // the channel's page, or nothing while the channel is masked. The address steps within
    // its 64 KiB page (the page never carries); at terminal count the channel reloads
    // (auto-initialisation) or masks itself.
    std::optional<uint8_t> Request(int channel, std::span<const uint8_t> memory);
    // Whether a request on the channel would be served.
    bool Ready(int channel) const { return channel >= 0 && channel < 4 && !channels_[channel].masked; }

    struct Channel {
        uint16_t baseAddress = 0, address = 0;
        uint16_t baseCount = 0, count = 0;
        uint8_t page = 0;
        uint8_t mode = 0;
        bool masked = true;
    };
    const Channel& State(int channel) const { return channels_[channel & 3]; }

private:
    void MasterClear();
    // The flip-flop chooses the low byte, then the high byte, of a 16-bit register.
    bool FlipFlop();

    std::array<Channel, 4> channels_{};
    bool highByte_ = false;
    uint8_t status_ = 0; // bits 0-3: terminal count reached since the last status read
    std::array<uint8_t, 3> unusedPages_{};
};

} // namespace kalo::platform
