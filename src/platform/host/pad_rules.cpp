// The rules that turn a game controller into keys.
#include "platform/host/pad_rules.h"

#include <algorithm>
#include <cstdlib>

#include "platform/keyboard.h"

namespace kalo::platform {

namespace {

bool IsHorizontal(PadDirection d) { return d == PadDirection::Left || d == PadDirection::Right; }

// How far the stick leans towards a direction; 0 when it leans away.
int Lean(PadDirection d, int x, int y) {
    // The vertical axis grows downwards, so a negative y leans up.
    switch (d) {
    case PadDirection::Up: return std::max(0, -y);
    case PadDirection::Down: return std::max(0, y);
    case PadDirection::Left: return std::max(0, -x);
    case PadDirection::Right: return std::max(0, x);
    default: return 0;
    }
}

PadKey KeyOf(PadDirection d) {
    switch (d) {
    case PadDirection::Up: return PadKey::Up;
    case PadDirection::Down: return PadKey::Down;
    case PadDirection::Left: return PadKey::Left;
    case PadDirection::Right: return PadKey::Right;
    default: return PadKey::None;
    }
}

bool IsDirection(PadKey key) {
    return key == PadKey::Up || key == PadKey::Down || key == PadKey::Left || key == PadKey::Right;
}

} // namespace

// The current direction is easier to keep than a new one is to gain, so a stick trembling near a
// threshold or a diagonal does not produce a stream of presses.
PadDirection StickDirection(PadDirection current, int x, int y) {
    if (current != PadDirection::None) {
        const int lean = Lean(current, x, y);
        const int across = std::abs(IsHorizontal(current) ? y : x);
        // Losing the current direction does not mean centre: the stick is judged afresh below and
        // may go straight from Left to Up.
        if (lean >= kStickRelease && across <= lean + kStickAxisMargin) return current;
    }
    // Both comparisons are strict, so an exact diagonal starts no direction, however far the stick
    // is pushed.
    const int ax = std::abs(x), ay = std::abs(y);
    if (ax > ay && ax >= kStickPress) return x < 0 ? PadDirection::Left : PadDirection::Right;
    if (ay > ax && ay >= kStickPress) return y < 0 ? PadDirection::Up : PadDirection::Down;
    return PadDirection::None;
}

PadKey ButtonKey(PadButton button) {
    switch (button) {
    case PadButton::South:
    case PadButton::Start: return PadKey::Enter;
    case PadButton::East:
    case PadButton::Back: return PadKey::Esc;
    case PadButton::DpadUp: return PadKey::Up;
    case PadButton::DpadDown: return PadKey::Down;
    case PadButton::DpadLeft: return PadKey::Left;
    case PadButton::DpadRight: return PadKey::Right;
    default: return PadKey::None;
    }
}

// Enter and Esc are the same for everyone and come before the player check, so a pad with player
// number 0, which Join gives when the seats are full, still has them but no directions.
std::string PadKeyText(PadKey key, int player, const PadKeyMap& keys) {
    if (key == PadKey::Enter) return keys::kEnter;
    if (key == PadKey::Esc) return keys::kEsc;
    if (player < 1 || player > 2) return {};
    // Indexed by the player number itself, not one less as the seats are, so entries 1 and 2 must
    // exist.
    const PadPlayerKeys& own = keys.player[static_cast<std::size_t>(player)];
    switch (key) {
    case PadKey::Up: return own.up;
    case PadKey::Down: return own.down;
    case PadKey::Left: return own.left;
    case PadKey::Right: return own.right;
    default: return {};
    }
}

KeyAction PadKeyAction(const PadPlayerPress& press, const PadKeyMap& keys) {
    KeyAction action;
    action.repeat = press.press.repeat;
    std::string text = PadKeyText(press.press.key, press.player, keys);
    if (!text.empty()) action.keys.push_back(std::move(text));
    return action;
}

// One direction is held at a time, whichever source it came from: the newest replaces the older
// one and starts the repeat delay again.
PadPress PadInput::Pressed(PadKey key, Source source, int64_t nowMicros) {
    held_ = key;
    heldBy_ = source;
    nextRepeat_ = nowMicros + kPadRepeatDelayMicros;
    return {key, false};
}

std::optional<PadPress> PadInput::Button(PadButton button, bool down, int64_t nowMicros) {
    const PadKey key = ButtonKey(button);
    if (key == PadKey::None) return std::nullopt;
    // Enter and Esc leave the held direction alone, so they neither repeat nor interrupt its
    // repeats.
    if (!IsDirection(key)) {
        if (down) return PadPress{key, false};
        return std::nullopt;
    }
    if (down) return Pressed(key, Source::Dpad, nowMicros);
    // Only the release of the direction still held ends it: with Left down and then Right, letting
    // go of Left keeps Right repeating, while letting go of Right stops the repeats and does not
    // bring Left back.
    if (held_ == key && heldBy_ == Source::Dpad) held_ = PadKey::None;
    return std::nullopt;
}

// Only stores the value; the direction is worked out in Stick, which can then see both axes of one
// movement together.
void PadInput::Axis(PadAxis axis, int value) {
    if (axis == PadAxis::LeftX) x_ = value;
    if (axis == PadAxis::LeftY) y_ = value;
}

std::optional<PadPress> PadInput::Stick(int64_t nowMicros) {
    const PadDirection before = stick_;
    stick_ = StickDirection(stick_, x_, y_);
    if (stick_ == before) return std::nullopt;
    // A direction the d-pad has taken over since is left held when the stick moves or returns to
    // centre.
    if (heldBy_ == Source::Stick && held_ == KeyOf(before)) held_ = PadKey::None;
    if (stick_ == PadDirection::None) return std::nullopt;
    return Pressed(KeyOf(stick_), Source::Stick, nowMicros);
}

// Gives nothing until the repeat is due, so it can be called at any time; the first comes after
// the longer-standing delay set in Pressed, later ones at the repeat interval.
std::optional<PadPress> PadInput::Repeat(int64_t nowMicros) {
    if (held_ == PadKey::None || nowMicros < nextRepeat_) return std::nullopt;
    // One repeat however late: a host that was busy gets no burst of them.
    nextRepeat_ = nowMicros + kPadRepeatEveryMicros;
    return PadPress{held_, true};
}

// The time may already have passed if Repeat has not been called since it fell due.
std::optional<int64_t> PadInput::NextRepeatMicros() const {
    if (held_ == PadKey::None) return std::nullopt;
    return nextRepeat_;
}

int PadSeats::Join(const std::string& identity) {
    auto take = [&](std::size_t i) {
        seats_[i].taken = true;
        seats_[i].used = true;
        seats_[i].identity = identity;
        return static_cast<int>(i) + 1;
    };
    // A returning controller gets its old seat back. Seats in use are skipped, so a second pad
    // with the same identity takes another one.
    for (std::size_t i = 0; i < seats_.size(); ++i)
        if (!seats_[i].taken && seats_[i].used && seats_[i].identity == identity) return take(i);
    // Unused seats go before abandoned ones, which keeps a seat for its last owner as long as
    // possible.
    for (std::size_t i = 0; i < seats_.size(); ++i)
        if (!seats_[i].taken && !seats_[i].used) return take(i);
    for (std::size_t i = 0; i < seats_.size(); ++i)
        if (!seats_[i].taken) return take(i);
    // Players count from 1, so 0 means no seat was free.
    return 0;
}

void PadSeats::Leave(int player) {
    if (player < 1 || player > static_cast<int>(seats_.size())) return;
    // The identity and the used mark stay, as Join finds a returning pad by them.
    seats_[static_cast<std::size_t>(player - 1)].taken = false;
}

} // namespace kalo::platform
