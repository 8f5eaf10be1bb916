// kalo's and kalons' command line for recordings.
#include "tools/real_recording.h"

namespace kalo {

// Sorts a program's arguments into recording options and the rest, checks which options go
// together, and finds the folder a recording belongs in.
std::optional<std::string> TakeRecordingOptions(std::vector<std::string>& arguments, RecordingOptions& options) {
    std::vector<std::string> rest;
    bool speedGiven = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        if (arg != "--record" && arg != "--replay" && arg != "--speed") {
            rest.push_back(arg);
            continue;
        }
        if (i + 1 >= arguments.size() || arguments[i + 1].empty()) return arg + " needs a value";
        // Whatever follows is the value, even if it looks like an option.
        const std::string& value = arguments[++i];
        if (arg == "--record") options.record = value;
        if (arg == "--replay") options.replay = value;
        if (arg == "--speed") {
            if (value.size() != 1 || value[0] < '1' || value[0] > '8') return "--speed takes 1 to 8";
            options.speed = value[0] - '0';
            speedGiven = true;
        }
    }
    if (!options.record.empty() && !options.replay.empty()) return "--record and --replay cannot go together";
    if (speedGiven && options.replay.empty()) return "--speed is for --replay";
    // Replaced only on success, since arg and value refer into the old list; after an error the
    // caller's arguments are intact, though options may be partly filled.
    arguments = std::move(rest);
    return std::nullopt;
}

std::filesystem::path RecordingPath(const std::filesystem::path& given, const std::filesystem::path& playerDir) {
    // "a.rec" goes into replays, "./a.rec" stays as given.
    if (given.has_parent_path()) return given;
    return playerDir / "replays" / given;
}

} // namespace kalo
