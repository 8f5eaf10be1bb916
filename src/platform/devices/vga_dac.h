// The VGA colour registers (DAC) behind ports 0x3C6-0x3C9.
#pragma once

#include <array>
#include <cstdint>

namespace kalo::platform {

struct Rgb6 {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb6&) const = default;
};

class VgaDac {
public:
    static constexpr uint16_t kPixelMask = 0x3C6;
    static constexpr uint16_t kReadIndex = 0x3C7;
    static constexpr uint16_t kWriteIndex = 0x3C8;
    static constexpr uint16_t kData = 0x3C9;

    VgaDac();

    // Writing an index resets the red-green-blue position; each data access steps red,
    // green, blue, then the index (wrapping 255 -> 0); only 6 bits of a component stay.
    void Out(uint16_t port, uint8_t value);
    uint8_t In(uint16_t port);

    // The registers as scan-out sees them.
    const std::array<Rgb6, 256>& Registers() const { return registers_; }
    uint8_t PixelMask() const { return pixelMask_; }
    // The adapter's colours on entering graphics mode.
    void LoadDefaults();
    void Set(int index, Rgb6 colour) { registers_[index & 0xFF] = colour; }

private:
    std::array<Rgb6, 256> registers_{};
    uint8_t pixelMask_ = 0xFF;
    uint8_t readIndex_ = 0;
    uint8_t writeIndex_ = 0;
    int readComponent_ = 0;
    int writeComponent_ = 0;
};

} // namespace kalo::platform
