// The Sound Blaster card: DSP reset, commands and status, the mixer's master volume.
#include "platform/devices/sound_blaster.h"

#include "common/blaster.h"

namespace kalo::platform {

namespace {

// How many argument bytes each DSP command takes, so that a command the card does not
// act on still swallows its arguments instead of reading them as commands.
int ArgumentCount(uint8_t command) {
    if (command >= 0xB0 && command <= 0xCF) return 3; // 16-bit era transfers
    switch (command) {
    case 0x10:
    case 0x38:
    case 0x40:
    case 0xE0:
    case 0xE2:
    case 0xE4: return 1;
    case 0x14:
    case 0x16:
    case 0x17:
    case 0x24:
    case 0x41:
    case 0x42:
    case 0x48:
    case 0x74:
    case 0x75:
    case 0x76:
    case 0x77:
    case 0x80: return 2;
    default: return 0;
    }
}

} // namespace

CardJumpers JumpersFromBlaster(std::optional<std::string_view> blaster) {
    // Read as the driver reads it, so that wherever the driver looks for the card, it is.
    const BlasterSettings settings = ReadBlasterText(blaster);
    CardJumpers jumpers;
    if (IsCardBasePort(settings.basePort)) jumpers.basePort = static_cast<uint16_t>(settings.basePort);
    if (IsCardDmaChannel(settings.dmaChannel)) jumpers.dmaChannel = settings.dmaChannel;
    return jumpers;
}

SoundBlaster::SoundBlaster(CardJumpers jumpers) : jumpers_(jumpers) {
    ResetMixer();
    Reset();
}

void SoundBlaster::Reset() {
    readBuffer_.clear();
    busy_ = false;
    argsWanted_ = -1;
    argsHave_ = 0;
    timeConstant_ = kResetTimeConstant;
    if (remaining_ > 0 || speakerOn_) ++generation_;
    remaining_ = 0;
    speakerOn_ = false;
}

// The mixer chip's settings after power-on or a write to its register 0: a middle
// master volume, 9 of 15 on both sides.
void SoundBlaster::ResetMixer() {
    mixer_.fill(0);
    mixer_[kMasterVolume] = 0x99;
    ++generation_;
}

void SoundBlaster::Out(uint16_t port, uint8_t value) {
    switch (port - jumpers_.basePort) {
    case kMixerIndex: mixerIndex_ = value; break;
    case kMixerData:
        if (mixerIndex_ == 0x00) {
            ResetMixer();
        } else {
            if (mixerIndex_ == kMasterVolume && mixer_[kMasterVolume] != value) ++generation_;
            mixer_[mixerIndex_] = value;
        }
        break;
    case kDspReset:
        // The DSP is held in reset while bit 0 is set; it comes out of it, and says so
        // with 0xAA, on the falling edge.
        if (value & 1) {
            if (!resetHeld_) Reset();
            resetHeld_ = true;
        } else if (resetHeld_) {
            resetHeld_ = false;
            Reset();
            readBuffer_.push_back(0xAA);
        }
        break;
    case kDspWrite:
        // A byte written while the DSP is busy or held in reset is lost, as on the card.
        if (resetHeld_ || busy_) break;
        busy_ = true;
        Command(value);
        break;
    default: break;
    }
}

uint8_t SoundBlaster::In(uint16_t port) {
    switch (port - jumpers_.basePort) {
    case kMixerIndex: return mixerIndex_;
    case kMixerData: return mixer_[mixerIndex_];
    case kDspReadData:
        if (!readBuffer_.empty()) {
            lastRead_ = readBuffer_.front();
            readBuffer_.pop_front();
        }
        return lastRead_;
    case kDspWrite: {
        // Bit 7 set: not ready for a byte. The DSP takes a moment over each byte, so
        // the first status read after a write finds it busy.
        const bool busy = resetHeld_ || busy_;
        busy_ = false;
        return busy ? 0xFF : 0x7F;
    }
    case kDspReadStatus: return readBuffer_.empty() ? 0x7F : 0xFF;
    default: return 0xFF;
    }
}

void SoundBlaster::Command(uint8_t byte) {
    if (argsWanted_ < 0) {
        command_ = byte;
        argsWanted_ = ArgumentCount(byte);
        argsHave_ = 0;
    } else {
        args_[static_cast<std::size_t>(argsHave_++)] = byte;
    }
    if (argsHave_ == argsWanted_) {
        Execute();
        argsWanted_ = -1;
    }
}

void SoundBlaster::Execute() {
    switch (command_) {
    case 0x40: timeConstant_ = args_[0]; break;
    case 0x14:
        // 8-bit single-cycle output of length + 1 bytes; it replaces a running one.
        remaining_ = (args_[0] | (args_[1] << 8)) + 1;
        ++generation_;
        break;
    case 0xD1:
        if (!speakerOn_) ++generation_;
        speakerOn_ = true;
        break;
    case 0xD3:
        if (speakerOn_) ++generation_;
        speakerOn_ = false;
        break;
    default: break; // accepted and ignored
    }
}

uint8_t SoundBlaster::Volume(uint8_t sample) const {
    const int sides = (mixer_[kMasterVolume] >> 4) + (mixer_[kMasterVolume] & 0x0F); // 0..30
    const int d = (sample - 128) * sides;
    const int scaled = d >= 0 ? (d + 15) / 30 : -((-d + 15) / 30);
    return static_cast<uint8_t>(128 + scaled);
}

uint8_t SoundBlaster::Tick(Dma8237& dma, std::span<const uint8_t> memory) {
    bool delivered = false;
    uint8_t sample = 128;
    if (remaining_ > 0) {
        if (auto byte = dma.Request(jumpers_.dmaChannel, memory)) {
            sample = *byte;
            delivered = true;
            --remaining_;
        }
    }
    if (delivered != lastDelivered_) {
        lastDelivered_ = delivered;
        ++generation_;
    }
    if (!delivered || !speakerOn_) return 128;
    return Volume(sample);
}

void SoundBlaster::SilentTicks() {
    if (lastDelivered_) {
        lastDelivered_ = false;
        ++generation_;
    }
}

} // namespace kalo::platform
