// The level files "system/level01.txt" to "system/level05.txt".
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace kalo {

// Directions: 0 standing, 1 up (y - 1), 2 down (y + 1), 3 left (x - 1), 4 right (x + 1).
enum Direction : int16_t { kStanding = 0, kUp = 1, kDown = 2, kLeft = 3, kRight = 4 };

// The contents of a level file.
struct LevelRecord {
    std::string backgroundBitmap;
    double bestScore = 0.0;
    // Indexed by player, 1 and 2 (index 0 unused).
    std::array<int16_t, 3> startDirection{};
    std::array<int16_t, 3> startX{};
    std::array<int16_t, 3> startY{};
};

// The level with both players' start direction and position.
LevelRecord ReadLevelFile(const platform::FileSystem& files, std::string_view fileName);
// Rewrites the file with its second item replaced by bestScore.
void WriteBestScore(const platform::FileSystem& files, std::string_view fileName, double bestScore);
// Rewrites the file with score as its best score when score is above the best the file
// holds now, read again with the player's folder locked, so that a better score another
// copy of the game kept meanwhile is never lowered. Returns whether it was written.
bool RaiseBestScore(const platform::FileSystem& files, std::string_view fileName, double score);

} // namespace kalo
