// kalo-sim: the game on the simulated machine, driven by a script of timed commands, or
// replaying a recorded session.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>

#include "assembly/build_identity.h"
#include "assembly/file_hold.h"
#include "assembly/sim_session.h"
#include "assembly/stop_signals.h"
#include "common/printable.h"
#include "replay/replay_folder.h"

namespace {

int Usage() {
    std::cerr
        << "usage: kalo-sim [--nosound] [--data DIR] [--user DIR] [--out DIR] [--start HH:MM:SS[.ffffff]] "
           "[--max-seconds N] "
           "[--audio FILE.wav] [--env NAME=VALUE]... [--computer N[=STRENGTH]]... [--record FILE] SCRIPT\n"
           "       kalo-sim [--data DIR] [--out DIR] [--max-seconds N] [--audio FILE.wav] --replay FILE [SCRIPT]\n";
    return 2;
}

int Refuse(const std::string& what, const std::string& why) {
    std::cerr << "kalo-sim: " << kalo::Printable(what) << ": " << why << "\n";
    return 2;
}

bool ReadScript(const std::string& path, std::string& text) {
    std::stringstream script;
    if (path == "-") {
        script << std::cin.rdbuf();
    } else {
        std::ifstream in(path, std::ios::binary);
        if (!in) return false;
        script << in.rdbuf();
    }
    text = script.str();
    return true;
}

} // namespace

