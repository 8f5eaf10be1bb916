// Who plays each snake: a person, or the computer at one of its strengths. Player 2's seat
// is chosen on the level select and kept in the player's "system/computer.txt"; a seat given
// before the start (kalo --computer N) counts for that session. The game shows the seats and
// tells the machine, whose computer plays them.
#pragma once

#include <array>

#include "gfx/sprites.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/player_seats.h"

namespace kalo {

using Seats = std::array<platform::Seat, 3>;

inline constexpr std::string_view kComputerFile = "system/computer.txt";

// Player 2's seat as the file gives it: "easy", "normal" or "hard" as its first item; a
// missing or empty file, or anything else, is a person.
platform::Seat ReadComputerFile(const platform::FileSystem& files);
// Rewrites the file, whole or not at all: the seat's name and a line end.
void WriteComputerFile(const platform::FileSystem& files, platform::Seat seat);

// The seat after this one on the level select's switch: person, easy, normal, hard, person.
platform::Seat NextSeat(platform::Seat seat);

// The seats at start-up: each one given before the start, otherwise a person for player 1
// and the file's seat for player 2; the machine is told.
void LoadSeats(Seats& seats, platform::Machine& machine, const platform::FileSystem& files);
// Tells the machine who plays each snake now.
void PublishSeats(const Seats& seats, platform::Machine& machine);

// The pictures of the seats, beside the sprite catalogue: the mark under a computer's tag in
// the round ("cpu" through "cpumask"), and player 2's seat on the level select ("p2person",
// "p2easy", "p2normal", "p2hard"), each drawn whole.
struct SeatMarks {
    Sprite cpu;
    Sprite cpuMask;
    std::array<Sprite, 4> seat;
};
void LoadSeatMarks(SeatMarks& marks, const platform::FileSystem& files, std::string_view folder);

} // namespace kalo
