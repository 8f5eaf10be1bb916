// The computer's players.
#include <algorithm>
#include <cstdlib>
#include <optional>

#include "computer/brain.h"
#include "computer/search.h"
#include "computer/window.h"

namespace kalo::computer {

namespace {

// The arena's middle.
constexpr int kMiddleX = 188, kMiddleY = 99;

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
int SafeMoves(std::span<const MoveRoom> rooms, int enough, std::array<int, 4>& out, bool loose = false, int share = 16,
              bool coreFirst = false) {
    const int best = BestRoom(rooms);
    const int bar = std::max(1, std::min(best, enough) * share / 16);
    bool anyLoose = false, anyCore = false;
    for (const MoveRoom& r : rooms) {
        anyLoose = anyLoose || (r.room >= bar && !r.tight);
        anyCore = anyCore || (r.room >= bar && r.core);
    }
    int n = 0;
    for (const MoveRoom& r : rooms)
        if (r.room >= bar && !(loose && anyLoose && r.tight) && !(coreFirst && anyCore && !r.core))
            out[static_cast<std::size_t>(n++)] = r.dir;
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

// The pickup worth going for: points over the steps to it, among those I reach before the
// other head does. -1 when none.
int ChoosePickup(const Situation& s, Flood& mine, Flood& theirs, int reach, bool weighWorth, int greenBonus,
                 int wallGap = 0) {
    mine.MeasureFromHead(s.board, s.me.head, reach, nullptr);
    bool theirsMeasured = false;
    int best = -1;
    double bestValue = 0;
    for (int cell : mine.Reached()) {
        const int kind = s.board.PickupAt(cell);
        if (kind == 0) continue;
        // Not along the wall that closes in, where the way back out is narrow.
        const int ring = RingOf(cell);
        if (ring >= 0 && ring < s.time.Margin() + wallGap) continue;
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

// The move among `safe` that leads towards `target` by a shortest way, straight on among
// equals (so a way across the field is one turn, not a staircase); kStanding when none does.
// `flood` is a scratch flood.
int TowardsTarget(const Situation& s, Flood& flood, int target, std::span<const int> safe) {
    std::array<int, 4> nexts{};
    for (std::size_t i = 0; i < safe.size() && i < nexts.size(); ++i) nexts[i] = Board::Next(s.me.head, safe[i]);
    flood.MeasureUntil(s.board, target, 6000,
                       std::span<const int>(nexts.data(), std::min<std::size_t>(safe.size(), 4)));
    int best = kStanding, bestDistance = 1 << 20;
    for (int d : safe) {
        const int distance = flood.Distance(Board::Next(s.me.head, d));
        if (distance < 0) continue;
        if (distance < bestDistance || (distance == bestDistance && d == s.me.dir)) {
            best = d;
            bestDistance = distance;
        }
    }
    return best;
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
    // How many steps ahead the room a move leaves must last.
    int lasting;
    // Whether room enough is what lasts to the round's end (up to roomCap), not roomCap.
    bool roomToLast;
    // How far round a cell its openness is counted.
    int openReach;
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
        // Room enough is what lasts me to the end of the round, and some more.
        const int cap = t_.roomToLast ? std::clamp(s.time.StepsLeft() + 200, 400, t_.roomCap) : t_.roomCap;
        std::array<MoveRoom, 4> rooms{};
        const int r = RoomsOfMoves(s, all, cap, false, &doom, flood_, rooms);
        std::span<MoveRoom> roomList(rooms.data(), static_cast<std::size_t>(r));
        const int best = BestRoom(roomList);
        if (best == 0) return LastHope(s, all);
        // Short of room: what lies behind a cut cell decides.
        const bool cramped = best < cap;
        if (cramped && t_.deepRooms) RoomsOfMoves(s, all, cap, true, &doom, flood_, rooms);
        // An opponent outside the wall (through it as it closed in) is out of reach.
        const bool reachable = s.them.InRound() && RingOf(s.them.head) >= s.time.Margin();
        const bool close = reachable && Manhattan(s.me.head, s.them.head) <= t_.fightDistance;
        if (close) {
            // Near the opponent the fight decides among the moves that keep most of the room
            // (what each head reaches first counts the room as well).
            std::array<int, 4> fair{};
            const int f = SafeMoves(roomList, cap, fair, true, 12);
            if (f == 1) return fair.front();
            const int x = (Board::X(s.me.head) + Board::X(s.them.head)) / 2;
            const int y = (Board::Y(s.me.head) + Board::Y(s.them.head)) / 2;
            Window window(s.board, x, y);
            const SearchResult fight =
                SearchFight(s, window, std::span<const int>(fair.data(), static_cast<std::size_t>(f)), t_.limits);
            if (fight.dir != kStanding) return fight.dir;
        }
        std::array<int, 4> safe{};
        const int k = SafeMoves(roomList, cap, safe, true, 16, t_.fullDoom);
        const std::span<const int> ok(safe.data(), static_cast<std::size_t>(k));
        if (k == 1) return ok.front();
        if (cramped) return FillMove(s, roomList);
        // Pickups, weighed by worth and distance (a green one more when my room is short).
        const int greenBonus = best < cap ? 20000 : 0;
        const int target = ChoosePickup(s, flood_, other_, t_.pickupReach, t_.weighWorth, greenBonus, t_.wallGap);
        if (target >= 0) {
            const int d = TowardsTarget(s, flood_, target, ok);
            if (d != kStanding) return d;
        }
        if (t_.seekOpponent && reachable) {
            const int d = Intercept(s, ok);
            if (d != kStanding) return d;
        }
        return OnOrFreer(s, ok, doom);
    }

private:
    // Straight on, unless a turn leads where the field is clearly more open (so the snake
    // keeps off walls and trails it would otherwise run along); towards the arena's middle
    // among equals.
    int OnOrFreer(const Situation& s, std::span<const int> ok, const Doom& doom) {
        const bool straight = Contains(ok, s.me.dir);
        int best = straight ? s.me.dir : ok.front(), bestScore = -1;
        for (int d : ok) {
            const int next = Board::Next(s.me.head, d);
            const int open = flood_.Within(s.board, next, t_.openReach, &doom);
            const int centre = std::abs(Board::X(next) - kMiddleX) + std::abs(Board::Y(next) - kMiddleY);
            // Straight on keeps its way unless a turn is a quarter more open; the more the wall
            // has closed in, the more the middle, where the field lasts longest, draws.
            const int score = (d == s.me.dir ? open * 5 : open * 4) * 512 - centre * (1 + 64 * s.time.Margin());
            if (score > bestScore) {
                bestScore = score;
                best = d;
            }
        }
        return best;
    }

    Doom DoomFor(const Situation& s) const {
        if (t_.fullDoom) {
            // Room near the wall counts only while it lasts a good while yet.
            Doom full = s.doom;
            full.lastingTo = std::min(s.time.StepsLeft(), t_.lasting);
            return full;
        }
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
    std::optional<Board> work;
    if (deep) work = s.board;
    // Moves into one room share its count: a cell the last flood reached is in its room.
    int lastRoom = -1;
    bool lastCore = false;
    for (int d : moves) {
        MoveRoom r{d, 0, false, false};
        const int next = Board::Next(s.me.head, d);
        const int twice = Board::Next(next, d);
        r.tight = !s.board.Open(twice) || (doom && !doom->Allows(twice, 2));
        if (s.board.Open(next) && (!doom || doom->Allows(next, 1))) {
            if (!deep) {
                if (lastRoom >= 0 && flood.Distance(next) >= 0) {
                    r.room = lastRoom;
                    r.core = lastCore;
                } else {
                    r.room = lastRoom = flood.Room(s.board, next, cap, doom, 1);
                    r.core = lastCore = flood.ReachedCore();
                }
            } else {
                // Into the cell, then the best way on from it.
                work->Block(next);
                for (int d2 : kMoves) {
                    const int beyond = Board::Next(next, d2);
                    if (beyond == s.me.head) continue;
                    const int room = 1 + flood.Room(*work, beyond, cap - 1, doom, 2);
                    if (room > r.room) {
                        r.room = room;
                        r.core = flood.ReachedCore();
                    }
                }
                work->Set(next, s.board.At(next));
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
            Tuning{400, false, false, 20, SearchLimits{2, 60, -400, 12}, 800, false, false, 3, 0, false, 6});
    case Style::Hard:
        return std::make_unique<Thinker>(
            Tuning{5000, true, true, 36, SearchLimits{8, 180, -400, 20}, 6000, true, false, 12, 0, false, 12});
    case Style::WallFollower: return std::make_unique<WallFollower>();
    }
    return std::make_unique<Easy>();
}

} // namespace kalo::computer
