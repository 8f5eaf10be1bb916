// Recordings of whole sessions: what the game found at the start (program, time of day,
// data set, BLASTER, the player's files), every key with the machine time it entered the
// key queue, and the end. A small line-based text format, read strictly: a recording is
// taken whole and consistent, or refused with the reason.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/player_seats.h"

namespace kalo::platform {

struct RecordingError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline constexpr std::string_view kRecordingMagic = "vornix-replay";
inline constexpr int kRecordingVersion = 2;
// The longest line a recording holds, its line end not counted.
inline constexpr std::size_t kMaxRecordingLine = 200;
// Bytes a "bytes" line carries.
inline constexpr std::size_t kBytesPerLine = 64;
// The largest player's file (or BLASTER text) a recording keeps.
inline constexpr std::size_t kMaxRecordedFile = 1 << 20;
// Machine times are below this (about 31 years).
inline constexpr int64_t kMaxRecordedMicros = 1'000'000'000'000'000;

struct RecordedKey {
    int64_t micros = 0;
    std::string key; // as ReadKey gives it: one non-zero byte, or a zero byte and a scan code
    bool operator==(const RecordedKey&) const = default;
};

struct RecordedEnd {
    // True when the program ended itself (the quit, the error report); false when it was
    // stopped from outside (the window closed, the script or the time limit ran out).
    bool byProgram = true;
    int status = 0;
    int64_t micros = 0;
    bool operator==(const RecordedEnd&) const = default;
};

struct Recording {
    std::string program; // "kalo" or "kalons"
    int64_t startOfDayMicros = 0;
    std::string dataSet; // the data set's digest, 64 hex digits
    std::optional<std::string> blaster;
    // The snakes the command line gave the computer (index 1 and 2), which the game shows.
    std::array<std::optional<Seat>, 3> givenSeats{};
    // The player's files in the order of kPlayerFiles (the order a recording lists them);
    // nothing for a file that was missing.
    std::array<std::optional<std::string>, kPlayerFiles.size()> files;
    std::vector<RecordedKey> keys;
    // Missing when the session was killed or crashed before it could write it.
    std::optional<RecordedEnd> end;
    bool operator==(const Recording&) const = default;
};

// The lines of a recording up to its first key, each ending in a line feed.
std::string FormatRecordingHead(const Recording& recording);
std::string FormatRecordedKey(const RecordedKey& key);
std::string FormatRecordedEnd(const RecordedEnd& end);
std::string FormatRecording(const Recording& recording);

// Reads a recording; RecordingError names the line and what is wrong with it. Only the
// form FormatRecording writes is taken.
Recording ParseRecording(std::string_view text);
// Reads a recording file; RecordingError when it is missing, unreadable or damaged.
Recording ReadRecordingFile(const std::filesystem::path& path);

// Writes a recording as the session runs: the head at once, then each key and the end as
// they come, each line in one write, so a session that is killed leaves every line it got to.
class RecordingWriter {
public:
    // Creates (or empties) the file and writes the head; RecordingError when it cannot.
    RecordingWriter(const std::filesystem::path& path, const Recording& head);
    ~RecordingWriter();
    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;

    void Key(int64_t micros, const std::string& key);
    void End(const RecordedEnd& end);
    // Why a write failed (the file stops there), or nothing.
    const std::optional<std::string>& Failure() const { return failure_; }

private:
    void Line(const std::string& text);

    int fd_ = -1;
    std::filesystem::path path_;
    std::optional<std::string> failure_;
};

} // namespace kalo::platform
