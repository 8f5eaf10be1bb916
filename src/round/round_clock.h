// The round clock, the closing wall and the end of a round.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "round/game.h"

namespace kalo {

// The clock's four characters: a blank, the seconds right-aligned in two places, a blank.
std::string ClockText(int secondsLeft);

// Clock seconds between close-ins while `elapsed` seconds are used: 10 with 90 or more
// left, 9 with 80 to 89, and so on down to 1 in the last 9.
int16_t ShrinkInterval(int16_t elapsed);
// Counts a clock second towards the next close-in; true when the wall closes in now.
bool CountShrinkSecond(int16_t& secondsSinceShrink, int16_t elapsed);

// What happens when `elapsed` reaches a value: a new clock colour (0 for none) and a cue
// (empty for none).
struct ClockMark {
    int16_t colour = 0;
    std::string_view cue;
};
ClockMark ClockMarkAt(int16_t elapsed);

void DrawClock(Game& game);
void TickClock(Game& game);
void CloseInWall(Game& game);
// The time bonus, the dimming and, when time ran out, the time-up picture.
void EndRound(Game& game);
void CountTimeBonus(Game& game, int player);

} // namespace kalo
