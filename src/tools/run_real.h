// The game on the real machine, as kalo and kalons run it.
#pragma once

#include <memory>
#include <optional>
#include <span>

#include "sound/sound.h"

namespace kalo {

struct RealOptions {
    // kalons opens no audio device.
    bool audio = true;
    // --no-gamepads: no game controller is opened.
    bool gamepads = true;
};

// The options the program's arguments give over the defaults; nothing for an argument
// the program does not know.
std::optional<RealOptions> ParseRealArguments(std::span<const char* const> arguments, RealOptions defaults);

// A program's main: its arguments, then the game; a wrong argument ends it with its usage
// and status 2.
int RunRealProgram(int argc, const char* const* argv, std::unique_ptr<SoundSystem> sound, RealOptions defaults);

// Runs the game in the current folder (the data folder) until it ends; returns the
// program's exit status.
int RunOnRealMachine(std::unique_ptr<SoundSystem> sound, RealOptions options = {});

} // namespace kalo
