// The whole game on the simulated machine.
#include "assembly/sim_session.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "assembly/build_identity.h"
#include "platform/backend/machine_access.h"
#include "platform/process_end.h"
#include "sound/card_sound.h"

namespace kalo {

namespace {

// Builds one run of the game on the simulated backend and plays it to its end. The options become
// a backend, wrapped when there is a match or a watched one, and the station, the key sources and
// the sound sink are set up on it. Scripts, replays and recordings are put in place before Run,
// since they work by scheduling events and attaching to the machine. Run then closes the
// recording, the match and the sound file, and the closing helpers work out times for callers.
platform::SimBackend::Options BackendOptions(const SimOptions& o) {
    platform::SimBackend::Options b;
    b.startOfDayMicros = o.startOfDayMicros;
    b.maxMicros = static_cast<int64_t>(o.maxSeconds * 1e6);
    b.log = o.log;
    b.flushLog = o.flushLog;
    b.interrupted = o.interrupted;
    return b;
}

std::filesystem::path PlayerFolder(const SimOptions& o) { return o.userDir.empty() ? o.dataDir : o.userDir; }

std::unique_ptr<platform::LockstepBackend> MatchBackend(platform::SimBackend& inner, const SimOptions& o) {
    if (!o.match) return nullptr;
    return std::make_unique<platform::LockstepBackend>(inner, *o.match, o.startOfDayMicros, o.matchBlaster);
}

std::unique_ptr<platform::WatchBackend> WatchedBackend(platform::SimBackend& inner, const SimOptions& o) {
    if (!o.watch) return nullptr;
    return std::make_unique<platform::WatchBackend>(inner, *o.watch, o.startOfDayMicros, o.matchBlaster);
}

// A match wins over watching when both are set; with neither, both pointers are null and the
// machine runs on the plain simulated backend.
platform::Backend& MachineBackend(platform::SimBackend& sim, platform::LockstepBackend* match,
                                  platform::WatchBackend* watch) {
    if (match) return *match;
    if (watch) return *watch;
    return sim;
}

} // namespace

// Members are initialised in the order the class declares them, so the header must keep backend_
// before the two wrappers and those before station_: each is built from the ones before it.
SimSession::SimSession(const SimOptions& options)
    : options_(options),
      backend_(BackendOptions(options)),
      lockstep_(MatchBackend(backend_, options)),
      watching_(WatchedBackend(backend_, options)),
      station_(MachineBackend(backend_, lockstep_.get(), watching_.get()),
               PlayerFileSystem(options.dataDir, PlayerFolder(options)),
               options.noSound ? MakeSilentSound() : MakeCardSound()),
      computer_(options.brains) {
    platform::Machine& machine = station_.machine;
    machine.Seats().given = options.computers;
    // In a match the session comes first and the computer after it, on both machines alike:
    // at one time, the first source's key goes first.
    if (options.match) {
        platform::AttachKeySource(machine, *options.match);
        // The lambda keeps its own copy of the match pointer, so it does not depend on the
        // caller's options object.
        backend_.SetKeyTaker([match = options.match](platform::Machine& m, const std::string& key, int64_t micros) {
            match->Typed(m, key, micros);
        });
    }
    if (options.watch) platform::AttachKeySource(machine, *options.watch);
    platform::AttachKeySource(machine, computer_);
    for (const auto& [name, value] : options.environment) backend_.SetEnvironment(name, value);
    // The discarding sink goes in first, so it stays in place when no sound file is asked for or
    // the file cannot be opened.
    platform::SoundDevicesOf(machine).SetSink(&discard_);
    if (!options.audioPath.empty()) {
        audioFile_ = std::make_unique<std::ofstream>(options.audioPath, std::ios::binary | std::ios::trunc);
        if (*audioFile_) {
            recorder_ = std::make_unique<platform::WaveRecorder>(*audioFile_);
            platform::SoundDevicesOf(machine).SetSink(recorder_.get());
        } else {
            audioFailed_ = true;
        }
    }
}

// The body runs before the members are destroyed, so the computer and the sinks still exist while
// the machine lets go of them. After LoadReplay the computer is detached here a second time.
SimSession::~SimSession() {
    platform::DetachKeySource(station_.machine, computer_);
    platform::SoundDevicesOf(station_.machine).SetSink(nullptr);
}

void SimSession::LoadScript(std::string_view scriptText) {
    platform::ScheduleScript(platform::ParseScript(scriptText), backend_, options_.outDir);
}

void SimSession::StartRecording(const std::filesystem::path& file, platform::RecordingWriter::FailureReport onFailure) {
    platform::SessionRecorder::Start start{options_.noSound ? "kalons" : "kalo",
                                           options_.startOfDayMicros,
                                           options_.dataDir,
                                           PlayerFolder(options_),
                                           kPlayerFiles,
                                           ThisBuild(),
                                           std::move(onFailure)};
    sessionRecorder_ = std::make_unique<platform::SessionRecorder>(file, station_.machine, start);
}

void SimSession::StartRecording(const std::filesystem::path& file, const platform::Recording& head,
                                platform::RecordingWriter::FailureReport onFailure) {
    sessionRecorder_ = std::make_unique<platform::SessionRecorder>(file, station_.machine, head, std::move(onFailure));
}

void SimSession::LoadReplay(const platform::Recording& recording) {
    // The computer plays nothing in a replay: its keys are the recording's.
    platform::DetachKeySource(station_.machine, computer_);
    station_.machine.Seats().given = recording.givenSeats;
    if (recording.blaster) backend_.SetEnvironment("BLASTER", *recording.blaster);
    for (const auto& key : recording.keys) backend_.KeyAt(key.micros, key.key);
    if (!recording.end) return;
    // The end is copied because the events below fire during Run, when the caller's recording may
    // be gone.
    const platform::RecordedEnd end = *recording.end;
    if (end.byProgram) {
        // The program ends itself at that moment; should it run on, the replay has gone astray.
        backend_.At(end.micros + 1, [this, end](platform::Machine&) {
            replayStopped_ = true;
            replayOverran_ = true;
            throw platform::ProcessEnd{end.status, platform::ProcessEnd::Reason::ScriptDone};
        });
    } else {
        // This recording was stopped from outside, so the replay stops at that very moment and it
        // does not count as an overrun.
        backend_.At(end.micros, [this, end](platform::Machine&) {
            replayStopped_ = true;
            throw platform::ProcessEnd{end.status, platform::ProcessEnd::Reason::ScriptDone};
        });
    }
}

std::optional<std::string> SimSession::RecordingFailure() const {
    return sessionRecorder_ ? sessionRecorder_->Failure() : std::nullopt;
}

int SimSession::Run() {
    const platform::ProcessEnd end = station_.Run(options_.cardJumpers);
    platform::Machine& machine = station_.machine;
    // True only when the program ended itself; a stop by the script, a replay event or an
    // interruption leaves it false.
    ended_ = end.reason == platform::ProcessEnd::Reason::Program;
    endReason_ = end.reason;
    endMicros_ = machine.NowMicros();
    if (sessionRecorder_) sessionRecorder_->Finish(end);
    if (options_.match) options_.match->Ended(end, endMicros_);
    // The recording runs to the moment the game ended or was stopped.
    platform::SoundDevicesOf(machine).AdvanceTo(machine.NowMicros());
    // Finished only after the sound devices have advanced to the end, so the file holds the last
    // stretch of sound too.
    if (recorder_) recorder_->Finish();
    // An interrupted run ends at once: the script's shots after the end are not taken.
    if (endReason_ != platform::ProcessEnd::Reason::Interrupted) backend_.RunAfterEnd(machine);
    return end.status;
}

// The extra second leaves room for LoadReplay's late stop. An end at 90,000,000 with a usual 60
// seconds gives 91; an end at 10,000,000 keeps 60. kMaxSimSeconds caps both.
double ReplayTimeLimit(int64_t endMicros, double usualSeconds) {
    return std::min(kMaxSimSeconds, std::max(usualSeconds, static_cast<double>(endMicros) / 1e6 + 1));
}

std::optional<int64_t> ParseTimeOfDay(std::string_view text) {
    // HH:MM:SS, then at most six decimals of the second: the real program's trace gives its
    // start to the microsecond, so a run can be replayed on its own clock.
    const std::string whole(text.substr(0, text.find('.')));
    int h = 0, m = 0, s = 0;
    char tail = 0;
    // The %c catches anything after the seconds: "12:30:45x" fills four fields and is refused.
    if (std::sscanf(whole.c_str(), "%d:%d:%d%c", &h, &m, &s, &tail) != 3) return std::nullopt;
    if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59) return std::nullopt;
    int64_t micros = 0;
    if (whole.size() < text.size()) {
        const std::string_view digits = text.substr(whole.size() + 1);
        // A point with nothing after it is refused, as is a seventh decimal.
        if (digits.empty() || digits.size() > 6) return std::nullopt;
        for (std::size_t i = 0; i < 6; ++i) {
            // Missing decimals count as zeros, so ".25" is read as 250000 microseconds.
            const char c = i < digits.size() ? digits[i] : '0';
            if (c < '0' || c > '9') return std::nullopt;
            micros = micros * 10 + (c - '0');
        }
    }
    // The 60LL makes the sum 64-bit, as a late hour in microseconds overflows 32 bits. 01:02:03.5
    // is 3723 seconds, giving 3,723,500,000.
    return ((h * 60LL + m) * 60 + s) * 1'000'000 + micros;
}

} // namespace kalo
