// The help demonstrations' starts and scripts, and their steps.
#include "gfx/help_demos.h"

#include <array>

namespace kalo {

namespace {

// What a script entry does when the demonstration's counter reaches its step.
enum class Change { Turn, Stop, Restart };

// Directions for Turn; kKeep leaves that snake as it is.
constexpr int16_t kKeep = -1;

// Stop and Restart entries leave both directions at kKeep; AdvanceHelpDemo reads them for Turn
// alone.
struct ScriptEntry {
    int16_t step;
    Change change;
    int16_t direction1 = kKeep;
    int16_t direction2 = kKeep;
};

// The starts serve three times: StartHelpDemo copies them, Stop takes the positions from them and
// Restart the directions.
struct DemoScript {
    DemoSnake start1, start2;
    std::vector<ScriptEntry> entries;
};

constexpr int16_t U = kUp, D = kDown, L = kLeft, R = kRight;

const std::array<DemoScript, kHelpDemos>& Scripts() {
    // Built on the first call and shared from then on. In each script Stop comes ten steps before
    // Restart, which makes the pause with both snakes standing. A turn acts from the following
    // move: in the first script snake 1 makes 15 moves right from x 25 to 40, and its 16th goes
    // up.
    static const std::array<DemoScript, kHelpDemos> scripts{{
        {{R, 25, 80},
         {U, 65, 98},
         {{15, Change::Turn, U, kKeep},
          {17, Change::Turn, R, kKeep},
          {25, Change::Turn, kKeep, L},
          {35, Change::Turn, kKeep, U},
          {38, Change::Turn, kKeep, L},
          {41, Change::Stop},
          {51, Change::Restart}}},
        {{R, 82, 60},
         {R, 82, 75},
         {{10, Change::Turn, kKeep, D},
          {12, Change::Turn, D, kKeep},
          {17, Change::Turn, R, R},
          {27, Change::Turn, kKeep, U},
          {34, Change::Turn, D, kKeep},
          {39, Change::Turn, kKeep, L},
          {43, Change::Turn, kKeep, D},
          {48, Change::Turn, R, kKeep},
          {54, Change::Stop},
          {64, Change::Restart}}},
        {{R, 139, 85},
         {U, 147, 98},
         {{6, Change::Turn, U, kKeep},
          {10, Change::Turn, kKeep, R},
          {14, Change::Turn, kKeep, U},
          {16, Change::Turn, R, kKeep},
          {19, Change::Turn, kKeep, R},
          {26, Change::Turn, U, kKeep},
          {37, Change::Turn, kKeep, U},
          {39, Change::Stop},
          {49, Change::Restart}}},
        {{R, 196, 85},
         {L, 242, 85},
         {{5, Change::Turn, U, U},
          {11, Change::Turn, L, R},
          {14, Change::Turn, U, U},
          {23, Change::Turn, R, L},
          {34, Change::Turn, D, D},
          {37, Change::Turn, R, L},
          {47, Change::Stop},
          {57, Change::Restart}}},
    }};
    return scripts;
}

void Step(DemoSnake& snake) {
    const Move move = MoveFor(snake.direction);
    snake.x = static_cast<int16_t>(snake.x + move.dx);
    snake.y = static_cast<int16_t>(snake.y + move.dy);
}

} // namespace

HelpDemo StartHelpDemo(int n) {
    // The index is not checked here, so n must be from 0 to kHelpDemos - 1.
    const DemoScript& script = Scripts()[static_cast<std::size_t>(n)];
    return HelpDemo{script.start1, script.start2, 0};
}

void MoveHelpDemo(HelpDemo& demo) {
    Step(demo.snake1);
    Step(demo.snake2);
}

bool AdvanceHelpDemo(int n, HelpDemo& demo) {
    const DemoScript& script = Scripts()[static_cast<std::size_t>(n)];
    // Counted before the lookup, so the first call after a start looks for step 1.
    ++demo.counter;
    for (const ScriptEntry& entry : script.entries) {
        // One entry at most is carried out per step, as each case returns. Snakes that turn
        // together must therefore share an entry, as at step 17 of the second script.
        if (entry.step != demo.counter) continue;
        switch (entry.change) {
        case Change::Turn:
            if (entry.direction1 != kKeep) demo.snake1.direction = entry.direction1;
            if (entry.direction2 != kKeep) demo.snake2.direction = entry.direction2;
            return false;
        case Change::Stop:
            // The positions go back here, not at the restart, while the counter runs on towards
            // the Restart entry.
            demo.snake1 = {kStanding, script.start1.x, script.start1.y};
            demo.snake2 = {kStanding, script.start2.x, script.start2.y};
            return false;
        case Change::Restart:
            // Sets directions only and relies on an earlier Stop for the positions; a script
            // without one would start its next cycle wherever the snakes had got to.
            demo.snake1.direction = script.start1.direction;
            demo.snake2.direction = script.start2.direction;
            demo.counter = 0;
            return true;
        }
    }
    return false;
}

std::vector<DemoPixel> PlayHelpDemo(int n, int steps) {
    HelpDemo demo = StartHelpDemo(n);
    std::vector<DemoPixel> drawn;
    for (int step = 1; step <= steps; ++step) {
        // Move, draw, advance: the pixel of the step that stops the snakes is still recorded. The
        // first script stops at step 41 and so gives 41 pixels for each snake, 82 in all, unless
        // steps is smaller.
        MoveHelpDemo(demo);
        if (demo.snake1.direction != kStanding) drawn.push_back({demo.snake1.x, demo.snake1.y, 1});
        if (demo.snake2.direction != kStanding) drawn.push_back({demo.snake2.x, demo.snake2.y, 2});
        AdvanceHelpDemo(n, demo);
        // The stop ends the cycle: both snakes stand until the restart.
        if (demo.snake1.direction == kStanding && demo.snake2.direction == kStanding) break;
    }
    return drawn;
}

} // namespace kalo
