// The level files "system/level01.txt" to "system/level05.txt".
#pragma once

#include <string_view>

#include "game.h"

namespace kalo {

// Fills CurrentLevel and both players' start direction and position.
void ReadLevelFile(Game& game, std::string_view fileName);
// Rewrites the file with its second item replaced by bestScore.
void WriteBestScore(const platform::FileSystem& files, std::string_view fileName, double bestScore);

} // namespace kalo
