// The page's controllers as the Gamepad API shows them (polled: each one's buttons and left
// stick now), and the touch screen's buttons, turned into presses by the controllers' rules
// the window uses (platform/host/pad_rules.h). Free of the browser, so the polling can be
// checked as a table.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/host/pad_rules.h"

namespace kalo::platform {

// One controller as a poll finds it, in the standard mapping: button i pressed is bit i
// (0 South, 1 East, 2 West, 3 North, 8 Back, 9 Start, 12-15 the D-pad up, down, left, right,
// 16 Guide); the left stick's axes from -1 to 1 (y grows downwards).
struct WebPadState {
    int index = 0;
    std::string id;
    uint32_t buttons = 0;
    double x = 0;
    double y = 0;
};

inline constexpr uint32_t kWebPadSouth = 1u << 0;
inline constexpr uint32_t kWebPadEast = 1u << 1;
inline constexpr uint32_t kWebPadUp = 1u << 12;
inline constexpr uint32_t kWebPadDown = 1u << 13;
inline constexpr uint32_t kWebPadLeft = 1u << 14;
inline constexpr uint32_t kWebPadRight = 1u << 15;

class WebPads {
public:
    // One poll at nowMicros: the controllers connected now, and the touch buttons held (as
    // the standard mapping's bits; they are always player 1's). The presses since the last
    // poll, the buttons first, then the sticks, then the repeats that are due.
    std::vector<PadPlayerPress> Poll(const std::vector<WebPadState>& pads, uint32_t touchButtons, int64_t nowMicros);

private:
    struct Pad {
        std::string id;
        int player = 0;
        uint32_t buttons = 0;
        PadInput input;
    };

    PadSeats seats_;
    // By the Gamepad API's index, which a controller keeps while it is connected.
    std::map<int, Pad> pads_;
    uint32_t touchButtons_ = 0;
    PadInput touch_;
};

} // namespace kalo::platform
