// The game-wide state shared by every screen.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "levels/level_file.h"

namespace kalo {

struct GameState {
    int16_t SoundEnabled = 0;
    int16_t PracticeMode = 0;
    int16_t MenuChoice = 1;
    int16_t SelectedLevel = 1;
    int16_t BackToTitle = 0;
    std::string LevelFileName;
    // Indexed by player, 1 and 2 (index 0 unused).
    std::array<double, 3> MatchScore{};
    LevelRecord CurrentLevel;
};

} // namespace kalo
