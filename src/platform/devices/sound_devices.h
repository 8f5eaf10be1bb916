// The sound hardware behind the I/O ports: the Sound Blaster card, the 8237 DMA controller
// and the 1 MiB of conventional memory the controller reads from.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace kalo::platform {

// Where the card's output goes: the audio device, or a recording on the simulated machine.
class AudioSink {
public:
    virtual ~AudioSink() = default;
    // Samples as the card produces them: unsigned 8-bit, 128 silence, at rateHz.
    virtual void Samples(std::span<const uint8_t> samples, int rateHz) = 0;
};

class SoundDevices {
public:
    static constexpr uint32_t kMemorySize = 1u << 20;

    SoundDevices();
    ~SoundDevices();
    SoundDevices(const SoundDevices&) = delete;
    SoundDevices& operator=(const SoundDevices&) = delete;

    // True for the ports of the DMA controller and of the card.
    bool Handles(uint16_t port) const;
    void Out(uint16_t port, uint8_t value, int64_t nowMicros);
    uint8_t In(uint16_t port, int64_t nowMicros);

    // Conventional memory, by 20-bit linear address.
    void WriteMemory(uint32_t address, std::span<const uint8_t> bytes);
    void ReadMemory(uint32_t address, std::span<uint8_t> bytes) const;

    // Runs the card up to nowMicros, handing what it plays to the sink.
    void AdvanceTo(int64_t nowMicros);
    void SetSink(AudioSink* sink);

    // How many writes reached a port of the card or of the DMA controller.
    uint64_t CardPortWrites() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace kalo::platform
