// The help demonstrations' start values and scripts, and a player for them.
#include "programs/mkdata/help_demos.h"

#include <map>

namespace kalo {

namespace {

// Simulates the snakes and records where they draw. Demos holds two start positions and a script
// keyed by step number for each demonstration; PlayHelpDemo copies the starts, moves both snakes
// one pixel a step, and applies that step's turns after drawing. The tables are built on first use
// and stay constant, so each play begins from the same values.
struct Start {
    int direction, x, y;
};

struct Turn {
    int snake, direction; // snake 0 or 1; direction -1 stops the demonstration
};

struct Demo {
    Start snakes[2];
    std::map<int, std::vector<Turn>> script;
};

const std::array<Demo, 4>& Demos() {
    static const std::array<Demo, 4> demos{{
        {{{4, 25, 80}, {1, 65, 98}},
         {{15, {{0, 1}}}, {17, {{0, 4}}}, {25, {{1, 3}}}, {35, {{1, 1}}}, {38, {{1, 3}}}, {41, {{0, -1}}}}},
        {{{4, 82, 60}, {4, 82, 75}},
         {{10, {{1, 2}}},
          {12, {{0, 2}}},
          {17, {{0, 4}, {1, 4}}},
          {27, {{1, 1}}},
          {34, {{0, 2}}},
          {39, {{1, 3}}},
          {43, {{1, 2}}},
          {48, {{0, 4}}},
          {54, {{0, -1}}}}},
        {{{4, 139, 85}, {1, 147, 98}},
         {{6, {{0, 1}}},
          {10, {{1, 4}}},
          {14, {{1, 1}}},
          {16, {{0, 4}}},
          {19, {{1, 4}}},
          {26, {{0, 1}}},
          {37, {{1, 1}}},
          {39, {{0, -1}}}}},
        {{{4, 196, 85}, {3, 242, 85}},
         {{5, {{0, 1}, {1, 1}}},
          {11, {{0, 3}, {1, 4}}},
          {14, {{0, 1}, {1, 1}}},
          {23, {{0, 4}, {1, 3}}},
          {34, {{0, 2}, {1, 2}}},
          {37, {{0, 4}, {1, 3}}},
          {47, {{0, -1}}}}},
    }};
    return demos;
}

} // namespace

const std::array<DemoArea, 4>& HelpDemoAreas() {
    static const std::array<DemoArea, 4> areas{
        {{26, 54, 70, 97}, {83, 54, 126, 97}, {140, 62, 172, 97}, {197, 53, 241, 97}}};
    return areas;
}

std::vector<DemoPixel> PlayHelpDemo(int n, int steps) {
    // The index is not checked here, so n must be 0 to 3.
    const Demo& demo = Demos()[static_cast<std::size_t>(n)];
    Start snakes[2] = {demo.snakes[0], demo.snakes[1]};
    std::vector<DemoPixel> drawn;
    for (int counter = 1; counter <= steps; ++counter) {
        for (int s = 0; s < 2; ++s) {
            Start& snake = snakes[s];
            switch (snake.direction) {
            case 1: --snake.y; break;
            case 2: ++snake.y; break;
            case 3: --snake.x; break;
            case 4: ++snake.x; break;
            default: break;
            }
        }
        // Both snakes have moved before either is recorded, and snake 0 always comes first; the
        // colours are 1 and 2.
        for (int s = 0; s < 2; ++s)
            if (snakes[s].direction != 0) drawn.push_back({snakes[s].x, snakes[s].y, s + 1});
        // A turn shows on the next step: in demonstration 0, snake 0 runs right from (25, 80),
        // draws (40, 80) at step 15, turns up and draws (40, 79) at step 16.
        auto entry = demo.script.find(counter);
        if (entry == demo.script.end()) continue;
        for (const Turn& turn : entry->second) {
            // The stopping step's pixels are already in the list, so demonstration 0, stopped at
            // step 41, gives 82 pixels.
            if (turn.direction < 0) return drawn;
            snakes[turn.snake].direction = turn.direction;
        }
    }
    return drawn;
}

} // namespace kalo
