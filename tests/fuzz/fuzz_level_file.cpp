// Fuzz target: any bytes as a level file read into the game, or end in code 62 (too few
// items) or 6 (a start value outside int16). A file that reads takes its best score back
// and reads again as the same level; a file that does not read is not rewritten.
#include <string>

#include "fuzz_common.h"
#include "levels/level_file.h"
#include "platform/game_error.h"
#include "round/game.h"
#include "round/match.h"

namespace {

using namespace kalo;

bool SameLevel(const LevelRecord& a, const LevelRecord& b) {
    return a.backgroundBitmap == b.backgroundBitmap && a.bestScore == b.bestScore &&
           a.startDirection == b.startDirection && a.startX == b.startX && a.startY == b.startY;
}

bool StartsMatch(const Game& game) {
    const LevelRecord& level = game.state.CurrentLevel;
    for (int p = 1; p <= 2; ++p) {
        const PlayerState& player = game.players[p];
        if (player.direction != level.startDirection[p] || player.x != level.startX[p] || player.y != level.startY[p])
            return false;
    }
    return true;
}

// The code ReadLevelFile ends with, or 0 when it read the level.
int16_t ReadCode(Game& game) {
    try {
        ReadLevelFile(game, "level01.txt");
    } catch (const GameError& e) {
        fuzz::Expect(e, {62, 6});
        return e.code;
    }
    if (!StartsMatch(game)) std::abort();
    return 0;
}

// A rewritten level file is eight items, one per line, each ending in CR LF.
void CheckLayout(const fuzz::fs::path& path) {
    const std::string text = fuzz::ReadAll(path);
    int lines = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            if (i + 1 >= text.size() || text[i + 1] != '\n') std::abort();
            ++lines;
            ++i;
        } else if (text[i] == '\n' || text[i] == ',') {
            std::abort();
        }
    }
    if (lines != 8 || text.size() < 2 || text.substr(text.size() - 2) != "\r\n") std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::fs::path path = fuzz::ScratchDir() / "system/level01.txt";
    fuzz::WriteInput(path, data, size);
    fuzz::FreshMachine fresh;
    platform::Machine& machine = fresh.machine;
    platform::FileSystem files(fuzz::ScratchDir());
    Game game(machine, files, MakeSilentSound());

    const int16_t code = ReadCode(game);
    if (code == 62) {
        // Too few items to read is too few to write back: the file stays as it was.
        try {
            WriteBestScore(files, "level01.txt", 1234);
            std::abort();
        } catch (const GameError& e) {
            fuzz::Expect(e, {62});
        }
        if (fuzz::ReadAll(path) != std::string(reinterpret_cast<const char*>(data), size)) std::abort();
        return 0;
    }

    // The best score it read, written back, changes nothing the game reads; a start value
    // too large for the round stays as its text and is refused again.
    const LevelRecord first = game.state.CurrentLevel;
    WriteBestScore(files, "level01.txt", code == 0 ? first.bestScore : 0.0);
    CheckLayout(path);
    if (ReadCode(game) != code) std::abort();
    if (code != 0) return 0;
    if (!SameLevel(game.state.CurrentLevel, first)) std::abort();

    // A new best score of the game's kind (whole, at most eight digits) reads back as itself
    // and leaves everything else of the level alone.
    const double score = static_cast<double>(size * 7919 % 100'000'000);
    WriteBestScore(files, "level01.txt", score);
    CheckLayout(path);
    if (ReadCode(game) != 0) std::abort();
    LevelRecord expected = first;
    expected.bestScore = score;
    if (!SameLevel(game.state.CurrentLevel, expected)) std::abort();
    return 0;
}
