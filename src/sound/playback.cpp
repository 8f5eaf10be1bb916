// Sample playback through the sound buffer.
#include "sound/playback.h"

#include <algorithm>
#include <string>
#include <vector>

namespace kalo {

int16_t ReadSoundSwitch(const platform::FileSystem& files) {
    platform::TextReader reader = files.OpenText("system/sound.txt");
    const std::string item = reader.ReadItem();
    return platform::RoundToInt16(platform::NumberValue(item), files.Damaged("system/sound.txt"));
}

void CreateSoundBuffer(platform::Machine& machine) {
    const std::vector<uint8_t> cleared(SoundBuffer::kSize, 0);
    machine.WriteMemory(SoundBuffer::kAddress, cleared);
}

void PlaySound(platform::Machine& machine, const platform::FileSystem& files, SoundCardConfig& config,
               std::string_view name, int32_t rateHz) {
    platform::RawFile file = files.OpenRaw("sounds/" + std::string(name));
    // The buffer is filled before the channel is reprogrammed, so a sound that still
    // plays runs on over the new bytes until the new transfer replaces it.
    std::vector<uint8_t> bytes(SoundBuffer::kSize);
    file.Read(SoundBuffer::kFileOffset + 1, bytes);
    machine.WriteMemory(SoundBuffer::kAddress, bytes);
    const auto length = static_cast<int32_t>(std::min<uint64_t>(file.Length(), kLongestPlayedLength));
    StartTransfer(machine, config, SoundBuffer::kAddress + SoundBuffer::kFirstPlayed, length, rateHz);
}

} // namespace kalo