int main(int argc, char** argv) {
    kalo::SimOptions options;
    options.log = &std::cout;
    std::string scriptPath, recordPath, replayPath;
    bool noSound = false, startGiven = false, maxGiven = false, envGiven = false, computerGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--nosound") {
            noSound = true;
        } else if (arg == "--data" || arg == "--user" || arg == "--out" || arg == "--start" || arg == "--max-seconds" ||
                   arg == "--audio" || arg == "--env" || arg == "--record" || arg == "--replay" ||
                   arg == "--computer") {
            const char* v = value();
            if (!v) return Usage();
            if (arg == "--env") {
                const std::string setting = v;
                const std::size_t equals = setting.find('=');
                if (equals == std::string::npos || equals == 0) return Usage();
                options.environment.emplace_back(setting.substr(0, equals), setting.substr(equals + 1));
                envGiven = true;
            }
            if (arg == "--computer") {
                const auto given = kalo::platform::ParseGivenSeat(v);
                if (!given) return Usage();
                options.computers[static_cast<std::size_t>(given->player)] = given->seat;
                computerGiven = true;
            }
            if (arg == "--data") options.dataDir = v;
            if (arg == "--user") options.userDir = v;
            if (arg == "--out") options.outDir = v;
            if (arg == "--audio") options.audioPath = v;
            if (arg == "--record") recordPath = v;
            if (arg == "--replay") replayPath = v;
            if (arg == "--start") {
                auto t = kalo::ParseTimeOfDay(v);
                if (!t) return Usage();
                options.startOfDayMicros = *t;
                startGiven = true;
            }
            if (arg == "--max-seconds") {
                char* end = nullptr;
                options.maxSeconds = std::strtod(v, &end);
                if (*end != '\0' || !(options.maxSeconds > 0) || options.maxSeconds > kalo::kMaxSimSeconds)
                    return Usage();
                maxGiven = true;
            }
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            return Usage();
        } else if (scriptPath.empty()) {
            scriptPath = arg;
        } else {
            return Usage();
        }
    }
    const bool replaying = !replayPath.empty();
    // A replay's start, environment, player's files and computer players come from its recording.
    if (replaying && (!recordPath.empty() || startGiven || envGiven || !options.userDir.empty() || computerGiven))
        return Usage();
    if (scriptPath.empty() && !replaying) return Usage();

    // Everything is checked before anything is written or played.
    std::string script = replaying ? "until-end\n" : "";
    if (!scriptPath.empty()) {
        if (!ReadScript(scriptPath, script)) return Refuse("cannot read " + scriptPath, "no such file");
        try {
            const kalo::platform::Script parsed = kalo::platform::ParseScript(script);
            if (replaying)
                for (const auto& command : parsed.commands)
                    if (command.kind == kalo::platform::Script::Kind::Key)
                        return Refuse(scriptPath,
                                      "line " + std::to_string(command.line) +
                                          ": a replay takes its keys from the recording, not from key or type lines");
        } catch (const kalo::platform::ScriptError& e) {
            return Refuse(scriptPath, e.what());
        }
    }
    kalo::platform::Recording recording;
    // A signal ends a replay through its usual end, which removes the scratch folder: the
    // signals are taken before the folder is made, and kept until it has gone.
    std::atomic<bool> interrupted{false};
    std::optional<kalo::StopSignals> signals;
    if (replaying) {
        signals.emplace(interrupted);
        options.interrupted = &interrupted;
    }
    std::unique_ptr<kalo::platform::ReplayFolder> folder;
    options.noSound = noSound;
    if (replaying) {
        try {
            recording = kalo::platform::ReadRecordingFile(replayPath, kalo::kPlayerFiles);
            if (noSound && recording.program == "kalo")
                throw kalo::platform::RecordingError("recorded by kalo: replay it without --nosound");
            kalo::platform::CheckReplay(recording, recording.program, options.dataDir);
            folder = std::make_unique<kalo::platform::ReplayFolder>(options.dataDir, recording);
        } catch (const kalo::platform::RecordingError& e) {
            return Refuse(replayPath, e.what());
        }
        options.noSound = recording.program == "kalons";
        options.startOfDayMicros = recording.startOfDayMicros;
        options.dataDir = folder->Path();
        if (!maxGiven && recording.end)
            options.maxSeconds = kalo::ReplayTimeLimit(recording.end->micros, options.maxSeconds);
    }

    // The shots and text dumps go into the output folder: make it, parents and all.
    std::error_code made;
    std::filesystem::create_directories(options.outDir, made);
    if (made || !std::filesystem::is_directory(options.outDir))
        return Refuse("cannot create " + options.outDir.string(), made ? made.message() : "not a folder");
    kalo::SimSession session(options);
    session.Files().SetHoldPoint(kalo::FileHoldFromEnvironment());
    session.Files().SetNotice([](std::string_view line) { std::cerr << "kalo-sim: " << line << "\n"; });
    if (session.AudioFailed())
        return Refuse("cannot write " + options.audioPath.string(), "no such folder or no access");
    if (!recordPath.empty()) {
        try {
            session.StartRecording(recordPath, [&recordPath](const std::string& why) {
                Refuse("the recording " + recordPath + " stopped short",
                       why + "; it ends with its last whole line and replays up to its last key");
            });
        } catch (const kalo::platform::RecordingError& e) {
            return Refuse("cannot record into " + recordPath, e.what());
        }
    }
    if (replaying) {
        if (auto other = kalo::platform::BuildDifference(recording, kalo::ThisBuild())) Refuse(replayPath, *other);
        session.LoadReplay(recording);
    }
    session.LoadScript(script);
    int status = session.Run();
    std::cout.flush();
    if (signals && signals->Received()) return signals->Status();
    // A replay that came to its end (or that the program ended) ends as its recording did,
    // or says how not; a script or a time limit that stopped it first tells nothing of that.
    using Reason = kalo::platform::ProcessEnd::Reason;
    if (replaying && recording.end && (session.EndReason() == Reason::Program || session.ReplayStopped())) {
        const bool byProgram = session.EndReason() == Reason::Program;
        const kalo::platform::RecordedEnd replayed{byProgram, byProgram ? status : recording.end->status,
                                                   session.EndMicros()};
        if (auto how = kalo::platform::EndDifference(*recording.end, replayed, session.ReplayOverran())) {
            Refuse(replayPath, *how);
            status = kalo::platform::kReplayWentAnotherWay;
        }
    }
    if (folder) {
        try {
            folder->CopyPlayerFilesTo(options.outDir / "player");
        } catch (const std::filesystem::filesystem_error& e) {
            Refuse("cannot copy the replay's player's files into " + (options.outDir / "player").string(),
                   e.code().message());
        }
    }
    return status;
}
