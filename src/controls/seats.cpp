// Who plays each snake.
#include "controls/seats.h"

#include <string>

namespace kalo {

using platform::Seat;

// A missing file, an empty one or a name SeatNamed does not know all give a person. Blanks after
// the name are dropped first, so a hand-edited line still matches.
Seat ReadComputerFile(const platform::FileSystem& files) {
    if (!files.Exists(kComputerFile)) return Seat::Person;
    platform::TextReader reader = files.OpenText(kComputerFile);
    if (reader.AtEnd()) return Seat::Person;
    std::string item = reader.ReadItem();
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.pop_back();
    const std::optional<Seat> seat = platform::SeatNamed(item);
    return seat ? *seat : Seat::Person;
}

void WriteComputerFile(const platform::FileSystem& files, Seat seat) {
    files.ReplaceWhole(kComputerFile, std::string(platform::SeatName(seat)) + "\r\n");
}

// Steps round the cycle Person, Easy, Normal, Hard and back to Person; the return after the switch
// covers a value outside these four.
Seat NextSeat(Seat seat) {
    switch (seat) {
    case Seat::Person: return Seat::Easy;
    case Seat::Easy: return Seat::Normal;
    case Seat::Normal: return Seat::Hard;
    case Seat::Hard: return Seat::Person;
    }
    return Seat::Person;
}

void LoadSeats(Seats& seats, platform::Machine& machine, const platform::FileSystem& files) {
    const auto& given = machine.Seats().given;
    seats[0] = Seat::Person;
    seats[1] = given[1] ? *given[1] : Seat::Person;
    // A seat already given on the machine wins, and the file is then not read. Only player 2 falls
    // back on the file; player 1 falls back on a person.
    seats[2] = given[2] ? *given[2] : ReadComputerFile(files);
    PublishSeats(seats, machine);
}

void PublishSeats(const Seats& seats, platform::Machine& machine) { machine.Seats().playing = seats; }

void LoadSeatMarks(SeatMarks& marks, const platform::FileSystem& files, std::string_view folder) {
    const std::string base(folder);
    LoadSpriteFile(files, base + "cpu.awd", marks.cpu);
    LoadSpriteFile(files, base + "cpumask.awd", marks.cpuMask);
    // The marks are indexed by the Seat's number, and each file name is built from that seat's
    // name.
    for (std::size_t i = 0; i < marks.seat.size(); ++i)
        LoadSpriteFile(files, base + "p2" + std::string(platform::SeatName(static_cast<Seat>(i))) + ".awd",
                       marks.seat[i]);
}

} // namespace kalo
