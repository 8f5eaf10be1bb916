// The game on the real machine.
#include "tools/run_real.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "flow/main_flow.h"
#include "game.h"
#include "platform/devices/sound_blaster.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/process_end.h"
#include "platform/replay_backend.h"
#include "platform/replay_folder.h"
#include "platform/sdl/sdl_backend.h"
#include "platform/session_recording.h"

namespace kalo {

namespace {

namespace fs = std::filesystem;

// The audio device pulls from the machine: it is closed before the machine goes.
struct CloseBackend {
    platform::SdlBackend& backend;
    ~CloseBackend() { backend.Close(); }
};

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

} // namespace

std::optional<RealOptions> ParseRealArguments(std::span<const char* const> arguments, RealOptions defaults) {
    RealOptions options = defaults;
    bool speedGiven = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (argument == "--no-gamepads") {
            options.gamepads = false;
            continue;
        }
        if (argument != "--record" && argument != "--replay" && argument != "--speed") return std::nullopt;
        if (i + 1 >= arguments.size() || !*arguments[i + 1]) return std::nullopt;
        const std::string_view value = arguments[++i];
        if (argument == "--record") options.record = value;
        if (argument == "--replay") options.replay = value;
        if (argument == "--speed") {
            if (value.size() != 1 || value[0] < '1' || value[0] > '8') return std::nullopt;
            options.speed = value[0] - '0';
            speedGiven = true;
        }
    }
    // One session is either played (and maybe recorded) or watched.
    if (!options.record.empty() && !options.replay.empty()) return std::nullopt;
    if (speedGiven && options.replay.empty()) return std::nullopt;
    return options;
}

int RunRealProgram(int argc, const char* const* argv, std::unique_ptr<SoundSystem> sound, RealOptions defaults) {
    const std::span<const char* const> all(argv, static_cast<std::size_t>(argc));
    const std::optional<RealOptions> options = ParseRealArguments(all.subspan(argc > 0 ? 1 : 0), defaults);
    if (!options) {
        std::fprintf(stderr, "usage: %s [--no-gamepads] [--record FILE | --replay FILE [--speed 1-8]]\n",
                     argc > 0 ? argv[0] : "kalo");
        return 2;
    }
    return RunOnRealMachine(std::move(sound), *options);
}

int RunOnRealMachine(std::unique_ptr<SoundSystem> sound, RealOptions options) {
    const char* program = options.program;
    const fs::path dataDir = ".", playerDir = ".";

    // A replay is checked whole before the window opens, and runs on a scratch folder.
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

    // Faster than the machine ran, the sound would not be the game's: a fast replay is silent.
    platform::SdlBackend::Options backendOptions;
    backendOptions.audio = options.audio && options.speed == 1;
    backendOptions.gamepads = options.gamepads && !replay;
    backendOptions.playerKeys = !replay;
    backendOptions.speed = options.speed;
    platform::SdlBackend backend(backendOptions);
    std::optional<platform::ReplayBackend> replayer;
    if (replay) replayer.emplace(backend, *replay);
    platform::Machine machine(replayer ? static_cast<platform::Backend&>(*replayer) : backend);
    CloseBackend closeFirst{backend};
    platform::FileSystem files(replayFolder ? replayFolder->Path() : dataDir);
    files.SetWriteObserver([&machine](std::string_view path) { machine.Event("write " + std::string(path)); });
    Game game(machine, files, std::move(sound));
    // The emulated card is jumpered where BLASTER says it is, as a real one would be set.
    machine.Sound().SetCardJumpers(platform::JumpersFromBlaster(machine.Environment("BLASTER")));

    std::unique_ptr<platform::SessionRecorder> recorder;
    fs::path recordPath;
    if (!options.record.empty()) {
        recordPath = RecordingPath(options.record, playerDir);
        std::error_code ec;
        if (!options.record.has_parent_path()) fs::create_directories(recordPath.parent_path(), ec);
        try {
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
