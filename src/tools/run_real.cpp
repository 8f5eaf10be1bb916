// The game on the real machine.
#include "tools/run_real.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "flow/main_flow.h"
#include "game.h"
#include "platform/files.h"
#include "platform/devices/sound_blaster.h"
#include "platform/machine.h"
#include "platform/process_end.h"
#include "platform/sdl/sdl_backend.h"

namespace kalo {

namespace {

// The audio device pulls from the machine: it is closed before the machine goes.
struct CloseBackend {
    platform::SdlBackend& backend;
    ~CloseBackend() { backend.Close(); }
};

} // namespace

std::optional<RealOptions> ParseRealArguments(std::span<const char* const> arguments, RealOptions defaults) {
    RealOptions options = defaults;
    for (const char* argument : arguments) {
        if (std::string_view(argument) == "--no-gamepads") {
            options.gamepads = false;
        } else {
            return std::nullopt;
        }
    }
    return options;
}

int RunRealProgram(int argc, const char* const* argv, std::unique_ptr<SoundSystem> sound, RealOptions defaults) {
    const std::span<const char* const> all(argv, static_cast<std::size_t>(argc));
    const std::optional<RealOptions> options = ParseRealArguments(all.subspan(argc > 0 ? 1 : 0), defaults);
    if (!options) {
        std::fprintf(stderr, "usage: %s [--no-gamepads]\n", argc > 0 ? argv[0] : "kalo");
        return 2;
    }
    return RunOnRealMachine(std::move(sound), *options);
}

int RunOnRealMachine(std::unique_ptr<SoundSystem> sound, RealOptions options) {
    platform::SdlBackend backend(platform::SdlBackend::Options{options.audio, options.gamepads});
    platform::Machine machine(backend);
    CloseBackend closeFirst{backend};
    platform::FileSystem files(".");
    files.SetWriteObserver([&machine](std::string_view path) { machine.Event("write " + std::string(path)); });
    Game game(machine, files, std::move(sound));
    // The emulated card is jumpered where BLASTER says it is, as a real one would be set.
    machine.Sound().SetCardJumpers(platform::JumpersFromBlaster(machine.Environment("BLASTER")));
    try {
        RunMainFlow(game);
    } catch (const platform::ProcessEnd& end) {
        return end.status;
    }
    return 0;
}

} // namespace kalo
