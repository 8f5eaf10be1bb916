// The game's files: text read item by item, raw bytes by position, and whole-file
// replacement; every failure becomes a GameError with the code the game reports.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/game_error.h"

namespace kalo::platform {

double NumberValue(std::string_view text);

// A text file's items: leading blanks are skipped, an item ends at a comma or at the end
// of a line (CR LF), a number item also at a blank. Reading past the end raises code 62.
class TextReader {
public:
    // damaged: the cause a read past the end carries (the file it was read from).
    explicit TextReader(std::string contents, std::optional<ErrorCause> damaged = std::nullopt)
        : text_(std::move(contents)), damaged_(std::move(damaged)) {}

    std::string ReadItem();
    // A number item as the text read (it also ends at a blank).
    std::string ReadNumberText();
    // A number item's value: the longest numeric prefix, blanks ignored; 0 when the item
    // does not start with a number.
    double ReadNumber() { return NumberValue(ReadNumberText()); }
    bool AtEnd() const { return pos_ >= text_.size(); }

private:
    void SkipBlanks();
    void SkipSeparator();

    std::string text_;
    std::size_t pos_ = 0;
    std::optional<ErrorCause> damaged_;
};

// The value of a text read as a number: blanks ignored, the longest prefix of the form
// [sign] digits [. digits] [E|D [sign] digits]; 0 when none.
double NumberValue(std::string_view text);
// A number rounded to the nearest int16 (halves to even); code 6 when it does not fit, with
// the cause given (the file the number came from).
int16_t RoundToInt16(double value, const std::optional<ErrorCause>& cause = std::nullopt);

// A file open for raw access by 1-based byte position; bytes past the end read as 0.
class RawFile {
public:
    RawFile() = default;
    explicit RawFile(const std::filesystem::path& path);

    uint64_t Length() const { return length_; }
    // Fills out with the bytes from 1-based position pos on.
    void Read(uint64_t pos, std::span<uint8_t> out);

private:
    std::ifstream stream_;
    uint64_t length_ = 0;
    std::filesystem::path path_;
};

// The player's file a new copy written beside it stands for ("system/controls.txt" for
// "system/controls.txt.new-4711-0", and for the "X.new" of older versions), or nothing when
// the name is no such copy.
std::optional<std::string_view> ReplacedFileOf(std::string_view name);

// The lock file in the player's folder, there only while a copy of the game holds it.
inline constexpr std::string_view kLockFileName = ".lock";

// The game's files under their DOS names ("system/controls.txt", "bmp/title.bmp"). The
// shipped data set is only read; the player's files (the program names them: the sound
// switch, the controls file and the level files with their best scores) live in the player's
// folder, which also takes every write. A player's file missing there is first copied from
// the shipped set, and one that is there is never replaced but by the game's own writes.
// With one folder for both, everything is read and written in it, as on DOS.
//
// Two copies of the game may share the player's folder. Every write goes to a new file of
// its own beside its target, made exclusively, synced and renamed over the target; and every
// write, with whatever it read first to decide it, happens under the folder's lock (an
// advisory lock on its lock file), so no copy ever writes between another's read and write.
class FileSystem {
public:
    // Returns a code to make a write fail as if the system had refused it (61, 70, ...),
    // or nothing to let it go through. The seam that tests inject faults with.
    using WriteFault = std::function<std::optional<int16_t>(std::string_view path)>;
    using WriteObserver = std::function<void(std::string_view path)>;
    using ReadObserver = std::function<void(std::string_view path)>;
    // Called where a test may hold a write up: "wait" when another copy holds the player's
    // folder's lock, before waiting for it; "write" when a file's new contents lie beside it,
    // the lock held, before the rename. It returns when the write may go on.
    using HoldPoint = std::function<void(std::string_view moment, std::string_view path)>;
    // Hears the one line the file layer has for the player beside an error code.
    using Notice = std::function<void(std::string_view line)>;
    // What a read-modify-write makes of a file's contents: the new contents, or nothing to
    // leave the file as it is.
    using Change = std::function<std::optional<std::string>(const std::string& contents)>;

