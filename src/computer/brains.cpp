// The computer's players.
#include <algorithm>
#include <cstdlib>

#include "computer/brain.h"
#include "computer/search.h"
#include "computer/window.h"

namespace kalo::computer {

namespace {

// What each pickup kind scores.
constexpr std::array<int, 5> kPickupPoints{0, 1000, 500, 2000, 5000};

// The moves I can make: straight on needs no key; a turn needs a key that turns me.
int AllowedMoves(const Situation& s, std::array<int, 4>& out) {
    std::array<int, 4> legal{};
    const int n = LegalMoves(s.me.dir, legal);
    int k = 0;
    for (int i = 0; i < n; ++i) {
        const int d = legal[static_cast<std::size_t>(i)];
        if (d == s.me.dir || s.canSteer[static_cast<std::size_t>(d)]) out[static_cast<std::size_t>(k++)] = d;
    }
    return k;
}

int Manhattan(int a, int b) { return std::abs(Board::X(a) - Board::X(b)) + std::abs(Board::Y(a) - Board::Y(b)); }

int BestRoom(std::span<const MoveRoom> rooms) {
    int best = 0;
    for (const MoveRoom& r : rooms) best = std::max(best, r.room);
    return best;
}

// The moves whose room is as good as the best (or `share` of it, in sixteenths), or at least
// `enough`; with `loose`, of those the ones that leave a step to spare (not tight), when there
// are any.
int SafeMoves(std::span<const MoveRoom> rooms, int enough, std::array<int, 4>& out, bool loose = false,
              int share = 16) {
    const int best = BestRoom(rooms);
    const int bar = std::max(1, std::min(best, enough) * share / 16);
    bool anyLoose = false;
    for (const MoveRoom& r : rooms) anyLoose = anyLoose || (r.room >= bar && !r.tight);
    int n = 0;
    for (const MoveRoom& r : rooms)
        if (r.room >= bar && !(loose && anyLoose && r.tight)) out[static_cast<std::size_t>(n++)] = r.dir;
    return n;
}

bool Contains(std::span<const int> moves, int dir) { return std::find(moves.begin(), moves.end(), dir) != moves.end(); }

// With no move that lives, a move onto a cell the other head may also take: the draw is
// better than the loss.
int LastHope(const Situation& s, std::span<const int> moves) {
    if (s.them.InRound())
        for (int d : moves) {
            const int next = Board::Next(s.me.head, d);
            if (Manhattan(next, s.them.head) == 1 && next != Board::Next(s.them.head, Opposite(s.them.dir))) return d;
        }
    return Contains(moves, s.me.dir) ? s.me.dir : moves.front();
}

// The first step on the way to a cell the last MeasureFromHead reached.
int FirstStepTowards(const Situation& s, const Flood& flood, int target) {
    int cell = target;
    for (int d = flood.Distance(cell); d > 1; --d) {
        int back = -1;
        for (int dir : kMoves) {
            const int prev = Board::Next(cell, dir);
            if (flood.Distance(prev) == d - 1 && prev != s.me.head) {
                back = prev;
                break;
            }
        }
        if (back < 0) return kStanding;
        cell = back;
    }
    for (int dir : kMoves)
        if (Board::Next(s.me.head, dir) == cell) return dir;
    return kStanding;
}

// The pickup worth going for: points over the steps to it, among those I reach before the
// other head does. -1 when none.
int ChoosePickup(const Situation& s, Flood& mine, Flood& theirs, int reach, bool weighWorth, int greenBonus) {
    mine.MeasureFromHead(s.board, s.me.head, reach, nullptr);
    bool theirsMeasured = false;
    int best = -1;
    double bestValue = 0;
    for (int cell : mine.Reached()) {
        const int kind = s.board.PickupAt(cell);
        if (kind == 0) continue;
        const int d = mine.Distance(cell);
        if (s.them.InRound()) {
            if (!theirsMeasured) {
                theirs.MeasureFromHead(s.board, s.them.head, reach, nullptr);
                theirsMeasured = true;
            }
            const int theirD = theirs.Distance(cell);
            if (theirD >= 0 && theirD <= d) continue;
        }
        int worth = weighWorth ? kPickupPoints[static_cast<std::size_t>(kind)] : 1000;
        if (kind == 3) worth += greenBonus;
        const double value = static_cast<double>(worth) / (d + 12);
        if (value > bestValue) {
            bestValue = value;
            best = cell;
        }
    }
    return best;
}

// The move among `safe` that leads towards `target` (found by the last MeasureFromHead), or
// kStanding.
int TowardsTarget(const Situation& s, const Flood& flood, int target, std::span<const int> safe) {
    const int step = FirstStepTowards(s, flood, target);
    return Contains(safe, step) ? step : kStanding;
}

// A seeded choice among n.
std::size_t Pick(uint64_t noise, int n) { return static_cast<std::size_t>(noise % static_cast<uint64_t>(n)); }

class Easy final : public Brain {
public:
    int Choose(const Situation& s) override {
        std::array<int, 4> moves{};
        const int n = AllowedMoves(s, moves);
        if (n == 0) return s.me.dir;
        const std::span<const int> all(moves.data(), static_cast<std::size_t>(n));
        // A slip: any move at all, the fatal ones too.
        if (s.noise % 1000 < 12) return all[Pick(s.noise / 1000, n)];
        std::array<MoveRoom, 4> rooms{};
        const int r = RoomsOfMoves(s, all, kRoom, false, nullptr, flood_, rooms);
        std::array<int, 4> safe{};
        const int k = SafeMoves(std::span(rooms.data(), static_cast<std::size_t>(r)), kRoom, safe);
        const std::span<const int> ok(safe.data(), static_cast<std::size_t>(k));
        if (BestRoom(std::span(rooms.data(), static_cast<std::size_t>(r))) == 0) return LastHope(s, all);
        // A pickup right in front of it.
        const int target = ChoosePickup(s, flood_, other_, 60, false, 0);
        if (target >= 0 && flood_.Distance(target) <= 8) {
            const int d = TowardsTarget(s, flood_, target, ok);
            if (d != kStanding) return d;
        }
        if (Contains(ok, s.me.dir) && (s.noise >> 24) % 100 >= 3) return s.me.dir;
        return ok[Pick(s.noise >> 32, k)];
    }

private:
    static constexpr int kRoom = 24;
    Flood flood_, other_;
};

struct Tuning {
    int roomCap;
    bool deepRooms;
    bool fullDoom;
    int fightDistance;
    SearchLimits limits;
    int pickupReach;
    bool weighWorth;
    bool seekOpponent;
    // How far in from the wall that closes in the player keeps.
    int wallGap;
};

class Thinker final : public Brain {
public:
    explicit Thinker(const Tuning& tuning) : t_(tuning) {}

