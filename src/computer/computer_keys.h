// The computer at the keyboard: it watches the screen as a player does and presses its
// player's own keys into the key queue, in the idle, as a person's key arrives. Everything it
// does follows from the machine's state (the frame, the colour registers, the key queue, the
// machine's time, the seats and keys the game gave it), so a session plays the same every
// time, and a recording of it replays without it.
//
// When it presses: a step draws both heads, then reads one key, then moves. Seeing a head
// one pixel on, the computer knows a step has begun; if no key was taken since it last
// looked, the step is waiting for its key (this idle is the step's own) and a key now turns
// the snake in this very step. Otherwise the step has read another key and moved: the computer
// plans from where its snake has got to, and its key waits for the next step. It only ever
// presses into an empty queue, so its key is never behind another and never reaches a menu
// opened by a key before it; it holds back for a step whose colours changed (the pause box
// dims them).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "computer/brain.h"
#include "computer/round_time.h"
#include "platform/backend/key_source.h"
#include "platform/devices/vga_dac.h"
#include "platform/machine.h"

namespace kalo::computer {

// The brain that plays a player's seat (easy, normal, hard).
using BrainMaker = std::function<std::unique_ptr<Brain>(int player, platform::Seat seat)>;
std::unique_ptr<Brain> GameBrain(int player, platform::Seat seat);

// The key a player's binding gives for a direction, when pressing it turns that player that
// way: the game takes keys with letters in capitals, and the first binding that equals the
// key steers (player 1's before player 2's); Esc opens the pause box instead.
std::optional<std::string> SteeringKey(const platform::PadKeyMap& keys, int player, int dir);

// One snake the computer plays.
class ComputerPlayer {
public:
    ComputerPlayer(int player, BrainMaker maker);

    // Looks at the machine, in an idle; the key to press now, when `mayPress` and one is due.
    std::optional<std::string> Look(const platform::Machine& machine, bool mayPress);
    // Steps seen since the round began (the first step is 1; 0 out of a round).
    int Step() const { return step_; }
    int Player() const { return player_; }
    // The key this player's last look gave was not taken (another key came in its idle):
    // its choice is undone and made again at a later look.
    void Withdraw();
    // Its last choice leaves it no step to spare: the next step's key must be pressed within
    // this step, before anyone else's.
    bool Urgent() const { return tracking_ && !decided_ && urgent_; }

private:
    struct Head {
        int at = -1;
        int dir = 0;
        // The colours around it at the last look: a pixel of its colour new among them is
        // where it went.
        std::array<uint8_t, 4> around{};
    };
    struct Pending {
        bool active = false;
        int dir = 0;
        uint64_t takenAt = 0;
        int step = 0;
    };

    void Reset();
    void StartRound(const platform::Machine& machine);
    bool FollowHeads(const platform::Machine& machine);
    void Remember(const platform::Machine& machine);
    std::optional<std::string> Decide(const platform::Machine& machine);
    std::optional<std::string> StartKey(const platform::Machine& machine);

    int player_;
    BrainMaker maker_;
    platform::Seat seat_ = platform::Seat::Person;
    std::unique_ptr<Brain> brain_;
    bool tracking_ = false;
    int step_ = 0;
    bool ahead_ = false;
    bool decided_ = false;
    bool hold_ = false;
    bool urgent_ = false;
    std::array<Head, 3> heads_{};
    Pending pending_;
    RoundTime time_;
    uint64_t takenAtLook_ = 0;
    std::array<platform::Rgb6, 256> colours_{};
    bool looked_ = false;
    std::optional<int64_t> waitingSince_;
    std::optional<int64_t> startPressedAt_;
};

// Both snakes: one key an idle at most, and when both would press in the same idle, the one
// that pressed last waits.
class ComputerKeys final : public platform::KeySource {
public:
    explicit ComputerKeys(BrainMaker maker = GameBrain);

    // Looks at the machine (every idle): the time of a key it presses in this idle, a
    // microsecond into it; the key follows with TakeKey.
    std::optional<int64_t> NextKeyAt(const platform::Machine& machine) override;
    std::string TakeKey(const platform::Machine& machine) override;

    // For measuring only: the time one player's looks took over each step it saw, from a
    // clock the caller gives (the computer's choices never read it).
    using Stopwatch = std::function<int64_t()>;
    using StepTime = std::function<void(int player, int step, int64_t nanos)>;
    void Measure(Stopwatch clock, StepTime report);

private:
    std::array<ComputerPlayer, 2> players_;
    // Which of the two (0 for player 1) pressed last.
    int lastPressed_ = 1;
    // Which of the two had the last key both needed at once.
    int lastUrgentWon_ = 1;
    // The key announced to the machine in the last idle, and whose.
    std::optional<std::string> announced_;
    int announcedBy_ = 0;
    Stopwatch clock_;
    StepTime report_;
    std::array<int64_t, 2> spent_{};
    std::array<int, 2> spentStep_{};
};

} // namespace kalo::computer
