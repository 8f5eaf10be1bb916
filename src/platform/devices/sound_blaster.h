// The Sound Blaster card's DSP and mixer behind its sixteen ports, playing 8-bit
// single-cycle DMA transfers one sample per tick of its DAC clock.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string_view>

#include "platform/devices/dma8237.h"

namespace kalo::platform {

// Where the card is set on its board: base port and 8-bit DMA channel.
struct CardJumpers {
    uint16_t basePort = 0x220;
    int dmaChannel = 1;
    bool operator==(const CardJumpers&) const = default;
};

// The card set where a BLASTER text says, read as the driver reads it (ReadBlasterText):
// a base port of the board's jumper settings (0x210-0x280 in steps of 0x10) and a DMA
// channel 0-3. A setting the board does not have keeps the factory setting, A220 D1.
CardJumpers JumpersFromBlaster(std::optional<std::string_view> blaster);

class SoundBlaster {
public:
    // Port offsets from the base port.
    static constexpr uint16_t kMixerIndex = 0x4;
    static constexpr uint16_t kMixerData = 0x5;
    static constexpr uint16_t kDspReset = 0x6;
    static constexpr uint16_t kDspReadData = 0xA;
    static constexpr uint16_t kDspWrite = 0xC;
    static constexpr uint16_t kDspReadStatus = 0xE;
    static constexpr uint8_t kMasterVolume = 0x22;
    // The DSP's time constant after a reset: 211, 22,222 samples a second.
    static constexpr uint8_t kResetTimeConstant = 211;

    explicit SoundBlaster(CardJumpers jumpers = {});

    const CardJumpers& Jumpers() const { return jumpers_; }
    bool Handles(uint16_t port) const { return port >= jumpers_.basePort && port < jumpers_.basePort + 16; }
    void Out(uint16_t port, uint8_t value);
    uint8_t In(uint16_t port);

    // One tick of the DAC clock: while a transfer runs, the DSP takes the next byte from
    // its DMA channel (it waits, silent, while the channel is masked). Returns the sample
    // heard: 128 when nothing plays or the speaker is off, else the byte at the master
    // volume.
    uint8_t Tick(Dma8237& dma, std::span<const uint8_t> memory);
    // Ticks that are known to be silent (no transfer, or its channel masked).
    void SilentTicks();
    // Whether Tick can give anything but silence with the DMA controller as it is.
    bool Sounding(const Dma8237& dma) const { return remaining_ > 0 && dma.Ready(jumpers_.dmaChannel); }

    // Length of one sample in microseconds: 256 - time constant.
    int PeriodMicros() const { return 256 - timeConstant_; }
    // Bytes the running transfer still wants (0 when none runs).
    int32_t Remaining() const { return remaining_; }
    bool SpeakerOn() const { return speakerOn_; }
    uint8_t MixerRegister(uint8_t index) const { return mixer_[index]; }
    // Changes whenever the sound breaks off: a transfer starts, ends, stalls or resumes,
    // the speaker or the volume changes, the DSP is reset. The audio device's resampler
    // smooths the step there.
    uint64_t Generation() const { return generation_; }

private:
    void Reset();
    void ResetMixer();
    void Command(uint8_t byte);
    void Execute();
    uint8_t Volume(uint8_t sample) const;

    CardJumpers jumpers_;
    // DSP.
    bool resetHeld_ = false;
    bool busy_ = false;
    std::deque<uint8_t> readBuffer_;
    uint8_t lastRead_ = 0xFF;
    uint8_t command_ = 0;
    std::array<uint8_t, 3> args_{};
    int argsWanted_ = -1; // -1: waiting for a command byte
    int argsHave_ = 0;
    uint8_t timeConstant_ = kResetTimeConstant;
    int32_t remaining_ = 0;
    bool speakerOn_ = false;
    bool lastDelivered_ = false;
    uint64_t generation_ = 0;
    // Mixer.
    uint8_t mixerIndex_ = 0;
    std::array<uint8_t, 256> mixer_{};
};

} // namespace kalo::platform
