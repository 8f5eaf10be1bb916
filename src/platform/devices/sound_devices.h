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

    // Two ways to take the card's output. With a sink set (the simulated machine), the
    // card runs with the machine's clock: AdvanceTo plays up to nowMicros into the sink.
    // Without one (the real machine), the audio device's thread pulls what the card plays
    // with Pull, in the audio device's own time; AdvanceTo then does nothing.
    void AdvanceTo(int64_t nowMicros);
    void SetSink(AudioSink* sink);
    // Fills out with the card's output resampled to rateHz, as floats in [-1, 1], silence
    // being 0. Safe to call from the audio device's thread.
    void Pull(std::span<float> out, int rateHz);

    // How many writes reached a port of the card or of the DMA controller.
    uint64_t CardPortWrites() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace kalo::platform
