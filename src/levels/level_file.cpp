// The level files: reading a level before every round and writing a new best score back.
#include "levels/level_file.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

#include "levels/shortest_decimal.h"
#include "platform/game_error.h"

namespace kalo {

namespace {

constexpr std::size_t kItems = 8;
using LevelItems = std::array<std::string, kItems>;

std::string LevelPath(std::string_view fileName) { return "system/" + std::string(fileName); }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The file's first eight items as the texts that were read: the bitmap name as a text
// item, then seven number items (a number item also ends at a blank, so "4 100 100" on one
// line is three of them). Reading takes the same items whether the values are wanted or
// the texts are kept, so a file that plays is also a file whose best score can be written
// back.
LevelItems ReadLevelItems(platform::TextReader reader) {
    LevelItems items;
    items[0] = reader.ReadItem();
    for (std::size_t next = 1; next < kItems; ++next) items[next] = reader.ReadNumberText(); // 62 past the end
    return items;
}

// The best score as item 2 is written: a whole number as its digits (a minus sign in front
// when negative), anything else in the shortest form that reads back as the same value;
// never a blank. A value that is no number at all does not fit the file (code 6).
std::string ScoreText(double score) {
    if (!std::isfinite(score)) throw GameError{6};
    if (score == 0.0) return "0"; // also for -0
    const bool whole = score == std::floor(score);
#if defined(__cpp_lib_to_chars)
    std::array<char, 400> buffer{};
    const auto format = whole ? std::chars_format::fixed : std::chars_format::general;
    const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), score, format);
    if (ec != std::errc{}) throw GameError{6};
    const std::string written(buffer.data(), end);
#else
    const std::string written = ShortestDecimal(score, whole);
#endif
    std::string text;
    for (char c : written)
        if (!IsBlank(c)) text.push_back(c);
    return text;
}

} // namespace

// The file as the game writes it: one item per line, the best score replaced.
std::string LevelText(LevelItems items, double bestScore) {
    items[1] = ScoreText(bestScore);
    std::string text;
    for (const std::string& item : items) text += item + "\r\n";
    return text;
}

LevelRecord ReadLevelFile(const platform::FileSystem& files, std::string_view fileName) {
    const LevelItems items = ReadLevelItems(files.OpenText(LevelPath(fileName)));
    const ErrorCause damaged = files.Damaged(LevelPath(fileName));
    LevelRecord level;
    level.backgroundBitmap = items[0];
    level.bestScore = platform::NumberValue(items[1]);
    for (std::size_t p = 1; p <= 2; ++p) {
        const std::size_t first = 2 + (p - 1) * 3;
        level.startDirection[p] = platform::RoundToInt16(platform::NumberValue(items[first]), damaged);
        level.startX[p] = platform::RoundToInt16(platform::NumberValue(items[first + 1]), damaged);
        level.startY[p] = platform::RoundToInt16(platform::NumberValue(items[first + 2]), damaged);
    }
    return level;
}

void WriteBestScore(const platform::FileSystem& files, std::string_view fileName, double bestScore) {
    // The new file is written beside the old one and renamed over it: a refused or failed
    // write leaves the old file whole, and the failure's code goes to the error report.
    files.UpdateWhole(LevelPath(fileName), [&](const std::string& contents) -> std::optional<std::string> {
        return LevelText(ReadLevelItems(platform::TextReader(contents, files.Damaged(LevelPath(fileName)))), bestScore);
    });
}

bool RaiseBestScore(const platform::FileSystem& files, std::string_view fileName, double score) {
    // The file is read again with the player's folder locked: another copy of the game may
    // have kept a better score since this match read the file, and that one stays.
    return files.UpdateWhole(LevelPath(fileName), [&](const std::string& contents) -> std::optional<std::string> {
        const LevelItems items = ReadLevelItems(platform::TextReader(contents, files.Damaged(LevelPath(fileName))));
        if (!(score > platform::NumberValue(items[1]))) return std::nullopt;
        return LevelText(items, score);
    });
}

} // namespace kalo
