// The game on the real machine, as kalo and kalons run it.
#pragma once

#include <memory>
#include <span>

#include "sound/sound.h"

namespace kalo {

struct RealOptions {
    // kalons opens no audio device.
    bool audio = true;
    // The program's name, as recordings name it.
    const char* program = "kalo";
};

// Runs the game in the current folder (the data folder) until it ends; returns the
// program's exit status. The command line may ask for a recording of the session
// (--record FILE) or for the replay of one (--replay FILE, --speed N); one it does not
// understand, or a recording that cannot be replayed, gives one line and status 2.
int RunOnRealMachine(std::unique_ptr<SoundSystem> sound, RealOptions options, std::span<char* const> arguments);

} // namespace kalo