    int Choose(const Situation& s) override {
        std::array<int, 4> moves{};
        const int n = AllowedMoves(s, moves);
        if (n == 0) return s.me.dir;
        const std::span<const int> all(moves.data(), static_cast<std::size_t>(n));
        const Doom doom = DoomFor(s);
        std::array<MoveRoom, 4> rooms{};
        const int r = RoomsOfMoves(s, all, t_.roomCap, false, &doom, flood_, rooms);
        std::span<MoveRoom> roomList(rooms.data(), static_cast<std::size_t>(r));
        const int best = BestRoom(roomList);
        if (best == 0) return LastHope(s, all);
        // Short of room: what lies behind a cut cell decides.
        const bool cramped = best < t_.roomCap;
        if (cramped && t_.deepRooms) RoomsOfMoves(s, all, t_.roomCap, true, &doom, flood_, rooms);
        const bool close = s.them.InRound() && Manhattan(s.me.head, s.them.head) <= t_.fightDistance;
        if (close) {
            // Near the opponent the fight decides among the moves that keep most of the room
            // (what each head reaches first counts the room as well).
            std::array<int, 4> fair{};
            const int f = SafeMoves(roomList, t_.roomCap, fair, true, 12);
            if (f == 1) return fair.front();
            const int x = (Board::X(s.me.head) + Board::X(s.them.head)) / 2;
            const int y = (Board::Y(s.me.head) + Board::Y(s.them.head)) / 2;
            Window window(s.board, x, y);
            const SearchResult fight =
                SearchFight(s, window, std::span<const int>(fair.data(), static_cast<std::size_t>(f)), t_.limits);
            if (fight.dir != kStanding) return fight.dir;
        }
        std::array<int, 4> safe{};
        const int k = SafeMoves(roomList, t_.roomCap, safe, true);
        const std::span<const int> ok(safe.data(), static_cast<std::size_t>(k));
        if (k == 1) return ok.front();
        if (cramped) return FillMove(s, roomList);
        // Room enough. Near the wall that closes in, first away from it.
        const int ring = RingOf(s.me.head);
        const bool nearWall = ring >= 0 && ring < s.time.Margin() + t_.wallGap;
        if (nearWall) {
            const int d = Inwards(s, ok);
            if (d != kStanding) return d;
        }
        // Pickups, weighed by worth and distance (a green one more when my room is short).
        const int greenBonus = best < t_.roomCap ? 20000 : 0;
        const int target = ChoosePickup(s, flood_, other_, t_.pickupReach, t_.weighWorth, greenBonus);
        if (target >= 0) {
            const int d = TowardsTarget(s, flood_, target, ok);
            if (d != kStanding) return d;
        }
        if (t_.seekOpponent && s.them.InRound()) {
            const int d = Intercept(s, ok);
            if (d != kStanding) return d;
        }
        if (Contains(ok, s.me.dir)) return s.me.dir;
        return ok.front();
    }

private:
    Doom DoomFor(const Situation& s) const {
        if (t_.fullDoom) return s.doom;
        // Only the next ring to close, the one a player sees coming.
        Doom near;
        const int m = s.time.Margin();
        if (m >= 0 && m < kRings)
            near.lastEntry[static_cast<std::size_t>(m)] = s.doom.lastEntry[static_cast<std::size_t>(m)];
        return near;
    }

