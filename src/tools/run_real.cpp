// The game on the real machine.
#include "tools/run_real.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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
#include "tools/real_recording.h"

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

} // namespace

int RunOnRealMachine(std::unique_ptr<SoundSystem> sound, RealOptions options, std::span<char* const> arguments) {
    const char* program = options.program;
    std::vector<std::string> rest;
    for (std::size_t i = 1; i < arguments.size(); ++i) rest.emplace_back(arguments[i]);
    RecordingOptions recording;
    if (auto wrong = TakeRecordingOptions(rest, recording)) return Refuse(program, *wrong);
    if (!rest.empty())
        return Refuse(program, "usage: " + std::string(program) + " [--record FILE | --replay FILE [--speed N]]");
    const fs::path dataDir = ".", playerDir = ".";

    // A replay is checked whole before the window opens, and runs on a scratch folder.
    std::optional<platform::Recording> replay;
    std::unique_ptr<platform::ReplayFolder> replayFolder;
    if (!recording.replay.empty()) {
        const fs::path path = RecordingPath(recording.replay, playerDir);
        try {
            replay = platform::ReadRecordingFile(path);
            platform::CheckReplay(*replay, program, dataDir);
            replayFolder = std::make_unique<platform::ReplayFolder>(dataDir, *replay);
        } catch (const platform::RecordingError& e) {
            return Refuse(program, path.string() + ": " + e.what());
        }
    }

    // Faster than the machine ran, the sound would not be the game's: a fast replay is silent.
    platform::SdlBackend backend(
        platform::SdlBackend::Options{options.audio && recording.speed == 1, !replay, recording.speed});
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
    if (!recording.record.empty()) {
        recordPath = RecordingPath(recording.record, playerDir);
        std::error_code ec;
        if (!recording.record.has_parent_path()) fs::create_directories(recordPath.parent_path(), ec);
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
