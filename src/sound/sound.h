// The sound subsystem as the rest of the game sees it. kalo plays cues on the Sound Blaster
// card; kalons keeps the sound switch off.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/files.h"
#include "platform/machine.h"

namespace kalo {

class SoundSystem {
public:
    virtual ~SoundSystem() = default;
    // Start-up: reads the sound switch, creates the sound buffer and sets the card up
    // (prints "Initializing Sound..." and its answer); returns the sound switch. The silent
    // build does nothing and returns 0.
    virtual int16_t StartUp(platform::Machine& machine, const platform::FileSystem& files) = 0;
    // Plays "sounds/" + name at rateHz; returns at once.
    virtual void PlaySound(platform::Machine& machine, const platform::FileSystem& files, std::string_view name,
                           int32_t rateHz) = 0;
    // On quit with sound on: the card reset and the speaker switched off.
    virtual void ShutDown(platform::Machine& machine) = 0;
};

std::unique_ptr<SoundSystem> MakeSilentSound();

} // namespace kalo
