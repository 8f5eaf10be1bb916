// The game on the real machine.
#include "tools/run_real.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "computer/computer_keys.h"
#include "flow/main_flow.h"
#include "platform/backend/key_sources.h"
#include "platform/backend/machine_devices.h"
#include "platform/devices/sound_blaster.h"
#include "platform/files.h"
#include "platform/host_folders.h"
#include "platform/machine.h"
#include "platform/process_end.h"
#include "platform/replay_backend.h"
#include "platform/replay_folder.h"
#include "platform/sdl/sdl_backend.h"
#include "platform/session_recording.h"
#include "round/game.h"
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

int Refuse(const char* program, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", program, text.c_str());
    return 2;
}

// Where a recording named on the command line lies: a name without a folder part is in the
// "replays" folder of the player's folder.
fs::path RecordingPath(const fs::path& given, const fs::path& playerDir) {
    if (given.has_parent_path()) return given;
    return playerDir / "replays" / given;
}

std::optional<std::string> HostEnvironment(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

} // namespace

std::optional<RealOptions> ParseRealArguments(std::span<const char* const> arguments, RealOptions defaults) {
    RealOptions options = defaults;
    bool speedGiven = false, computerGiven = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (argument == "--no-gamepads") {
            options.gamepads = false;
            continue;
        }
        if (argument != "--data" && argument != "--user" && argument != "--record" && argument != "--replay" &&
            argument != "--speed" && argument != "--computer")
            return std::nullopt;
        if (i + 1 >= arguments.size() || !*arguments[i + 1]) return std::nullopt;
        const std::string_view value = arguments[++i];
        if (argument == "--data") options.data = fs::path(value);
        if (argument == "--user") options.user = fs::path(value);
        if (argument == "--record") options.record = value;
        if (argument == "--replay") options.replay = value;
        if (argument == "--computer") {
            const std::optional<platform::GivenSeat> given = platform::ParseGivenSeat(value);
            if (!given) return std::nullopt;
            options.computers[static_cast<std::size_t>(given->player)] = given->seat;
            computerGiven = true;
        }
        if (argument == "--speed") {
            if (value.size() != 1 || value[0] < '1' || value[0] > '8') return std::nullopt;
            options.speed = value[0] - '0';
            speedGiven = true;
        }
    }
    // One session is either played (and maybe recorded) or watched.
    if (!options.record.empty() && !options.replay.empty()) return std::nullopt;
    if (speedGiven && options.replay.empty()) return std::nullopt;
    // A replay's computer players are its recording's.
    if (computerGiven && !options.replay.empty()) return std::nullopt;
    return options;
}

int RunRealProgram(int argc, const char* const* argv, std::unique_ptr<SoundSystem> sound, RealOptions defaults) {
    const std::span<const char* const> all(argv, static_cast<std::size_t>(argc));
    const std::optional<RealOptions> options = ParseRealArguments(all.subspan(argc > 0 ? 1 : 0), defaults);
    if (!options) {
        std::fprintf(stderr,
                     "usage: %s [--no-gamepads] [--data DIR] [--user DIR] [--computer N[=STRENGTH]]...\n"
                     "       [--record FILE | --replay FILE [--speed N]]\n"
                     "  --data DIR     the game's data set (default: the installed one)\n"
                     "  --user DIR     the player's folder for the settings, keys and best scores\n"
                     "                 (default: $XDG_DATA_HOME/vornix or ~/.local/share/vornix)\n"
                     "  --record FILE  record the session (a plain name goes into the player's folder's replays/)\n"
                     "  --replay FILE  watch a recording, N (1 to 8) times as fast with --speed N\n"
                     "  --computer N[=STRENGTH]  the computer plays player N (1 or 2) at easy, normal\n"
                     "                 (the default) or hard\n",
                     argc > 0 ? argv[0] : "kalo");
        return 2;
    }
    return RunOnRealMachine(std::move(sound), *options);
}

