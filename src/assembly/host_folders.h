// Where the game's two folders lie on this computer: the shipped data set, which is only
// read, and the player's folder, which holds the files the game writes.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalo {

using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The player's folder, as games on Linux keep theirs: $XDG_DATA_HOME/vornix when
// XDG_DATA_HOME is an absolute path, else ~/.local/share/vornix (HOME, or the account's
// home folder when HOME is not set); empty when no home folder is known.
std::filesystem::path DefaultUserFolder(const EnvironmentLookup& environment);

// The shipped data set: the first candidate that holds a "system" folder, else the first
// candidate, so that the game's error report tells what is missing there.
std::filesystem::path FindDataFolder(const std::vector<std::filesystem::path>& candidates);

// Makes a folder and those above it that are missing, each readable by its owner alone
// (0700), as the player's folder and its replays/ are kept; the error of the first that
// cannot be made, or nothing.
std::error_code MakePrivateFolders(const std::filesystem::path& folder);

// The folder the running program's file lies in (empty when it cannot be told).
std::filesystem::path ProgramFolder();

} // namespace kalo
