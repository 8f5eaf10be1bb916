// The page's controllers and touch buttons as presses.
#include "platform/web/web_pads.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kalo::platform {

namespace {

// Compares each poll of the controllers and touch buttons with the one before and returns the
// resulting presses, each with its player's number. A poll first drops controllers that are gone,
// then seats new ones, feeds in buttons and stick positions, and last collects stick presses and
// repeats. The button masks and input state kept between polls make this work, so a mask is
// replaced only after it has been compared. A button's place in this table is its bit in the mask.
constexpr std::array<PadButton, 17> kStandardButtons = {
    PadButton::South,     PadButton::East,  PadButton::West,   PadButton::North,    PadButton::Other,
    PadButton::Other,     PadButton::Other, PadButton::Other,  PadButton::Back,     PadButton::Start,
    PadButton::Other,     PadButton::Other, PadButton::DpadUp, PadButton::DpadDown, PadButton::DpadLeft,
    PadButton::DpadRight, PadButton::Guide,
};

// An axis from -1 to 1 as SDL gives it, from -32768 to 32767.
int AxisValue(double value) {
    // Clamping lets a NaN through, and rounding one gives no defined integer.
    if (!std::isfinite(value)) return 0;
    return static_cast<int>(std::lround(std::clamp(value, -1.0, 1.0) * 32767.0));
}

// The buttons that changed since the last poll, each as the rules take it.
void Buttons(PadInput& input, uint32_t before, uint32_t now, int player, int64_t nowMicros,
             std::vector<PadPlayerPress>& presses) {
    for (std::size_t bit = 0; bit < kStandardButtons.size(); ++bit) {
        const uint32_t mask = 1u << bit;
        // From 0b0001 to 0b0011 only bit 1 differs, so East goes down and the held South is not
        // sent again.
        if (((before ^ now) & mask) == 0) continue;
        if (const auto press = input.Button(kStandardButtons[bit], (now & mask) != 0, nowMicros))
            presses.push_back({player, *press});
    }
}

} // namespace

std::vector<PadPlayerPress> WebPads::Poll(const std::vector<WebPadState>& pads, uint32_t touchButtons,
                                          int64_t nowMicros) {
    std::vector<PadPlayerPress> presses;
    // Pulled out (or another controller in its place): its player's seat is free.
    for (auto it = pads_.begin(); it != pads_.end();) {
        const auto found =
            std::find_if(pads.begin(), pads.end(), [&](const WebPadState& s) { return s.index == it->first; });
        // An index can pass to another controller, so the id must match too; the newcomer then
        // starts with fresh state below.
        if (found == pads.end() || found->id != it->second.id) {
            // The player's number lives in the entry, so the seat is freed before the erase.
            seats_.Leave(it->second.player);
            it = pads_.erase(it);
        } else {
            ++it;
        }
    }
    for (const WebPadState& state : pads) {
        auto [it, added] = pads_.try_emplace(state.index);
        Pad& pad = it->second;
        if (added) {
            pad.id = state.id;
            pad.player = seats_.Join(state.id);
        }
        Buttons(pad.input, pad.buttons, state.buttons, pad.player, nowMicros, presses);
        pad.buttons = state.buttons;
        pad.input.Axis(PadAxis::LeftX, AxisValue(state.x));
        pad.input.Axis(PadAxis::LeftY, AxisValue(state.y));
    }
    // Touch buttons play as player 1 without joining a seat.
    Buttons(touch_, touchButtons_, touchButtons, 1, nowMicros, presses);
    touchButtons_ = touchButtons;
    for (auto& [index, pad] : pads_)
        if (const auto press = pad.input.Stick(nowMicros)) presses.push_back({pad.player, *press});
    for (auto& [index, pad] : pads_)
        if (const auto press = pad.input.Repeat(nowMicros)) presses.push_back({pad.player, *press});
    if (const auto press = touch_.Repeat(nowMicros)) presses.push_back({1, *press});
    return presses;
}

} // namespace kalo::platform
