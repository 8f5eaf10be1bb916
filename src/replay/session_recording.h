// A session recorded as it runs, and a recording checked before and after it is replayed.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/machine.h"
#include "platform/process_end.h"
#include "replay/recording.h"

namespace kalo::platform {

class SessionRecorder {
public:
    struct Start {
        std::string program; // "kalo" or "kalons"
        int64_t startOfDayMicros = 0;
        std::filesystem::path dataDir; // the shipped data set
        std::filesystem::path playerDir; // where the player's files are
        PlayerFileNames playerFiles; // their names
        BuildIdentity build; // the build that records
        // Told at once when a write fails (the file then ends with its last whole line).
        RecordingWriter::FailureReport onFailure{};
    };

    // Writes the head (the player's files as they are now, the seats given to the computer)
    // into a new file and records every key the machine queues from now on. RecordingError
    // when the file cannot be made or written, or a player's file cannot be read; no file is
    // left then.
    SessionRecorder(const std::filesystem::path& file, Machine& machine, const Start& start);
    // The same with a head made before (SessionHead; a network match's, which both sides
    // record).
    SessionRecorder(const std::filesystem::path& file, Machine& machine, const Recording& head,
                    RecordingWriter::FailureReport onFailure = {});
    ~SessionRecorder();
    SessionRecorder(const SessionRecorder&) = delete;
    SessionRecorder& operator=(const SessionRecorder&) = delete;

    // Writes the end: the program's own end, or a stop from outside.
    void Finish(const ProcessEnd& end);
    // Why the recording could not be written to the end, or nothing.
    const std::optional<std::string>& Failure() const { return writer_->Failure(); }

private:
    Machine& machine_;
    std::unique_ptr<RecordingWriter> writer_;
};

// The head a session's recording begins with: the start as given, the data set's digest,
// the machine's BLASTER, the seats given to the computer and the player's files as they are
// now. RecordingError when BLASTER is too long or a player's file cannot be read.
Recording SessionHead(const SessionRecorder::Start& start, const std::optional<std::string>& blaster,
                      const std::array<std::optional<Seat>, 3>& givenSeats = {});

// Checks that a recording can be replayed by this program on this data set;
// RecordingError says why not.
void CheckReplay(const Recording& recording, std::string_view program, const std::filesystem::path& dataDir);

// When a recording was made by another build than this one (or by one that did not name
// itself), what to tell before it plays: it may play another game.
std::optional<std::string> BuildDifference(const Recording& recording, const BuildIdentity& here);

// A replay's status when it did not end as its recording did.
inline constexpr int kReplayWentAnotherWay = 4;

// How a replay ended against its recording's end line: nothing when they agree, else what
// each says ("recorded exit 0 at 47.086510 s, replayed exit 1 at 12.000000 s"). `replayed`
// is the program's own end, or the stop at a stop line; stillRunning says the program ran
// past the moment its recording says it ended itself, and was stopped at replayed.micros.
std::optional<std::string> EndDifference(const RecordedEnd& recorded, const RecordedEnd& replayed, bool stillRunning);

} // namespace kalo::platform
