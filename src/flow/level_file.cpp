// The level files (first cut: reading only).
#include "flow/level_file.h"

namespace kalo {

// Items are read strictly in file order: picture name, best score, then direction, x and y for
// player 1 and the same three for player 2. Reordering these reads would misassign the values.
void ReadLevelFile(Game& game, std::string_view fileName) {
    platform::TextReader reader = game.files.OpenText("system/" + std::string(fileName));
    LevelRecord& level = game.state.CurrentLevel;
    level.backgroundBitmap = reader.ReadItem();
    level.bestScore = reader.ReadNumber();
    for (int p = 1; p <= 2; ++p) {
        level.startDirection[p] = platform::RoundToInt16(reader.ReadNumber());
        level.startX[p] = platform::RoundToInt16(reader.ReadNumber());
        level.startY[p] = platform::RoundToInt16(reader.ReadNumber());
        // Only direction and position are copied to the live player; its other fields keep their
        // values.
        game.players[p].direction = level.startDirection[p];
        game.players[p].x = level.startX[p];
        game.players[p].y = level.startY[p];
    }
}

void WriteBestScore(const platform::FileSystem&, std::string_view, double) {}

} // namespace kalo
