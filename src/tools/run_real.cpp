// The game on the real machine.
#include "tools/run_real.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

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

struct CommandLine {
    std::optional<fs::path> data;
    std::optional<fs::path> user;
    bool help = false;
};

std::optional<CommandLine> ParseCommandLine(std::span<char* const> arguments) {
    CommandLine line;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string arg = arguments[i];
        if (arg == "--help" || arg == "-h") {
            line.help = true;
        } else if ((arg == "--data" || arg == "--user") && i + 1 < arguments.size() && *arguments[i + 1]) {
            (arg == "--data" ? line.data : line.user) = fs::path(arguments[++i]);
        } else {
            return std::nullopt;
        }
    }
    return line;
}

void PrintUsage(std::FILE* to, std::span<char* const> arguments) {
    const std::string name = arguments.empty() ? "kalo" : fs::path(arguments[0]).filename().string();
    std::fprintf(to,
                 "usage: %s [--data DIR] [--user DIR]\n"
                 "  --data DIR  the game's data set (default: the installed one)\n"
                 "  --user DIR  the player's folder for the settings, keys and best scores\n"
                 "              (default: $XDG_DATA_HOME/vornix or ~/.local/share/vornix)\n",
                 name.c_str());
}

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

int RunOnRealMachine(std::unique_ptr<SoundSystem> sound, RealOptions options, std::span<char* const> arguments) {
    const std::optional<CommandLine> line = ParseCommandLine(arguments);
    if (!line || line->help) {
        PrintUsage(line ? stdout : stderr, arguments);
        return line ? 0 : 2;
    }
    const ProgramIcon icon = WindowIcon();
    platform::SdlBackend backend(platform::SdlBackend::Options{options.audio, icon.width, icon.height, icon.pixels});
    platform::Machine machine(backend);
    CloseBackend closeFirst{backend};
    const auto environment = [&backend](std::string_view name) { return backend.Environment(name); };
    platform::FileSystem files(DataFolder(line->data), line->user ? *line->user : platform::DefaultUserFolder(environment));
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
