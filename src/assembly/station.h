// The game put together on a machine, one way for every program (kalo and kalons in the
// window, the page, kalo-sim and the tests): the machine on its backend, the file layer over
// the shipped data set and the player's folder, the game with its sound, and the sound card
// jumpered where the machine's BLASTER says.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/backend/backend.h"
#include "platform/devices/sound_blaster.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/process_end.h"
#include "round/game.h"
#include "sound/sound.h"

namespace kalo {

// The files a player changes, as the game names them: the sound switch, the controls file,
// the level files with their best scores, and who plays player 2. They live in the player's
// folder, and a recording carries them, in this order.
inline constexpr std::array<std::string_view, 8> kPlayerFiles{
    "system/sound.txt",   "system/controls.txt", "system/level01.txt", "system/level02.txt",
    "system/level03.txt", "system/level04.txt",  "system/level05.txt", "system/computer.txt"};

// The file layer over the shipped data set and the player's folder, which holds the
// player's files (everything in one folder when both are the same).
platform::FileSystem PlayerFileSystem(const std::filesystem::path& data, const std::filesystem::path& user);

class Station {
public:
    // The machine on the backend and the game on the files with its sound; every file the
    // game writes is a line of the machine's event log. The backend must outlive it.
    Station(platform::Backend& backend, platform::FileSystem files, std::unique_ptr<SoundSystem> sound);
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // Runs the game from its start, the sound card jumpered as given or else where the
    // machine's BLASTER says, until the program ends or is stopped: how it ended.
    platform::ProcessEnd Run(std::optional<platform::CardJumpers> jumpers = std::nullopt);

    platform::Machine machine;
    platform::FileSystem files;
    Game game;
};

} // namespace kalo
