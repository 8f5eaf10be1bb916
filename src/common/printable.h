// Bytes from outside (a file's line, a file name) made safe to print on a terminal.
#pragma once

#include <string>
#include <string_view>

namespace kalo {

// The bytes as they read, but every control character (C0, DEL, and the C1 range of
// UTF-8) and every byte that is not part of a valid UTF-8 character written \xNN, so
// that no byte of a hostile file can move the cursor, retitle or clear the terminal.
std::string Printable(std::string_view bytes);

} // namespace kalo
