// The sound hardware behind the I/O ports: the Sound Blaster card, the 8237 DMA controller
// and the 1 MiB of conventional memory the controller reads from.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "platform/devices/sound_blaster.h"

namespace kalo::platform {

// Where the card's output goes when it runs on the machine's clock: a recording on the
// simulated machine.
class AudioSink {
public:
    virtual ~AudioSink() = default;
    // Samples as the card produces them: unsigned 8-bit, 128 silence, each lasting
    // periodMicros (the card's rate is 1,000,000 / periodMicros samples a second). The
    // samples follow each other without gaps from the moment the sink was set; stretches
    // without sound come as 128s.
    virtual void Samples(std::span<const uint8_t> samples, int periodMicros) = 0;
};

class SoundDevices {
public:
    static constexpr uint32_t kMemorySize = 1u << 20;
    using PortObserver = std::function<void(uint16_t port, uint8_t value)>;

    SoundDevices();
    ~SoundDevices();
    SoundDevices(const SoundDevices&) = delete;
    SoundDevices& operator=(const SoundDevices&) = delete;

    // The card's base port and DMA channel, as set on its board; A220 D1 unless changed.
    // Setting them powers the card on afresh. Backends set them once, before the game
    // runs, from the machine's BLASTER (JumpersFromBlaster), so the card sits where the
    // environment says it does.
    void SetCardJumpers(CardJumpers jumpers);
    CardJumpers Jumpers() const;

    // True for the ports of the DMA controller (0x00-0x0F, 0x81-0x87) and for the range a
    // Sound Blaster can be set to (0x200-0x2FF); a port of that range where the card is not
    // reads 0xFF, as an empty bus does.
    bool Handles(uint16_t port) const;
    void Out(uint16_t port, uint8_t value, int64_t nowMicros);
    uint8_t In(uint16_t port, int64_t nowMicros);

    // Conventional memory, by 20-bit linear address.
    void WriteMemory(uint32_t address, std::span<const uint8_t> bytes);
    void ReadMemory(uint32_t address, std::span<uint8_t> bytes) const;

    // Two ways to take the card's output. With a sink set (the simulated machine), the
    // card runs with the machine's clock: AdvanceTo plays up to nowMicros into the sink,
    // and every port access first plays up to its own time. Without one (the real
    // machine), the audio device's thread pulls what the card plays with Pull, in the
    // audio device's own time; AdvanceTo then does nothing. Set the sink before the
    // machine runs; its recording starts at the machine's time 0.
    void AdvanceTo(int64_t nowMicros);
    void SetSink(AudioSink* sink);
    // Fills out with the card's output resampled to rateHz, as floats in [-1, 1], silence
    // being 0. Safe to call from the audio device's thread while the game thread uses the
    // ports and memory. A transfer started before the call is heard from the call's first
    // samples on, so the delay is at most the one buffer the device is playing; each start,
    // end or cut of a sound is smoothed over about 2 ms so that it does not click. Gives
    // silence while a sink is set.
    void Pull(std::span<float> out, int rateHz);
    // Whether the card can give anything but silence as things stand (a transfer runs): an
    // audio device may rest while it does not. The one condition both kinds of rest use:
    // a host that looks (the page's) and PullForDevice's wait.
    bool Sounding() const;
    // The audio device's pull: as Pull, but the device's thread sleeps while nothing plays.
    // Once the output has been silent for restFrames and the card is not Sounding, the next
    // call first waits until a port write lets the card sound (the sound is then heard from
    // that call's first samples on, so a start waits for no buffer the device still plays),
    // or until the waits are stopped. Returns false when it did not pull (the waits
    // stopped): out is silence then.
    bool PullForDevice(std::span<float> out, int rateHz, std::size_t restFrames);
    // Ends the device's wait and lets none begin until allowed again (the device closes).
    void StopDeviceWaits(bool stopped);

    // How many writes (and reads) reached a port of Handles: the card's, the DMA
    // controller's, or the range the card could be set to.
    uint64_t CardPortWrites() const;
    uint64_t CardPortReads() const;
    // Sees every write of Handles, after the devices took it (the game thread's view).
    void ObserveWrites(PortObserver observer);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace kalo::platform
