// The game on the real machine, as kalo and kalons run it.
#pragma once

#include <memory>

#include "sound/sound.h"

namespace kalo {

struct RealOptions {
    // kalons opens no audio device.
    bool audio = true;
};

// Runs the game in the current folder (the data folder) until it ends; returns the
// program's exit status.
int RunOnRealMachine(std::unique_ptr<SoundSystem> sound, RealOptions options = {});

} // namespace kalo
