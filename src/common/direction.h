// The four ways a snake (or the title's tracer, or a help demonstration) moves, one pixel a
// step, and standing: the values the level files hold for a start direction.
#pragma once

#include <cstdint>

namespace kalo {

// 0 standing, 1 up (y - 1), 2 down (y + 1), 3 left (x - 1), 4 right (x + 1).
enum Direction : int16_t { kStanding = 0, kUp = 1, kDown = 2, kLeft = 3, kRight = 4 };

// The one-pixel step of a direction: (0, 0) for standing (or any other value).
struct Move {
    int16_t dx = 0;
    int16_t dy = 0;
};
constexpr Move MoveFor(int16_t direction) {
    switch (direction) {
    case kUp: return {0, -1};
    case kDown: return {0, 1};
    case kLeft: return {-1, 0};
    case kRight: return {1, 0};
    default: return {};
    }
}

} // namespace kalo
