// Numbers drawn with digit sprites.
#include "gfx/numbers.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace kalo {

namespace {

// Turns values into decimal text and draws one sprite per character in Replace mode, so new digits
// cover old ones. DrawNumber and DrawCount share the small digits, while DrawScore uses the large
// ones. DrawCount and DrawScore also write the limited value back to the caller's variable. Both
// tables are indexed by digit and must stay in order from 0 to 9.
constexpr std::string_view kSmall[] = {"n0", "n1", "n2", "n3", "n4", "n5", "n6", "n7", "n8", "n9"};
constexpr std::string_view kLarge[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};

// Expects digits only, since each character indexes kSmall. With x = 10, "42" is drawn at 14 and
// 18.
void DrawSmallDigits(platform::Machine& machine, const SpriteCatalogue& sprites, int x, int y, const std::string& t) {
    for (std::size_t k = 1; k <= t.size(); ++k)
        DrawSprite(machine, x + 4 * static_cast<int>(k), y, sprites.Get(kSmall[t[k - 1] - '0']), DrawMode::Replace);
}

} // namespace

void DrawNumber(platform::Machine& machine, const SpriteCatalogue& sprites, int x, int y, int16_t value) {
    // Widened before negating, so -32768 becomes 32768; no sign is drawn.
    const int magnitude = value < 0 ? -static_cast<int>(value) : value;
    DrawSmallDigits(machine, sprites, x, y, std::to_string(magnitude));
}

void DrawCount(platform::Machine& machine, const SpriteCatalogue& sprites, int x, int y, int16_t& value) {
    if (value > 999) value = 999;
    // Counts are never negative; one that were would show its size, held at 999 like any.
    const int magnitude = std::min(value < 0 ? -static_cast<int>(value) : static_cast<int>(value), 999);
    std::string t = std::to_string(magnitude);
    // The limit of 999 keeps this unsigned subtraction from wrapping; 7 becomes "007".
    t.insert(0, 3 - t.size(), '0');
    DrawSmallDigits(machine, sprites, x, y, t);
}

void DrawScore(platform::Machine& machine, const SpriteCatalogue& sprites, int x, int y, double& value) {
    // The caller loses the fraction too: 1234.7 is stored as 1234 and drawn as "####1234".
    value = std::floor(value);
    if (value > kScoreCap) value = kScoreCap;
    // Scores are never negative; one that were would show as zero.
    const long long whole = value > 0 ? static_cast<long long>(value) : 0;
    std::string t = std::to_string(whole);
    t.insert(0, 8 - t.size(), '#');
    for (int k = 1; k <= 8; ++k) {
        const char c = t[static_cast<std::size_t>(k - 1)];
        const Sprite& cell = c == '#' ? sprites.Get("#") : sprites.Get(kLarge[c - '0']);
        DrawSprite(machine, x + 5 * k, y, cell, DrawMode::Replace);
    }
}

} // namespace kalo
