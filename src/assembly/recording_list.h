// The player's recordings as `kalo --recordings` lists them.
#pragma once

#include <filesystem>
#include <string>

namespace kalo {

// One line a recording in the folder, by name: its name, the program that made it, the date
// and time its file was last written, its length in machine time (to its end line, or to its
// last key when it has none) and how it ended; a file that is not a recording that can be
// replayed says why instead. A heading first; a folder without recordings says so.
std::string ListRecordings(const std::filesystem::path& folder);

// How an end line reads in the list.
std::string DescribeEnd(bool byProgram, int status);

} // namespace kalo
