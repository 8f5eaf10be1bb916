// The Sound Blaster driver: the card's settings from BLASTER, DSP reset, master volume,
// speaker, and one single-cycle DMA transfer, all through I/O ports.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/machine.h"

namespace kalo {

struct SoundCardConfig {
    int16_t basePort = 0;
    int16_t irqLine = 0;
    int16_t dmaChannel = 0;
    int16_t dmaCountPort = 0;
};

// One row of the 8237's channel table.
struct DmaChannelPorts {
    uint16_t pagePort, addressPort, countPort;
    uint8_t modeByte; // single transfer, address incrementing, no auto-initialisation, read
};
// The row of an 8-bit channel 0-3; nothing for any other channel.
std::optional<DmaChannelPorts> DmaChannelRow(int16_t channel);

// The settings cut out of a BLASTER text ("A220 I5 D1 T3"); unset or empty gives
// A220 I5 D1. dmaCountPort is left as it was. A base port other than the card's jumper
// settings (0x210-0x280 in steps of 0x10) is kept, but the driver then touches no port.
void ReadBlaster(SoundCardConfig& config, std::optional<std::string_view> blaster);

// At most this many status reads wait for the DSP to take a byte: about 65 ms on the ISA
// bus, far longer than any card needs. A card that never gets ready (none at the port)
// makes WriteDsp give up instead of hanging the game.
inline constexpr int kDspReadyPolls = 65536;

// The highest rate the DSP's normal mode plays; at it and above the driver gives up.
inline constexpr int32_t kHighSpeedRate = 23000;

void InitSoundCard(platform::Machine& machine, SoundCardConfig& config);
void ResetSoundCard(platform::Machine& machine, const SoundCardConfig& config);
void WriteDsp(platform::Machine& machine, const SoundCardConfig& config, int16_t value);
void SetMasterVolume(platform::Machine& machine, const SoundCardConfig& config, int16_t left, int16_t right);
void SetSpeaker(platform::Machine& machine, const SoundCardConfig& config, int16_t state);
// Plays from the linear address the bytes of a sound file of fileLength bytes:
// fileLength - 399 of them, at rateHz. A file shorter than 400 bytes plays nothing (the
// channel is masked, which also cuts off the sound that plays); a DMA channel outside 0-3
// or a base port the card cannot have programs nothing.
void StartTransfer(platform::Machine& machine, SoundCardConfig& config, uint32_t address, int32_t fileLength,
                   int32_t rateHz);

} // namespace kalo
