// The game-wide state shared by every screen, and the contents of a level file.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kalo {

// Directions: 0 standing, 1 up (y - 1), 2 down (y + 1), 3 left (x - 1), 4 right (x + 1).
enum Direction : int16_t { kStanding = 0, kUp = 1, kDown = 2, kLeft = 3, kRight = 4 };

struct LevelRecord {
    std::string backgroundBitmap;
    double bestScore = 0.0;
    // Indexed by player, 1 and 2 (index 0 unused).
    std::array<int16_t, 3> startDirection{};
    std::array<int16_t, 3> startX{};
    std::array<int16_t, 3> startY{};
};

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
