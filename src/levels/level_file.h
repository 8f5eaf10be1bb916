// The level files "system/level01.txt" to "system/level05.txt".
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/direction.h"
#include "platform/files.h"

namespace kalo {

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
