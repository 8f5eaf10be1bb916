// The help screen: four scripted demonstrations of two trails each over "help.bmp".
#include <array>
#include <string>
#include <vector>

#include "flow/screens.h"

namespace kalo {

namespace {

struct Snake {
    int16_t direction;
    int16_t x, y;
};

// What a script entry does when the demonstration's counter reaches its step.
enum class Change { Turn, Stop, Restart };

// Directions for Turn; kKeep leaves that snake as it is.
constexpr int16_t kKeep = -1;

struct ScriptEntry {
    int16_t step;
    Change change;
    int16_t direction1 = kKeep;
    int16_t direction2 = kKeep;
};

struct Area {
    int16_t x1, y1, x2, y2;
};

struct DemoScript {
    Snake start1, start2;
    Area area; // wiped at the restart
    std::vector<ScriptEntry> entries;
};

constexpr int16_t U = kUp, D = kDown, L = kLeft, R = kRight;

const std::array<DemoScript, 4>& Demos() {
    static const std::array<DemoScript, 4> demos{{
        {{R, 25, 80},
         {U, 65, 98},
         {26, 54, 70, 97},
         {{15, Change::Turn, U, kKeep},
          {17, Change::Turn, R, kKeep},
          {25, Change::Turn, kKeep, L},
          {35, Change::Turn, kKeep, U},
          {38, Change::Turn, kKeep, L},
          {41, Change::Stop},
          {51, Change::Restart}}},
        {{R, 82, 60},
         {R, 82, 75},
         {83, 54, 126, 97},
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
         {140, 62, 172, 97},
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
         {197, 53, 241, 97},
         {{5, Change::Turn, U, U},
          {11, Change::Turn, L, R},
          {14, Change::Turn, U, U},
          {23, Change::Turn, R, L},
          {34, Change::Turn, D, D},
          {37, Change::Turn, R, L},
          {47, Change::Stop},
          {57, Change::Restart}}},
    }};
    return demos;
}

void Move(Snake& snake) {
    switch (snake.direction) {
    case kUp: --snake.y; break;
    case kDown: ++snake.y; break;
    case kLeft: --snake.x; break;
    case kRight: ++snake.x; break;
    default: break;
    }
}

struct Demo {
    Snake snake1, snake2;
    int16_t counter = 0;
};

void ApplyScript(Game& game, const DemoScript& script, Demo& demo) {
    for (const ScriptEntry& entry : script.entries) {
        if (entry.step != demo.counter) continue;
        switch (entry.change) {
        case Change::Turn:
            if (entry.direction1 != kKeep) demo.snake1.direction = entry.direction1;
            if (entry.direction2 != kKeep) demo.snake2.direction = entry.direction2;
            break;
        case Change::Stop:
            demo.snake1 = {kStanding, script.start1.x, script.start1.y};
            demo.snake2 = {kStanding, script.start2.x, script.start2.y};
            break;
        case Change::Restart:
            demo.snake1.direction = script.start1.direction;
            demo.snake2.direction = script.start2.direction;
            DrawBox(game.machine, script.area.x1, script.area.y1, script.area.x2, script.area.y2, 0, true);
            demo.counter = 0;
            break;
        }
        return;
    }
}

} // namespace

void ShowHelp(Game& game, int16_t soundEnabled) {
    game.FadeOut();
    game.LoadBitmap("help.bmp");
    game.FadeIn();

    std::array<Demo, 4> demos{};
    for (std::size_t d = 0; d < demos.size(); ++d) {
        demos[d].snake1 = Demos()[d].start1;
        demos[d].snake2 = Demos()[d].start2;
    }

    std::string key;
    do {
        // A snake moves before it draws, so its start pixel is never drawn.
        for (Demo& demo : demos) {
            Move(demo.snake1);
            Move(demo.snake2);
            if (demo.snake1.direction != kStanding) PutPixel(game.machine, demo.snake1.x, demo.snake1.y, 1);
            if (demo.snake2.direction != kStanding) PutPixel(game.machine, demo.snake2.x, demo.snake2.y, 2);
        }
        key = game.ReadKey();
        game.Delay(0.1f);
        for (std::size_t d = 0; d < demos.size(); ++d) {
            ++demos[d].counter;
            ApplyScript(game, Demos()[d], demos[d]);
        }
    } while (key != platform::keys::kEsc);

    game.PlayIf(soundEnabled, "escback.wav", 22050);
    game.FadeOut();
    game.LoadBitmap("title.bmp");
}

} // namespace kalo
