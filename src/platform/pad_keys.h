// The keys a game controller's directions give: for each player the four key texts the
// players have chosen, so that a controller steers exactly as those keys do.
#pragma once

#include <array>
#include <string>

namespace kalo::platform {

struct PadPlayerKeys {
    std::string up;
    std::string down;
    std::string left;
    std::string right;
    bool operator==(const PadPlayerKeys&) const = default;
};

// Index 1 is player 1's controller, 2 player 2's; index 0 is never used. Until the game
// fills it, every text is empty and a controller's directions give no key.
struct PadKeyMap {
    std::array<PadPlayerKeys, 3> player;
    bool operator==(const PadKeyMap&) const = default;
};

} // namespace kalo::platform
