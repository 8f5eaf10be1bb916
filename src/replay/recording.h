// Recordings of whole sessions: what the game found at the start (program, build, time of
// day, data set, BLASTER, the player's files), every key with the machine time it entered
// the key queue, and the end. A small line-based text format, read strictly: a recording is
// taken whole and consistent, or refused with the reason.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/player_seats.h"

namespace kalo::platform {

// The names of the player's files as the program gives them ("system/sound.txt", ...): a
// recording lists those files, in that order.
using PlayerFileNames = std::span<const std::string_view>;

struct RecordingError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline constexpr std::string_view kRecordingMagic = "vornix-replay";
// The version written; versions 1 (no build, no list of the data set's files) and 2 (no
// computer's seats, no "system/computer.txt") are still read.
inline constexpr int kRecordingVersion = 3;
// Whether a recording of this version lists one of the player's files: player 2's seat,
// "system/computer.txt", came with version 3.
bool ListsPlayerFile(int version, std::string_view name);
// The longest line a recording holds, its line end not counted.
inline constexpr std::size_t kMaxRecordingLine = 200;
// Bytes a "bytes" line carries.
inline constexpr std::size_t kBytesPerLine = 64;
// The largest player's file (or BLASTER text) a recording keeps.
inline constexpr std::size_t kMaxRecordedFile = 1 << 20;
// Machine times are below this (about 31 years).
inline constexpr int64_t kMaxRecordedMicros = 1'000'000'000'000'000;

// Which build of the game made a recording: its version and the SHA-256 of its sources.
struct BuildIdentity {
    std::string version; // 1 to 32 letters, digits and . + - _
    std::string sources; // 64 hex digits
    bool operator==(const BuildIdentity&) const = default;
};

// One file the data set's digest covers, as a recording lists it to tell later what
// differs: its path ("bmp/title.bmp") and the first 16 hex digits of its SHA-256.
struct DataFile {
    std::string path;
    std::string digest;
    bool operator==(const DataFile&) const = default;
};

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

// One of the player's files as the session found it; nothing when it was missing.
struct PlayerFile {
    std::string name;
    std::optional<std::string> contents;
    bool operator==(const PlayerFile&) const = default;
};

struct Recording {
    int version = kRecordingVersion;
    std::string program; // "kalo" or "kalons"
    // Version 2 on: the build that made it (nothing in a version 1 recording).
    std::optional<BuildIdentity> build;
    // A network match's: which side's machine recorded it, "host" or "guest" (version 2 on).
    std::optional<std::string> side;
    int64_t startOfDayMicros = 0;
    std::string dataSet; // the data set's digest, 64 hex digits
    // Version 2 on: the files the digest covers, in its order.
    std::vector<DataFile> dataFiles;
    std::optional<std::string> blaster;
    // Version 3 on: the snakes the command line gave the computer (index 1 and 2).
    std::array<std::optional<Seat>, 3> givenSeats{};
    // The player's files, in the order the program names them.
    std::vector<PlayerFile> files;
    std::vector<RecordedKey> keys;
    // Missing when the session was killed or crashed before it could write it.
    std::optional<RecordedEnd> end;
    bool operator==(const Recording&) const = default;
};

// The lines of a recording up to its first key, each ending in a line feed, in the layout
// of its version.
std::string FormatRecordingHead(const Recording& recording);
std::string FormatRecordedKey(const RecordedKey& key);
std::string FormatRecordedEnd(const RecordedEnd& end);
std::string FormatRecording(const Recording& recording);

// Reads a recording of any version, of a program whose player's files have these names;
// RecordingError names the line and what is wrong with it, the file's own bytes escaped
// (control characters as \xNN). Only the form FormatRecording writes is taken, and only keys
// a keyboard gives.
Recording ParseRecording(std::string_view text, PlayerFileNames playerFiles);
// Reads a recording file; RecordingError when it is missing, unreadable or damaged.
Recording ReadRecordingFile(const std::filesystem::path& path, PlayerFileNames playerFiles);

// The folders the game reads its data set from, in the order the digest takes them.
inline constexpr std::array<std::string_view, 4> kDataFolders{"system", "bmp", "sprites", "sounds"};

// Whether the data set's digest covers a file of this path ("bmp/title.bmp"): a file of a kind
// the game reads, in the folder it reads that kind from (system/*.pal, bmp/*.bmp,
// sprites/*.awd, sounds/*.wav, in any case; the player's files, text files, are none of
// these), and with a name a data-file line can hold. Anything else in those folders (a README, an editor's backup) is
// a stray the game never reads.
bool IsDataSetPath(std::string_view path);

// How a data-file line writes a path: bytes 0x21 to 0x7E but the backslash as they are,
// every other byte as \xNN; nothing when the line would be too long for a recording.
std::optional<std::string> WrittenPath(std::string_view path);

// Writes a recording as the session runs: the head at once, then each key and the end as
// they come, each line in one write, so a session that is killed leaves every line it got to.
// A write that fails (a full disk) cuts the file back to its last whole line and stops
// there, so the recording still replays up to its last key; the failure is told at once.
class RecordingWriter {
public:
    using FailureReport = std::function<void(const std::string& why)>;

    // Creates the file new, never through a link and never over anything that is there,
    // readable by its owner alone, and writes the head. RecordingError when it cannot; a
    // file it created is removed again then, so a refused recording leaves nothing.
    RecordingWriter(const std::filesystem::path& path, const Recording& head, FailureReport onFailure = {});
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
    // The bytes of whole lines in the file.
    int64_t whole_ = 0;
    std::optional<std::string> failure_;
    FailureReport onFailure_;
};

} // namespace kalo::platform
