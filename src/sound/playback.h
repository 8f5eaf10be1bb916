// Sample playback: the sound switch, the one sound buffer in conventional memory, and
// PlaySound, which reads a sound file into it and starts the card on it.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/files.h"
#include "platform/machine.h"
#include "sound/sound_card.h"

namespace kalo {

// The one buffer every sound file is read into, in conventional memory where the DMA
// controller reaches it. Byte 0 holds byte 43 of the file; playing starts at byte 68 (file
// byte 111). The buffer lies in one 64 KiB page (0x30000-0x37FFE), so no transfer from it
// ever wraps within its page.
struct SoundBuffer {
    static constexpr uint16_t kSegment = 0x3000;
    static constexpr uint32_t kAddress = uint32_t{kSegment} << 4;
    static constexpr int32_t kSize = 32767;
    static constexpr int32_t kFileOffset = 43;
    static constexpr int32_t kFirstPlayed = 68;
};
static_assert((SoundBuffer::kAddress >> 16) == ((SoundBuffer::kAddress + SoundBuffer::kSize - 1) >> 16));

// The longest file length the driver is given: its L - 399 played bytes end with the
// buffer's last byte. Longer files play what lies in the buffer, no more.
inline constexpr int32_t kLongestPlayedLength = SoundBuffer::kSize - SoundBuffer::kFirstPlayed + 399; // 33098

// The sound switch: the first item of "system/sound.txt" as a number, rounded to the
// nearest whole number (halves to even). Sound is on when it is 1.
int16_t ReadSoundSwitch(const platform::FileSystem& files);

// Creates the sound buffer: its bytes in conventional memory, cleared.
void CreateSoundBuffer(platform::Machine& machine);

// Reads "sounds/" + name into the sound buffer and starts it playing at rateHz; returns at
// once. A sound that plays is cut off. A missing file is left behind empty and plays
// nothing, as does any file shorter than 400 bytes.
void PlaySound(platform::Machine& machine, const platform::FileSystem& files, SoundCardConfig& config,
               std::string_view name, int32_t rateHz);

} // namespace kalo