int RunOnRealMachine(std::unique_ptr<SoundSystem> sound, RealOptions options) {
    const char* program = options.program;
    const fs::path dataDir = DataFolder(options.data);
    const fs::path playerDir = options.user ? *options.user : platform::DefaultUserFolder(HostEnvironment);

    // A replay is checked whole before the window opens, and runs on a scratch folder that
    // holds the recording's player's files: the player's own are never touched.
    std::optional<platform::Recording> replay;
    std::unique_ptr<platform::ReplayFolder> replayFolder;
    if (!options.replay.empty()) {
        const fs::path path = RecordingPath(options.replay, playerDir);
        try {
            replay = platform::ReadRecordingFile(path);
            platform::CheckReplay(*replay, program, dataDir);
            replayFolder = std::make_unique<platform::ReplayFolder>(dataDir, *replay);
        } catch (const platform::RecordingError& e) {
            return Refuse(program, path.string() + ": " + e.what());
        }
    }

    const ProgramIcon icon = WindowIcon();
    platform::SdlBackend::Options backendOptions{options.audio, options.gamepads, icon.width, icon.height, icon.pixels};
    // A replay leaves the player's keys and controllers out; faster than the machine ran,
    // the sound would not be the game's, so a fast replay is silent.
    backendOptions.audio = options.audio && options.speed == 1;
    backendOptions.gamepads = options.gamepads && !replay;
    backendOptions.playerKeys = !replay;
    backendOptions.speed = options.speed;
    platform::SdlBackend backend(backendOptions);
    std::optional<platform::ReplayBackend> replayer;
    if (replay) replayer.emplace(backend, *replay);
    platform::Machine machine(replayer ? static_cast<platform::Backend&>(*replayer) : backend);
    CloseBackend closeFirst{backend};
    platform::FileSystem files =
        replayFolder ? platform::FileSystem(replayFolder->Path()) : platform::FileSystem(dataDir, playerDir);
    files.SetWriteObserver([&machine](std::string_view path) { machine.Event("write " + std::string(path)); });
    // The computer plays the seats the game gives it, beside the keyboard; a replay's keys are
    // the recording's alone, so there it plays nothing.
    machine.Seats().given = replay ? replay->givenSeats : options.computers;
    computer::ComputerKeys computerKeys;
    if (!replay) platform::MachineKeySources::Set(machine, &computerKeys);
    struct Unset {
        platform::Machine& machine;
        ~Unset() { platform::MachineKeySources::Set(machine, nullptr); }
    } unset{machine};
    Game game(machine, files, std::move(sound));
    // The emulated card is jumpered where BLASTER says it is, as a real one would be set.
    platform::SoundDevicesOf(machine).SetCardJumpers(platform::JumpersFromBlaster(machine.Environment("BLASTER")));

    std::unique_ptr<platform::SessionRecorder> recorder;
    fs::path recordPath;
    if (!options.record.empty()) {
        recordPath = RecordingPath(options.record, playerDir);
        std::error_code ec;
        if (!options.record.has_parent_path()) fs::create_directories(recordPath.parent_path(), ec);
        try {
            if (playerDir.empty()) throw platform::RecordingError("no player's folder is known (HOME is not set)");
            recorder = std::make_unique<platform::SessionRecorder>(
                recordPath, machine,
                platform::SessionRecorder::Start{program, backend.StartOfDayMicros(), dataDir, playerDir});
        } catch (const platform::RecordingError& e) {
            return Refuse(program, "cannot record into " + recordPath.string() + ": " + e.what());
        }
    }
    int status = 0;
    try {
        RunMainFlow(game);
    } catch (const platform::ProcessEnd& end) {
        if (recorder) recorder->Finish(end);
        status = end.status;
    }
    if (recorder && recorder->Failure())
        Refuse(program, "the recording " + recordPath.string() + " stopped short: " + *recorder->Failure());
    if (replayer && replayer->Overran()) Refuse(program, "the replay did not end where the recording did");
    return status;
}

} // namespace kalo
