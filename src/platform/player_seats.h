// Who plays each snake: a person at the keyboard, or the computer at one of its strengths.
// The game writes the seats it shows; the computer's keys (a source beside the keyboard)
// play the seats the game gives it. A command line may give seats before the game starts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kalo::platform {

enum class Seat : uint8_t { Person, Easy, Normal, Hard };

// "person", "easy", "normal", "hard".
std::string_view SeatName(Seat seat);
// The seat of one of those names; nothing for any other text.
std::optional<Seat> SeatNamed(std::string_view name);
inline bool IsComputer(Seat seat) { return seat != Seat::Person; }

// A command line's "--computer N[=STRENGTH]" value ("2", "1=hard"; normal when no strength
// is named), with `separator` between the two: the player and the strength, or nothing
// when the text is not one.
struct GivenSeat {
    int player = 0;
    Seat seat = Seat::Normal;
};
std::optional<GivenSeat> ParseGivenSeat(std::string_view text, char separator = '=');

// Index 1 is player 1, 2 player 2; index 0 is never used.
struct PlayerSeats {
    // Given before the start (the command line's --computer), read by the game at start-up.
    std::array<std::optional<Seat>, 3> given{};
    // Who plays each snake now, as the game shows it; the computer plays these.
    std::array<Seat, 3> playing{};
    bool operator==(const PlayerSeats&) const = default;
};

} // namespace kalo::platform