    // Towards the opponent's way ahead: the nearest cell on it I reach well before it does,
    // where the fight can begin; failing that, beside its head.
    int Intercept(const Situation& s, std::span<const int> ok) {
        flood_.MeasureFromHead(s.board, s.me.head, t_.pickupReach, nullptr);
        if (s.them.dir != kStanding) {
            int cell = s.them.head;
            for (int j = 1; j <= 80; ++j) {
                cell = Board::Next(cell, s.them.dir);
                if (!s.board.Open(cell)) break;
                const int mine = flood_.Distance(cell);
                if (mine > 0 && mine + 4 < j) {
                    const int d = TowardsTarget(s, flood_, cell, ok);
                    if (d != kStanding) return d;
                    break;
                }
            }
        }
        for (int dir : kMoves) {
            const int beside = Board::Next(s.them.head, dir);
            if (flood_.Distance(beside) > 0) return TowardsTarget(s, flood_, beside, ok);
        }
        return kStanding;
    }

    static int Inwards(const Situation& s, std::span<const int> ok) {
        const int ring = RingOf(s.me.head);
        for (int d : ok)
            if (RingOf(Board::Next(s.me.head, d)) > ring) return d;
        return kStanding;
    }

    Tuning t_;
    Flood flood_, other_;
};

class WallFollower final : public Brain {
public:
    int Choose(const Situation& s) override {
        if (s.me.dir != kStanding && s.board.Open(Board::Next(s.me.head, s.me.dir))) return s.me.dir;
        std::array<int, 4> moves{};
        const int n = AllowedMoves(s, moves);
        int best = s.me.dir, bestRoom = -1;
        for (int i = 0; i < n; ++i) {
            const int d = moves[static_cast<std::size_t>(i)];
            if (d == s.me.dir) continue;
            const int room = flood_.Room(s.board, Board::Next(s.me.head, d), 300);
            if (room > bestRoom) {
                bestRoom = room;
                best = d;
            }
        }
        return best == kStanding ? kUp : best;
    }

private:
    Flood flood_;
};

} // namespace

int RoomsOfMoves(const Situation& s, std::span<const int> moves, int cap, bool deep, const Doom* doom, Flood& flood,
                 std::array<MoveRoom, 4>& out) {
    int n = 0;
    Board work;
    if (deep) work = s.board;
    for (int d : moves) {
        MoveRoom r{d, 0, false};
        const int next = Board::Next(s.me.head, d);
        const int twice = Board::Next(next, d);
        r.tight = !s.board.Open(twice) || (doom && !doom->Allows(twice, 2));
        if (s.board.Open(next) && (!doom || doom->Allows(next, 1))) {
            if (!deep) {
                r.room = flood.Room(s.board, next, cap, doom, 1);
            } else {
                // Into the cell, then the best way on from it.
                work.Block(next);
                for (int d2 : kMoves) {
                    const int beyond = Board::Next(next, d2);
                    if (beyond == s.me.head) continue;
                    r.room = std::max(r.room, 1 + flood.Room(work, beyond, cap - 1, doom, 2));
                }
                work.Set(next, s.board.At(next));
            }
        }
        out[static_cast<std::size_t>(n++)] = r;
    }
    return n;
}

int FillMove(const Situation& s, std::span<const MoveRoom> rooms) {
    const int best = BestRoom(rooms);
    int choice = kStanding, fewest = 5;
    for (const MoveRoom& r : rooms) {
        if (r.room != best || best == 0) continue;
        const int next = Board::Next(s.me.head, r.dir);
        // The head's own cell is blocked already: only the cells on beyond count.
        const int open = s.board.OpenNeighbours(next);
        if (open < fewest || (open == fewest && r.dir == s.me.dir)) {
            fewest = open;
            choice = r.dir;
        }
    }
    return choice == kStanding && !rooms.empty() ? rooms.front().dir : choice;
}

std::unique_ptr<Brain> MakeBrain(Style style) {
    switch (style) {
    case Style::Easy: return std::make_unique<Easy>();
    case Style::Normal:
        return std::make_unique<Thinker>(
            Tuning{400, false, false, 20, SearchLimits{2, 60, -400, 12}, 800, false, false, 3});
    case Style::Hard:
        return std::make_unique<Thinker>(
            Tuning{1500, true, true, 36, SearchLimits{8, 250, -400, 20}, 6000, true, true, 12});
    case Style::WallFollower: return std::make_unique<WallFollower>();
    }
    return std::make_unique<Easy>();
}

} // namespace kalo::computer
