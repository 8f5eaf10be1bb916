// The game on the real machine.
#include "tools/run_real.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "flow/main_flow.h"
#include "game.h"
#include "platform/devices/sound_blaster.h"
#include "platform/files.h"
#include "platform/host_folders.h"
#include "platform/machine.h"
#include "platform/process_end.h"
#include "platform/sdl/sdl_backend.h"
#include "tools/window_icon.h"

namespace kalo {

namespace {

namespace fs = std::filesystem;

// The audio device pulls from the machine: it is closed before the machine goes.
struct CloseBackend {
    platform::SdlBackend& backend;
    ~CloseBackend() { backend.Close(); }
};

// The installed data set lies where the install put it beside the program's folder
// (bin/../share/vornix), or at the install prefix named at configure time; a program in
// the build tree finds the set the build wrote.
fs::path DataFolder(const std::optional<fs::path>& given) {
    if (given) return *given;
    const fs::path program = platform::ProgramFolder();
    std::vector<fs::path> candidates;
    if (!program.empty()) candidates.push_back((program / KALO_INSTALLED_DATA).lexically_normal());
    candidates.emplace_back(KALO_INSTALLED_DATA_PATH);
    if (!program.empty()) candidates.push_back((program / KALO_BUILT_DATA).lexically_normal());
    return platform::FindDataFolder(candidates);
}

} // namespace

std::optional<RealOptions> ParseRealArguments(std::span<const char* const> arguments, RealOptions defaults) {
    RealOptions options = defaults;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (argument == "--no-gamepads") {
            options.gamepads = false;
        } else if ((argument == "--data" || argument == "--user") && i + 1 < arguments.size() && *arguments[i + 1]) {
            (argument == "--data" ? options.data : options.user) = fs::path(arguments[++i]);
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
        std::fprintf(stderr,
                     "usage: %s [--no-gamepads] [--data DIR] [--user DIR]\n"
                     "  --data DIR  the game's data set (default: the installed one)\n"
                     "  --user DIR  the player's folder for the settings, keys and best scores\n"
                     "              (default: $XDG_DATA_HOME/vornix or ~/.local/share/vornix)\n",
                     argc > 0 ? argv[0] : "kalo");
        return 2;
    }
    return RunOnRealMachine(std::move(sound), *options);
}

int RunOnRealMachine(std::unique_ptr<SoundSystem> sound, RealOptions options) {
    const ProgramIcon icon = WindowIcon();
    platform::SdlBackend backend(
        platform::SdlBackend::Options{options.audio, options.gamepads, icon.width, icon.height, icon.pixels});
    platform::Machine machine(backend);
    CloseBackend closeFirst{backend};
    const auto environment = [&backend](std::string_view name) { return backend.Environment(name); };
    platform::FileSystem files(DataFolder(options.data),
                               options.user ? *options.user : platform::DefaultUserFolder(environment));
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
