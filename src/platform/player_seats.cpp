// Who plays each snake.
#include "platform/player_seats.h"

namespace kalo::platform {

namespace {
// In the order of Seat's values: SeatName indexes by the value and SeatNamed casts the index back,
// so a new strength must go in the same place in both.
constexpr std::array<std::string_view, 4> kSeatNames{"person", "easy", "normal", "hard"};
} // namespace

std::string_view SeatName(Seat seat) { return kSeatNames[static_cast<std::size_t>(seat)]; }

std::optional<Seat> SeatNamed(std::string_view name) {
    for (std::size_t i = 0; i < kSeatNames.size(); ++i)
        if (kSeatNames[i] == name) return static_cast<Seat>(i);
    return std::nullopt;
}

std::optional<GivenSeat> ParseGivenSeat(std::string_view text, char separator) {
    if (text.empty() || (text[0] != '1' && text[0] != '2')) return std::nullopt;
    GivenSeat given{text[0] - '0', Seat::Normal};
    if (text.size() == 1) return given;
    if (text[1] != separator) return std::nullopt;
    const std::optional<Seat> seat = SeatNamed(text.substr(2));
    // A person is no strength: "1=person" gives nothing, and so does "1=", whose empty name
    // matches no seat.
    if (!seat || !IsComputer(*seat)) return std::nullopt;
    given.seat = *seat;
    return given;
}

} // namespace kalo::platform
