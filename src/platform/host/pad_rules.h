// The rules that turn a game controller into keys, free of SDL so each can be checked as a
// table: the stick's direction, which player a controller steers, what a button gives, and
// the repeat of a held direction.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/host/key_translation.h"
#include "platform/pad_keys.h"

namespace kalo::platform {

enum class PadDirection : uint8_t { None, Up, Down, Left, Right };

// The controller's parts by place, whatever their labels: South is the bottom face button
// (A on most pads), East the right one (B).
enum class PadButton : uint8_t {
    Other,
    South,
    East,
    West,
    North,
    Back,
    Guide,
    Start,
    DpadUp,
    DpadDown,
    DpadLeft,
    DpadRight,
};
enum class PadAxis : uint8_t { Other, LeftX, LeftY };

// What a controller gives: one of its player's four directions, Enter or Esc.
enum class PadKey : uint8_t { None, Up, Down, Left, Right, Enter, Esc };

// The left stick, its axes from -32768 to 32767 (y grows downwards). A direction is taken
// when the stick leans past half way along the axis it leans along most; it is let go only
// when it falls back under a third, or when the other axis leans clearly further, so a
// stick held near a threshold or near a diagonal does not chatter.
inline constexpr int kStickPress = 16384;
inline constexpr int kStickRelease = 10923;
inline constexpr int kStickAxisMargin = 4096;
PadDirection StickDirection(PadDirection current, int x, int y);

// South and Start give Enter, East and Back give Esc, the D-pad its directions.
PadKey ButtonKey(PadButton button);
// The key text ReadKey returns for what a controller gave: a direction is the player's own
// key for it (nothing for player 0, a controller that steers nobody).
std::string PadKeyText(PadKey key, int player, const PadKeyMap& keys);

// A held direction repeats as a held key does on the PC: after half a second, then about
// eleven times a second. Enter and Esc do not repeat.
inline constexpr int64_t kPadRepeatDelayMicros = 500'000;
inline constexpr int64_t kPadRepeatEveryMicros = 92'000;

struct PadPress {
    PadKey key = PadKey::None;
    bool repeat = false;
    bool operator==(const PadPress&) const = default;
};

// A press of the controller that steers `player` (0: nobody).
struct PadPlayerPress {
    int player = 0;
    PadPress press;
    bool operator==(const PadPlayerPress&) const = default;
};
// The key a press puts in the keyboard's queue, by the keys the players have now; no key
// for a direction of a controller that steers nobody or of an empty binding.
KeyAction PadKeyAction(const PadPlayerPress& press, const PadKeyMap& keys);

// One controller's D-pad and stick as presses: a new direction is one press, the last one
// pressed repeats while it is held, and letting it go stops the repeat.
class PadInput {
public:
    std::optional<PadPress> Button(PadButton button, bool down, int64_t nowMicros);
    // The stick's axes arrive one by one; Stick judges them once all of a moment have come,
    // so a stick springing back from a corner does not pass through a direction of its own.
    void Axis(PadAxis axis, int value);
    std::optional<PadPress> Stick(int64_t nowMicros);
    // The repeat that is due by now, if any.
    std::optional<PadPress> Repeat(int64_t nowMicros);
    // When the next repeat falls due, if a direction is held.
    std::optional<int64_t> NextRepeatMicros() const;

private:
    enum class Source : uint8_t { None, Dpad, Stick };
    PadPress Pressed(PadKey key, Source source, int64_t nowMicros);

    int x_ = 0;
    int y_ = 0;
    PadDirection stick_ = PadDirection::None;
    PadKey held_ = PadKey::None;
    Source heldBy_ = Source::None;
    int64_t nextRepeat_ = 0;
};

// Which player each controller steers. The first controller connected steers player 1,
// the second player 2. A seat whose controller is pulled out stays free and remembers it,
// so that the same controller plugged in again takes its player back; a new controller
// takes a seat nobody has had first, then any free seat. With both seats taken a further
// controller steers nobody (its buttons still work).
class PadSeats {
public:
    // The player (1 or 2) the controller of this identity steers from now, or 0.
    int Join(const std::string& identity);
    void Leave(int player);

private:
    struct Seat {
        bool taken = false;
        bool used = false;
        std::string identity;
    };
    std::array<Seat, 2> seats_{};
};

} // namespace kalo::platform