    // How long a write waits for another copy to let the player's folder go before it fails
    // with code 70 (access refused): long enough for any write, short enough that a copy
    // that hangs holding the lock does not hang the other.
    static constexpr std::chrono::milliseconds kLockWait{5000};

    // One folder for the shipped set and the player's files.
    explicit FileSystem(const std::filesystem::path& root);
    // The shipped set and the player's folder apart, with the names of the player's files.
    FileSystem(std::filesystem::path data, std::filesystem::path user, std::span<const std::string_view> playerFiles);

    // Whether a path names one of the player's files.
    bool IsPlayerFile(std::string_view path) const;

    // Opens an existing file for reading (read-only): code 53 when it is missing, 76 when
    // its folder is.
    TextReader OpenText(std::string_view path) const;
    // Opens a file for raw access, read-only. A missing file reads as empty and is not
    // created; a missing folder is code 76.
    RawFile OpenRaw(std::string_view path) const;
    // Replaces the file's whole contents in one step: a new file is written beside it and
    // renamed over it, so a failed write leaves the old file whole.
    void ReplaceWhole(std::string_view path, std::string_view contents) const;
    // Reads the file (copying a player's file from the shipped set first when it is
    // missing) and replaces it whole with what change makes of it, the player's folder
    // locked from the read to the rename. Returns whether the file was replaced.
    bool UpdateWhole(std::string_view path, const Change& change) const;
    bool Exists(std::string_view path) const;

    // The causes the layer's callers give their own failures of a file: missing (a bitmap
    // or the palette, which read as empty), or damaged (a number too large for the game),
    // with the folder the file is read from.
    ErrorCause Missing(std::string_view path) const;
    ErrorCause Damaged(std::string_view path) const;

    void SetWriteFault(WriteFault fault) { fault_ = std::move(fault); }
    void SetWriteObserver(WriteObserver observer) { observer_ = std::move(observer); }
    // Sees the name of every file opened for reading (the tests' view of what was shown).
    void SetReadObserver(ReadObserver observer) { readObserver_ = std::move(observer); }
    // Sees the name of every player's file copied from the shipped set.
    void SetSeedObserver(WriteObserver observer) { seedObserver_ = std::move(observer); }
    void SetHoldPoint(HoldPoint hold) { hold_ = std::move(hold); }
    void SetNotice(Notice notice) { notice_ = std::move(notice); }
    void SetLockWait(std::chrono::milliseconds wait) { lockWait_ = wait; }

private:
    class FolderLock;

    bool InUserFolder(std::string_view path) const { return apart_ && IsPlayerFile(path); }
    // Where a file is read from: a player's file from the player's folder, copied there
    // from the shipped set first when it is missing; every other file from the shipped set.
    std::filesystem::path ReadPath(std::string_view path) const;
    // Where the file a write replaces lies, its folder made when it is missing.
    std::filesystem::path WritePath(std::string_view path) const;
    void Seed(std::string_view path, const std::filesystem::path& own) const;
    void FailIfFaulted(std::string_view path) const;
    // Writes the file's new contents; the player's folder is locked.
    void WriteLocked(std::string_view path, const std::filesystem::path& full, std::string_view contents,
                     bool haveLock) const;

    std::filesystem::path data_;
    std::filesystem::path user_;
    bool apart_ = false;
    std::vector<std::string> playerFiles_;
    WriteFault fault_;
    WriteObserver observer_;
    ReadObserver readObserver_;
    WriteObserver seedObserver_;
    HoldPoint hold_;
    Notice notice_;
    std::chrono::milliseconds lockWait_ = kLockWait;
};

// The game's error code for a failed operating-system call.
int16_t ErrorCodeFromErrno(int err, bool writing);

} // namespace kalo::platform
