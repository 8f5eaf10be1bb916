// What the computer reads off the screen besides the field: whether a round is in play, the
// clock's number, where the heads stand.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kalo::computer {

// The clock's number (0 to 99) as its four characters show it, or nothing when the clock's
// place shows no number.
std::optional<int> ReadClock(std::span<const uint8_t> frame);
// A round is in play from the moment the clock's frame and number are drawn after the start
// signal until the screen goes (the colours of a fade do not count: the pictures do).
bool RoundInPlay(std::span<const uint8_t> frame);
// The pixels of a colour inside the arena's border, as board indices; at most `most` + 1 of
// them (enough to tell "too many").
std::vector<int> ArenaPixelsOf(std::span<const uint8_t> frame, uint8_t colour, int most);

} // namespace kalo::computer
