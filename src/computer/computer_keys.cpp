// The computer at the keyboard.
#include "computer/computer_keys.h"

#include <algorithm>

#include "computer/screen.h"
#include "computer/situation.h"
#include "gfx/layout.h"
#include "platform/backend/machine_access.h"
#include "platform/devices/vga_dac.h"

namespace kalo::computer {

namespace {

using platform::Seat;

// How long the computer lets the labels blink before it starts a round nobody else plays.
constexpr int64_t kStartAfterMicros = 1'000'000;
// And presses again if its key went elsewhere (a pause box someone opened).
constexpr int64_t kStartAgainMicros = 3'000'000;

uint64_t Mix(uint64_t z) {
    z += 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

std::string Capitals(std::string key) {
    for (char& c : key)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return key;
}

const std::string& Binding(const platform::PadKeyMap& keys, int player, int dir) {
    const platform::PadPlayerKeys& k = keys.player[static_cast<std::size_t>(player)];
    switch (dir) {
    case kUp: return k.up;
    case kDown: return k.down;
    case kLeft: return k.left;
    default: return k.right;
    }
}

int ArenaColourAt(std::span<const uint8_t> frame, int index) {
    const int x = Board::X(index), y = Board::Y(index);
    if (x < 0 || y < 0 || x >= Board::kScreenWidth || y >= Board::kScreenHeight) return -1;
    return frame[static_cast<std::size_t>(y) * Board::kScreenWidth + static_cast<std::size_t>(x)];
}

// Whether a cell will be blocked at the next step: as the board shows it, unless the wall
// closes in as this step ends (the ring it takes is wall then, everything outside it free).
bool BlockedAfter(const Situation& s, int cell) {
    const int m = s.time.Margin();
    if (m >= 0 && m < kRings && s.doom.lastEntry[static_cast<std::size_t>(m)] == 1) {
        const int ring = RingOf(cell);
        if (ring == m) return true;
        if (ring >= 0 && ring < m) return false;
    }
    return !s.board.Open(cell);
}

} // namespace

std::unique_ptr<Brain> GameBrain(int, Seat seat) {
    switch (seat) {
    case Seat::Easy: return MakeBrain(Style::Easy);
    case Seat::Normal: return MakeBrain(Style::Normal);
    case Seat::Hard: return MakeBrain(Style::Hard);
    case Seat::Person: break;
    }
    return nullptr;
}

std::optional<std::string> SteeringKey(const platform::PadKeyMap& keys, int player, int dir) {
    const std::string& key = Binding(keys, player, dir);
    if (key.empty() || Capitals(key) != key || key == "\x1b") return std::nullopt;
    // The round compares the key with player 1's bindings, then player 2's, in this order.
    for (int p = 1; p <= 2; ++p)
        for (int d : {kUp, kDown, kLeft, kRight}) {
            if (p == player && d == dir) return key;
            if (Binding(keys, p, d) == key) return std::nullopt;
        }
    return std::nullopt;
}

ComputerPlayer::ComputerPlayer(int player, BrainMaker maker) : player_(player), maker_(std::move(maker)) {}

void ComputerPlayer::Withdraw() {
    pending_ = {};
    // The step goes on; whatever was chosen for it is chosen again, from where it has got to.
    if (tracking_) decided_ = false;
    ahead_ = false;
}

void ComputerPlayer::Reset() {
    tracking_ = false;
    step_ = 0;
    decided_ = true;
    urgent_ = false;
    pending_ = {};
}

void ComputerPlayer::StartRound(const platform::Machine& machine) {
    const auto frame = std::span<const uint8_t>(machine.Screen());
    Reset();
    for (int p = 1; p <= 2; ++p) {
        const std::vector<int> found = ArenaPixelsOf(frame, static_cast<uint8_t>(p), 1);
        heads_[static_cast<std::size_t>(p)] = Head{found.size() == 1 ? found.front() : -1, kStanding, {}};
    }
    // Without its own head to follow it sits this round out.
    if (heads_[static_cast<std::size_t>(player_)].at < 0) return;
    time_.Start(ReadClock(frame).value_or(99));
    tracking_ = true;
    step_ = 1;
    decided_ = false;
}

bool ComputerPlayer::FollowHeads(const platform::Machine& machine) {
    const auto frame = std::span<const uint8_t>(machine.Screen());
    bool moved = false;
    for (int p = 1; p <= 2; ++p) {
        Head& h = heads_[static_cast<std::size_t>(p)];
        if (h.at < 0) continue;
        int found = -1, count = 0;
        for (std::size_t i = 0; i < kMoves.size(); ++i) {
            const int next = Board::Next(h.at, kMoves[i]);
            if (ArenaColourAt(frame, next) == p && h.around[i] != p) {
                found = kMoves[i];
                ++count;
            }
        }
        // More than one new pixel of its colour: the round is over (the arena is flashed).
        if (count > 1) {
            tracking_ = false;
            return false;
        }
        if (count == 1) {
            h.at = Board::Next(h.at, found);
            h.dir = found;
            moved = true;
        }
    }
    return moved;
}

void ComputerPlayer::Remember(const platform::Machine& machine) {
    const auto frame = std::span<const uint8_t>(machine.Screen());
    for (int p = 1; p <= 2; ++p) {
        Head& h = heads_[static_cast<std::size_t>(p)];
        if (h.at < 0) continue;
        for (std::size_t i = 0; i < kMoves.size(); ++i)
            h.around[i] = static_cast<uint8_t>(ArenaColourAt(frame, Board::Next(h.at, kMoves[i])));
    }
    takenAtLook_ = platform::KeyQueueOf(machine).Taken();
    colours_ = platform::DacOf(machine).Registers();
    looked_ = true;
}

std::optional<std::string> ComputerPlayer::Look(const platform::Machine& machine, bool mayPress) {
    const Seat seat = machine.Seats().playing[static_cast<std::size_t>(player_)];
    if (seat != seat_) {
        seat_ = seat;
        brain_ = maker_(player_, seat);
    }
    if (!brain_ || machine.Mode() != platform::DisplayMode::Graphics) {
        Reset();
        waitingSince_.reset();
        return std::nullopt;
    }
    const auto frame = std::span<const uint8_t>(machine.Screen());
    std::optional<std::string> key;
    if (!RoundInPlay(frame)) {
        Reset();
        if (mayPress) key = StartKey(machine);
    } else {
        waitingSince_.reset();
        startPressedAt_.reset();
        const bool calm = !looked_ || platform::DacOf(machine).Registers() == colours_;
        if (!tracking_) {
            StartRound(machine);
            ahead_ = platform::KeyQueueOf(machine).Taken() == takenAtLook_;
            hold_ = !calm;
        } else if (FollowHeads(machine)) {
            ++step_;
            time_.StepBegun(ReadClock(frame).value_or(time_.Shown()));
            // The first look at a step: the step is still waiting for its key unless one was
            // taken since the last look.
            ahead_ = platform::KeyQueueOf(machine).Taken() == takenAtLook_;
            hold_ = !calm;
            decided_ = false;
        } else if (!calm) {
            hold_ = true;
        }
        if (tracking_ && !decided_ && mayPress && platform::KeyQueueOf(machine).Empty()) key = Decide(machine);
    }
    Remember(machine);
    return key;
}

std::optional<std::string> ComputerPlayer::Decide(const platform::Machine& machine) {
    decided_ = true;
    urgent_ = false;
    if (hold_) return std::nullopt;
    const bool ahead = ahead_;
    // Not ahead of the step any more: whatever this look sees, the next one is late.
    ahead_ = false;
    const auto frame = std::span<const uint8_t>(machine.Screen());
    Situation s;
    s.board = Board::FromFrame(frame);
    const Head& mine = heads_[static_cast<std::size_t>(player_)];
    const Head& theirs = heads_[static_cast<std::size_t>(3 - player_)];
    s.me = {mine.at, mine.dir};
    s.them = {theirs.at, theirs.dir};
    if (!ahead) {
        // The step has moved already: plan from where it took me.
        int dir = mine.dir;
        if (pending_.active && pending_.step == step_ && platform::KeyQueueOf(machine).Taken() > pending_.takenAt)
            dir = Steered(dir, pending_.dir);
        if (dir != kStanding) {
            const int next = Board::Next(mine.at, dir);
            if (!s.board.Open(next)) return std::nullopt;
            s.board.Block(next);
            s.me = {next, dir};
        }
        if (s.them.InRound() && s.them.dir != kStanding) {
            const int next = Board::Next(theirs.at, theirs.dir);
            if (s.board.Open(next)) {
                s.board.Block(next);
                s.them.head = next;
            }
        }
    }
    pending_.active = false;
    s.time = time_;
    s.doom.lastEntry = time_.LastEntry();
    if (!ahead) {
        for (int& last : s.doom.lastEntry)
            if (last != kNever) --last;
        // The wall closes in at the end of the step in progress: the next step's key is
        // chosen on the field as it will be then.
        const int m = time_.Margin();
        if (m >= 0 && m < kRings && s.doom.lastEntry[static_cast<std::size_t>(m)] == 0) {
            CloseIn(s.board, m);
            // The heads are drawn again where they stand.
            s.board.Block(s.me.head);
            if (s.them.InRound()) s.board.Block(s.them.head);
        }
    }
    const platform::PadKeyMap& keys = platform::PadKeysOf(machine);
    for (int d : kMoves) s.canSteer[static_cast<std::size_t>(d)] = SteeringKey(keys, player_, d).has_value();
    s.noise = Mix(static_cast<uint64_t>(machine.NowMicros()) ^ (static_cast<uint64_t>(step_) << 40) ^
                  (static_cast<uint64_t>(s.me.head) << 20) ^ static_cast<uint64_t>(s.them.head + 1));

    const int dir = brain_->Choose(s);
    const int going = dir == kStanding ? s.me.dir : Steered(s.me.dir, dir);
    // A move after which going on is blocked needs a key at the very next step; should
    // another key be read first then, the snake crashes. So the key for that step is pressed
    // within this one, once it has moved: first in the queue, it is the next step's key.
    if (ahead && going != kStanding && BlockedAfter(s, Board::Next(Board::Next(s.me.head, going), going))) {
        decided_ = false;
        urgent_ = true;
    }
    if (dir == s.me.dir || dir == kStanding) return std::nullopt;
    std::optional<std::string> key = SteeringKey(keys, player_, dir);
    if (!key) return std::nullopt;
    pending_ = {true, dir, platform::KeyQueueOf(machine).Taken(), ahead ? step_ : step_ + 1};
    return key;
}

std::optional<std::string> ComputerPlayer::StartKey(const platform::Machine& machine) {
    // A round screen waiting for its start (the arena's border drawn, no clock yet)...
    const auto frame = std::span<const uint8_t>(machine.Screen());
    const layout::Area a = layout::kArena;
    auto at = [&](int x, int y) { return frame[static_cast<std::size_t>(y) * Board::kScreenWidth + x]; };
    if (at(a.left, a.top) != 3 || at(a.right, a.top) != 3 || at(a.left, a.bottom) != 3 || at(a.right, a.bottom) != 3) {
        waitingSince_.reset();
        startPressedAt_.reset();
        return std::nullopt;
    }
    const int64_t now = machine.NowMicros();
    if (!waitingSince_) waitingSince_ = now;
    // ...with only the computer's snakes in it: at this look its heads are the only pixels
    // of the players' colours in the arena (the labels may blink over them).
    int heads = 0;
    for (int p = 1; p <= 2; ++p) {
        const std::size_t found = ArenaPixelsOf(frame, static_cast<uint8_t>(p), 1).size();
        if (found > 1) return std::nullopt;
        if (found == 1) {
            ++heads;
            if (!platform::IsComputer(machine.Seats().playing[static_cast<std::size_t>(p)])) return std::nullopt;
        }
    }
    if (heads == 0 || ArenaPixelsOf(frame, static_cast<uint8_t>(player_), 1).size() != 1) return std::nullopt;
    // The lower-numbered computer in the round starts it.
    if (player_ == 2 && platform::IsComputer(machine.Seats().playing[1]) && ArenaPixelsOf(frame, 1, 1).size() == 1)
        return std::nullopt;
    if (now - *waitingSince_ < kStartAfterMicros) return std::nullopt;
    if (startPressedAt_ && now - *startPressedAt_ < kStartAgainMicros) return std::nullopt;
    if (!platform::KeyQueueOf(machine).Empty()) return std::nullopt;
    for (int d : kMoves)
        if (std::optional<std::string> key = SteeringKey(platform::PadKeysOf(machine), player_, d)) {
            startPressedAt_ = now;
            return key;
        }
    return std::nullopt;
}

ComputerKeys::ComputerKeys(BrainMaker maker) : players_{ComputerPlayer(1, maker), ComputerPlayer(2, maker)} {}

void ComputerKeys::Measure(Stopwatch clock, StepTime report) {
    clock_ = std::move(clock);
    report_ = std::move(report);
}

std::optional<int64_t> ComputerKeys::NextKeyAt(const platform::Machine& machine) {
    // A key announced at the last idle that was not taken: the backend's own key came in that
    // idle. The computer's choice stands undone; it looks again with that key in the queue.
    if (announced_) {
        players_[static_cast<std::size_t>(announcedBy_)].Withdraw();
        announced_.reset();
    }
    std::optional<std::string> key;
    // The one that pressed last looks last, so that two computers share the steps' keys;
    // but one whose next step's key cannot wait (its way on is blocked) looks first.
    int first = (lastPressed_ + 1) % 2;
    const bool bothUrgent = players_[0].Urgent() && players_[1].Urgent();
    if (players_[static_cast<std::size_t>(1 - first)].Urgent() && !players_[static_cast<std::size_t>(first)].Urgent())
        first = 1 - first;
    // Both need the one next key: such steps go to each in turn.
    if (bothUrgent) first = 1 - lastUrgentWon_;
    for (int i = 0; i < 2; ++i) {
        const std::size_t which = static_cast<std::size_t>((first + i) % 2);
        ComputerPlayer& player = players_[which];
        const int64_t started = clock_ ? clock_() : 0;
        std::optional<std::string> pressed = player.Look(machine, !key);
        if (clock_) {
            const int64_t spent = clock_() - started;
            if (player.Step() != spentStep_[which]) {
                if (report_ && spentStep_[which] > 0 && player.Step() > spentStep_[which])
                    report_(player.Player(), spentStep_[which], spent_[which]);
                spent_[which] = 0;
                spentStep_[which] = player.Step();
            }
            spent_[which] += spent;
        }
        if (pressed && !key) {
            key = std::move(pressed);
            announcedBy_ = static_cast<int>(which);
            if (bothUrgent) lastUrgentWon_ = static_cast<int>(which);
        }
    }
    if (!key) return std::nullopt;
    announced_ = std::move(key);
    // A microsecond into this idle: a replay of the session puts the key into this same
    // idle, never at the end of the one before, which ended at this idle's start.
    return machine.NowMicros() + 1;
}

std::string ComputerKeys::TakeKey(const platform::Machine&) {
    std::string key = announced_.value_or(std::string{});
    announced_.reset();
    lastPressed_ = announcedBy_;
    return key;
}

} // namespace kalo::computer
