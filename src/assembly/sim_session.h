// The whole game on the simulated machine, as kalo-sim and the scenario tests run it.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "assembly/station.h"
#include "computer/computer_keys.h"
#include "platform/backend/machine_access.h"
#include "platform/devices/wave_recorder.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/process_end.h"
#include "platform/sim/script.h"
#include "platform/sim/sim_backend.h"
#include "replay/lockstep_session.h"
#include "replay/recording.h"
#include "replay/session_recording.h"
#include "replay/watch_session.h"
#include "round/game.h"

namespace kalo {

struct SimOptions {
    std::filesystem::path dataDir = ".";
    // The player's folder, apart from the data set as the real programs keep it; empty:
    // the player's files are read and written in dataDir.
    std::filesystem::path userDir;
    std::filesystem::path outDir = ".";
    int64_t startOfDayMicros = 12LL * 3600 * 1'000'000;
    double maxSeconds = 3600;
    bool noSound = false;
    std::ostream* log = nullptr;
    // Each line of the log flushed as it is written.
    bool flushLog = false;
    // Where to write the card's output for the whole run (8-bit mono WAVE at 22,222
    // samples a second); nothing when empty.
    std::filesystem::path audioPath;
    // Where the sound card sits; unset, it sits where the machine's BLASTER says when the
    // run starts (A220 D1 without one).
    std::optional<platform::CardJumpers> cardJumpers;
    // Variables of the simulated machine's environment (BLASTER, say), set in this order.
    std::vector<std::pair<std::string, std::string>> environment;
    // Set from another thread to stop the run at once (a signal came).
    const std::atomic<bool>* interrupted = nullptr;
    // A network match: its session, which takes the script's keys and gives both sides'
    // keys, on the host's machine (its time of day is startOfDayMicros, its BLASTER this).
    platform::LockstepSession* match = nullptr;
    std::optional<std::string> matchBlaster;
    // A match watched: the spectator's session, which gives both players' keys, on the
    // host's machine as for a match (startOfDayMicros, matchBlaster); the script gives none.
    platform::WatchSession* watch = nullptr;
    // The snakes the computer plays from the start (--computer N=STRENGTH), whatever the
    // player's files say.
    std::array<std::optional<platform::Seat>, 3> computers{};
    // Who plays the computer's seats (the game's own strengths unless a measurement says).
    computer::BrainMaker brains = computer::GameBrain;
};

class SimSession {
public:
    explicit SimSession(const SimOptions& options);
    ~SimSession();

    platform::SimBackend& Backend() { return backend_; }
    platform::Machine& Machine() { return station_.machine; }
    platform::FileSystem& Files() { return station_.files; }
    Game& GameObject() { return station_.game; }
    computer::ComputerKeys& Computer() { return computer_; }

    // Schedules a kalo-sim script (throws platform::ScriptError on a bad line).
    void LoadScript(std::string_view scriptText);
    // Records the session into a new file as it runs (platform::RecordingError when it
    // cannot); a failed write is told to onFailure at once.
    void StartRecording(const std::filesystem::path& file, platform::RecordingWriter::FailureReport onFailure = {});
    // The same with a head made before (a network match's).
    void StartRecording(const std::filesystem::path& file, const platform::Recording& head,
                        platform::RecordingWriter::FailureReport onFailure = {});
    // Schedules a recording's BLASTER, keys and end; done before the script, its keys go
    // into the queue before the script's shots of the same moment. The options carry the
    // recording's start time and a data folder holding its player's files.
    void LoadReplay(const platform::Recording& recording);
    // Whether a replayed program failed to end where its recording did.
    bool ReplayOverran() const { return replayOverran_; }
    // Whether the replay stopped the program at its recording's end (or just past it, when
    // it overran).
    bool ReplayStopped() const { return replayStopped_; }
    // How the run ended (once Run has returned) and the machine time it ended at.
    platform::ProcessEnd::Reason EndReason() const { return endReason_; }
    int64_t EndMicros() const { return endMicros_; }
    // Why the recording could not be written to its end, or nothing.
    std::optional<std::string> RecordingFailure() const;
    // Runs the game until it ends or is stopped; then runs the script's remaining shots
    // and text dumps (not after an interruption). Returns kalo-sim's exit status: the game's
    // own when it ended, 0 when the script ran out, 3 when the time limit passed.
    int Run();
    // Whether the game itself ended (rather than being stopped).
    bool Ended() const { return ended_; }
    // Whether the audio file of SimOptions::audioPath could not be opened.
    bool AudioFailed() const { return audioFailed_; }

private:
    // The card's output when nobody records it: it still runs on the machine's clock.
    struct DiscardSink final : platform::AudioSink {
        void Samples(std::span<const uint8_t>, int) override {}
    };

    SimOptions options_;
    platform::SimBackend backend_;
    // A network match's machine around the simulated one.
    std::unique_ptr<platform::LockstepBackend> lockstep_;
    // A watched match's machine around the simulated one.
    std::unique_ptr<platform::WatchBackend> watching_;
    Station station_;
    // The computer at the keyboard, beside the script's keys (not in a replay).
    computer::ComputerKeys computer_;
    DiscardSink discard_;
    std::unique_ptr<std::ofstream> audioFile_;
    std::unique_ptr<platform::WaveRecorder> recorder_;
    std::unique_ptr<platform::SessionRecorder> sessionRecorder_;
    bool audioFailed_ = false;
    bool ended_ = false;
    bool replayOverran_ = false;
    bool replayStopped_ = false;
    platform::ProcessEnd::Reason endReason_ = platform::ProcessEnd::Reason::Program;
    int64_t endMicros_ = 0;
};

// The longest run kalo-sim's --max-seconds may ask for.
inline constexpr double kMaxSimSeconds = 1e7;
// The time limit of a replay whose recording ends at endMicros, when --max-seconds does not
// say: long enough for the recording's end (a second past it, the usual limit at least),
// but no longer than --max-seconds may ask.
double ReplayTimeLimit(int64_t endMicros, double usualSeconds);

// Parses "HH:MM:SS" (with up to six decimals of the second) into microseconds since midnight.
std::optional<int64_t> ParseTimeOfDay(std::string_view text);

} // namespace kalo
