// The VGA colour registers.
#include "platform/devices/vga_dac.h"

namespace kalo::platform {

namespace {
// Turns single-byte port accesses into a table of 256 colours with three components each. Reads
// and writes keep separate index and component positions, so reading colours back between two data
// writes does not disturb the write sequence. Both wrap the component at 3, because the shared
// lookup takes anything but 0 or 1 as blue.
uint8_t& Component(Rgb6& c, int which) { return which == 0 ? c.r : which == 1 ? c.g : c.b; }
} // namespace

VgaDac::VgaDac() { LoadDefaults(); }

// Leaves the read and write positions alone, so a half-written colour continues where it stood.
void VgaDac::LoadDefaults() {
    // The sixteen text colours, a grey ramp, then a colour wheel: the shape of the
    // adapter's default table (the game never shows it: it loads its palette first).
    static constexpr uint8_t kEga[16][3] = {
        {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
        {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63}, {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
    for (int i = 0; i < 16; ++i) registers_[i] = {kEga[i][0], kEga[i][1], kEga[i][2]};
    for (int i = 16; i < 32; ++i) {
        auto v = static_cast<uint8_t>((i - 16) * 63 / 15);
        registers_[i] = {v, v, v};
    }
    for (int i = 32; i < 256; ++i) {
        // Each run of 24 entries fades between two primaries: entry 32 is {63, 0, 0}, entry 55 is
        // {0, 63, 0}, and entry 56 repeats that green to start the next run.
        int h = (i - 32) % 24;
        auto up = static_cast<uint8_t>(h * 63 / 23);
        auto down = static_cast<uint8_t>(63 - up);
        switch ((i - 32) / 24 % 3) {
        case 0: registers_[i] = {down, up, 0}; break;
        case 1: registers_[i] = {0, down, up}; break;
        default: registers_[i] = {up, 0, down}; break;
        }
    }
    pixelMask_ = 0xFF;
}

void VgaDac::Out(uint16_t port, uint8_t value) {
    switch (port) {
    case kPixelMask: pixelMask_ = value; break;
    case kReadIndex:
        readIndex_ = value;
        readComponent_ = 0;
        break;
    case kWriteIndex:
        writeIndex_ = value;
        writeComponent_ = 0;
        break;
    case kData:
        // Takes effect at once, so Registers() shows a mix of old and new components until the
        // third byte.
        Component(registers_[writeIndex_], writeComponent_) = value & 0x3F;
        if (++writeComponent_ == 3) {
            writeComponent_ = 0;
            ++writeIndex_;
        }
        break;
    default: break;
    }
}

uint8_t VgaDac::In(uint16_t port) {
    switch (port) {
    case kPixelMask: return pixelMask_;
    case kData: {
        uint8_t v = Component(registers_[readIndex_], readComponent_);
        if (++readComponent_ == 3) {
            readComponent_ = 0;
            ++readIndex_;
        }
        return v;
    }
    // The two index ports also land here, so neither position can be read back.
    default: return 0xFF;
    }
}

} // namespace kalo::platform
