// The sound hardware. (Placeholder wiring: memory only; the card and DMA come with sound.)
#include "platform/devices/sound_devices.h"

#include <algorithm>
#include <vector>

namespace kalo::platform {

struct SoundDevices::Impl {
    std::vector<uint8_t> memory = std::vector<uint8_t>(kMemorySize, 0);
    AudioSink* sink = nullptr;
    uint64_t cardWrites = 0;
};

SoundDevices::SoundDevices() : impl_(std::make_unique<Impl>()) {}
SoundDevices::~SoundDevices() = default;

bool SoundDevices::Handles(uint16_t port) const {
    return port <= 0x0F || (port >= 0x81 && port <= 0x87) || (port >= 0x200 && port <= 0x2FF);
}

void SoundDevices::Out(uint16_t, uint8_t, int64_t) { ++impl_->cardWrites; }
uint8_t SoundDevices::In(uint16_t, int64_t) { return 0xFF; }

void SoundDevices::WriteMemory(uint32_t address, std::span<const uint8_t> bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i)
        impl_->memory[(address + i) & (kMemorySize - 1)] = bytes[i];
}

void SoundDevices::ReadMemory(uint32_t address, std::span<uint8_t> bytes) const {
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = impl_->memory[(address + i) & (kMemorySize - 1)];
}

void SoundDevices::AdvanceTo(int64_t) {}
void SoundDevices::Pull(std::span<float> out, int) { std::fill(out.begin(), out.end(), 0.0f); }
void SoundDevices::SetSink(AudioSink* sink) { impl_->sink = sink; }
uint64_t SoundDevices::CardPortWrites() const { return impl_->cardWrites; }

} // namespace kalo::platform
