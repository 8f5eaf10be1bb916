// The Sound Blaster driver, at the level of I/O ports.
#include "sound/sound_card.h"

#include <algorithm>

#include "common/blaster.h"
#include "gfx/display.h"

namespace kalo {

namespace {

constexpr uint16_t kDmaMaskPort = 0x0A;
constexpr uint16_t kDmaModePort = 0x0B;
constexpr uint16_t kDmaFlipFlopPort = 0x0C;

constexpr uint16_t kMixerIndex = 0x4;
constexpr uint16_t kMixerData = 0x5;
constexpr uint16_t kDspReset = 0x6;
constexpr uint16_t kDspReadData = 0xA;
constexpr uint16_t kDspWrite = 0xC;
constexpr uint16_t kDspReadStatus = 0xE;

constexpr uint8_t kDspSetTimeConstant = 0x40;
constexpr uint8_t kDspSingleCycleOutput = 0x14;
constexpr uint8_t kDspSpeakerOn = 0xD1;
constexpr uint8_t kDspSpeakerOff = 0xD3;
constexpr uint8_t kMixerMasterVolume = 0x22;

uint16_t Port(const SoundCardConfig& config, uint16_t offset) {
    return static_cast<uint16_t>(static_cast<uint16_t>(config.basePort) + offset);
}

// Only a base the card's jumpers offer has a card behind it; any other would send the
// card's bytes to other hardware (0x3BD + 0xC is the colour registers' data port), so it
// is treated as no card at all: no port is touched.
bool CardAtBase(const SoundCardConfig& config) { return platform::IsCardBasePort(config.basePort); }

} // namespace

std::optional<DmaChannelPorts> DmaChannelRow(int16_t channel) {
    static constexpr DmaChannelPorts kRows[] = {
        {0x87, 0x00, 0x01, 0x48}, {0x83, 0x02, 0x03, 0x49}, {0x81, 0x04, 0x05, 0x4A}, {0x82, 0x06, 0x07, 0x4B}};
    if (channel < 0 || channel > 3) return std::nullopt;
    return kRows[channel];
}

void ReadBlaster(SoundCardConfig& config, std::optional<std::string_view> blaster) {
    const platform::BlasterSettings settings = platform::ReadBlasterText(blaster);
    config.basePort = settings.basePort;
    config.irqLine = settings.irqLine;
    config.dmaChannel = settings.dmaChannel;
}

void InitSoundCard(platform::Machine& machine, SoundCardConfig& config) {
    const std::optional<std::string> blaster = machine.Environment("BLASTER");
    ReadBlaster(config, blaster);
    ResetSoundCard(machine, config);
    SetMasterVolume(machine, config, 15, 15);
    SetSpeaker(machine, config, 1);
}

void ResetSoundCard(platform::Machine& machine, const SoundCardConfig& config) {
    if (!CardAtBase(config)) return;
    machine.Out(Port(config, kDspReset), 1);
    // The reads only give the card the few microseconds it needs.
    for (int i = 0; i < 4; ++i) machine.In(Port(config, kDspReset));
    machine.Out(Port(config, kDspReset), 0);
    machine.In(Port(config, kDspReadStatus));
    machine.In(Port(config, kDspReadData));
}

void WriteDsp(platform::Machine& machine, const SoundCardConfig& config, int16_t value) {
    if (!CardAtBase(config)) return;
    for (int poll = 0; poll < kDspReadyPolls; ++poll) {
        if ((machine.In(Port(config, kDspWrite)) & 0x80) == 0) {
            machine.Out(Port(config, kDspWrite), static_cast<uint8_t>(value & 0xFF));
            return;
        }
    }
}

void SetMasterVolume(platform::Machine& machine, const SoundCardConfig& config, int16_t left, int16_t right) {
    if (!CardAtBase(config)) return;
    machine.Out(Port(config, kMixerIndex), kMixerMasterVolume);
    machine.Out(Port(config, kMixerData), static_cast<uint8_t>((left * 16 + right) & 0xFF));
}

void SetSpeaker(platform::Machine& machine, const SoundCardConfig& config, int16_t state) {
    WriteDsp(machine, config, state == 1 ? kDspSpeakerOn : kDspSpeakerOff);
}

void StartTransfer(platform::Machine& machine, SoundCardConfig& config, uint32_t address, int32_t fileLength,
                   int32_t rateHz) {
    const std::optional<DmaChannelPorts> row = DmaChannelRow(config.dmaChannel);
    if (!row || !CardAtBase(config)) return;
    // Both the 8237 and the DSP move one byte more than they are told.
    const auto n = static_cast<int32_t>(std::max<int64_t>(int64_t{fileLength} - 400, -1));
    const auto page = static_cast<uint8_t>((address >> 16) & 0x0F);
    const auto channel = static_cast<uint8_t>(config.dmaChannel);
    config.dmaCountPort = static_cast<int16_t>(row->countPort);

    machine.Out(kDmaMaskPort, static_cast<uint8_t>(channel + 4));
    // A file shorter than the parts that are never played has nothing to play: the channel
    // stays masked, which silences the sound before it too.
    if (n < 0) return;
    machine.Out(kDmaFlipFlopPort, 0);
    machine.Out(kDmaModePort, row->modeByte);
    machine.Out(row->addressPort, static_cast<uint8_t>(address & 0xFF));
    machine.Out(row->addressPort, static_cast<uint8_t>((address & 0xFFFF) >> 8));
    machine.Out(row->pagePort, page);
    machine.Out(row->countPort, static_cast<uint8_t>(n & 0xFF));
    machine.Out(row->countPort, static_cast<uint8_t>((n & 0xFFFF) >> 8));
    machine.Out(kDmaMaskPort, channel);

    if (rateHz >= kHighSpeedRate) {
        PrintLine(machine, "No DSP v3?  MAN, your card sux!");
        return;
    }
    if (rateHz <= 0) return; // no time constant stands for it
    const auto timeConstant = static_cast<int16_t>((256 - 1000000 / rateHz) & 0xFF);
    WriteDsp(machine, config, kDspSetTimeConstant);
    WriteDsp(machine, config, timeConstant);
    WriteDsp(machine, config, kDspSingleCycleOutput);
    WriteDsp(machine, config, static_cast<int16_t>(n & 0xFF));
    WriteDsp(machine, config, static_cast<int16_t>((n & 0xFFFF) >> 8));
}

} // namespace kalo
