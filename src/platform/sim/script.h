// kalo-sim's scripts: timed keys, waits, screenshots and text-screen dumps.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/sim_backend.h"

namespace kalo::platform {

struct ScriptError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A key name of the scripts ("Enter", "Up", "F11", "Ctrl+X", "a") as ReadKey's text: the
// names of the keyboard's table (platform/key_table.h).
std::optional<std::string> KeyFromName(std::string_view name);

struct Script {
    enum class Kind { Wait, Key, Shot, Text, UntilEnd };
    struct Command {
        Kind kind;
        double seconds = 0; // Wait
        std::vector<std::string> keys; // Key
        std::string name; // Shot, Text
        int line = 0;
    };
    std::vector<Command> commands;
};

// Parses a script; ScriptError names the line of a command it does not know.
Script ParseScript(std::string_view text);

// Writes the display as seen into dir/name.png and, with its colour registers as the
// colour table, dir/name.bmp.
void WriteScreenshot(const Machine& machine, const std::filesystem::path& dir, const std::string& name);
// Writes the text screen into dir/name.txt, and as the window shows it into dir/name.png.
void WriteTextScreen(const Machine& machine, const std::filesystem::path& dir, const std::string& name);

// Schedules the script on the backend: keys at their times, shots and text dumps as probes
// at their exact times (which also run after the program has ended), and the stop when the
// script runs out (unless it says until-end).
void ScheduleScript(const Script& script, SimBackend& backend, const std::filesystem::path& outDir);

} // namespace kalo::platform
