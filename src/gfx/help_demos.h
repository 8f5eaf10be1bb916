// The help screen's four demonstrations: two trails each over "help.bmp", turned by a
// script, in the black areas layout::kHelpDemoAreas gives. The help screen plays them; mkdata's
// mock-up and the data set's tests play the same scripts to see where they draw.
#pragma once

#include <cstdint>
#include <vector>

#include "common/direction.h"

namespace kalo {

inline constexpr int kHelpDemos = 4;

struct DemoSnake {
    int16_t direction;
    int16_t x, y;
};

// A demonstration as it runs: its two snakes and the steps since its (re)start.
struct HelpDemo {
    DemoSnake snake1, snake2;
    int16_t counter = 0;
};

// Demonstration n (0 to 3) at its start.
HelpDemo StartHelpDemo(int n);
// Moves both snakes a pixel; a standing snake stays. The game then draws each moving
// snake where it now is, so a start pixel is never drawn.
void MoveHelpDemo(HelpDemo& demo);
// Counts the step and carries out the script's entry for it: turns, the stop (both snakes
// back at their starts, standing) or the restart (moving again from the start). True at a
// restart, where the demonstration's area is to be wiped.
bool AdvanceHelpDemo(int n, HelpDemo& demo);

struct DemoPixel {
    int x, y, colour;
};
// Every pixel demonstration n draws in one cycle, in order, after `steps` steps at most (a
// cycle stops by itself).
std::vector<DemoPixel> PlayHelpDemo(int n, int steps = 1000);

} // namespace kalo
