// The one error type of the game: a failure carrying its error code to the error trap.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kalo {

// What the file layer knows of a failure: what went wrong, with which file (when a file's
// and not a folder's) in which folder of the computer. The error report shows it beneath
// its message, with what the player can do about it.
struct ErrorCause {
    enum class Kind : uint8_t {
        Missing, // the file is not in the folder
        MissingFolder, // the folder is not there
        Damaged, // the file holds too few items, or a number too large
        Unreadable, // the file may not be read
        Unwritable, // the file, or the folder, may not be written
        Blocked, // something other than a folder stands where the folder must be made
        DiskFull, // the disk that holds the folder is full
        DeviceFailed, // the disk failed, or is not ready
        NoPlayerFolder, // no home folder is known to keep the player's files in
        Locked, // another copy of the game held the player's folder for too long
    };
    Kind kind = Kind::Missing;
    std::string file{}; // the file's name; empty when the folder is what failed
    std::string folder{}; // the folder, as the computer names it
    // The file is one of the player's own (in the player's folder, apart from the shipped
    // set), which the game copies from the shipped set again when it is missing.
    bool playerFile = false;
    bool operator==(const ErrorCause&) const = default;
};

// Thrown by any operation that fails; caught once, at the program entry, which runs the
// error report. Codes: 5 bad argument, 6 overflow, 7 out of memory, 10 table created twice,
// 53 file not found, 55 file already open, 57 device I/O error, 61 disk full, 62 read past
// end of file, 70 permission denied, 71 disk not ready, 76 path not found. The cause, where
// the file layer knows it, never changes the code or the message.
struct GameError {
    int16_t code = 0;
    std::optional<ErrorCause> cause{};
};

} // namespace kalo
