// The game on the real machine, as kalo and kalons run it.
#pragma once

#include <memory>
#include <span>

#include "sound/sound.h"

namespace kalo {

struct RealOptions {
    // kalons opens no audio device.
    bool audio = true;
};

// Runs the game until it ends and returns the program's exit status. The command line may
// name the shipped data set (--data DIR) and the player's folder (--user DIR); without
// them the game finds its installed data set, or the one beside the program in the build
// tree, and keeps the player's files in the XDG data home. A command line it does not
// understand gives a usage line and status 2.
int RunOnRealMachine(std::unique_ptr<SoundSystem> sound, RealOptions options, std::span<char* const> arguments);

} // namespace kalo
