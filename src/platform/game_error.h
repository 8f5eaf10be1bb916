// The one error type of the game: a failure carrying its error code to the error trap.
#pragma once

#include <cstdint>

namespace kalo {

// Thrown by any operation that fails; caught once, at the program entry, which runs the
// error report. Codes: 5 bad argument, 6 overflow, 7 out of memory, 10 table created twice,
// 53 file not found, 55 file already open, 57 device I/O error, 61 disk full, 62 read past
// end of file, 70 permission denied, 71 disk not ready, 76 path not found.
struct GameError {
    int16_t code = 0;
};

} // namespace kalo
