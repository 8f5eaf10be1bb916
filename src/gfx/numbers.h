// Numbers drawn with digit sprites: round wins, pickup counts and scores.
#pragma once

#include <cstdint>

#include "gfx/sprites.h"

namespace kalo {

// Small digits from x + 4, as many as the number has.
void DrawNumber(platform::Machine& machine, const SpriteCatalogue& sprites, int x, int y, int16_t value);
// Small digits, three places with leading zeros; a value above 999 becomes 999.
void DrawCount(platform::Machine& machine, const SpriteCatalogue& sprites, int x, int y, int16_t& value);
// The largest score the eight places show.
inline constexpr double kScoreCap = 99'999'999.0;
// Large digits in eight places filled from the right with the filler in front; the value
// is rounded down and held at kScoreCap.
void DrawScore(platform::Machine& machine, const SpriteCatalogue& sprites, int x, int y, double& value);

} // namespace kalo
