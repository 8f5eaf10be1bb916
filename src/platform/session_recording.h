// A session recorded as it runs, and a recording checked before it is replayed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/machine.h"
#include "platform/process_end.h"
#include "platform/recording.h"

namespace kalo::platform {

class SessionRecorder {
public:
    struct Start {
        std::string program; // "kalo" or "kalons"
        int64_t startOfDayMicros = 0;
        std::filesystem::path dataDir; // the shipped data set
        std::filesystem::path playerDir; // where the player's files are
    };

    // Writes the head (the player's files as they are now, the seats given to the computer)
    // and records every key the machine queues from now on. RecordingError when the file
    // cannot be written or a player's file cannot be read.
    SessionRecorder(const std::filesystem::path& file, Machine& machine, const Start& start);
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

// Checks that a recording can be replayed by this program on this data set;
// RecordingError says why not.
void CheckReplay(const Recording& recording, std::string_view program, const std::filesystem::path& dataDir);

} // namespace kalo::platform
