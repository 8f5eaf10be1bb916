// kalo's and kalons' command line for recordings: --record FILE, --replay FILE, --speed N.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kalo {

struct RecordingOptions {
    std::filesystem::path record; // empty: no recording
    std::filesystem::path replay; // empty: the player plays
    int speed = 1;                // 1 to 8, for a replay
};

// Takes the recording options out of the arguments (the others stay, in order). Returns
// what is wrong with them, or nothing.
std::optional<std::string> TakeRecordingOptions(std::vector<std::string>& arguments, RecordingOptions& options);

// Where a recording named on the command line lies: a name without a folder part is in the
// "replays" folder of the player's folder.
std::filesystem::path RecordingPath(const std::filesystem::path& given, const std::filesystem::path& playerDir);

} // namespace kalo
