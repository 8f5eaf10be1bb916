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

// The band outside the wall worth going out to (its width, in rings).
constexpr int kBandToLeaveFor = 3;
// How many steps ahead the way out is planned, at most.
constexpr int kLeaveReach = 120;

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

// A tight move's room, less what the risk of its late key is worth.
int Effective(const MoveRoom& r) { return r.tight ? r.room - std::max(8, r.room / 4) : r.room; }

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
    // With `loose`, a tight move counts a little less room than it has: a few cells are not
    // worth the risk of a late key.
    int best = 0;
    for (const MoveRoom& r : rooms) best = std::max(best, loose ? Effective(r) : r.room);
    const int bar = std::max(1, std::min(best, enough) * share / 16);
    auto room = [loose](const MoveRoom& r) { return loose ? Effective(r) : r.room; };
    bool anyLoose = false, anyCore = false;
    for (const MoveRoom& r : rooms) {
        anyLoose = anyLoose || (room(r) >= bar && !r.tight);
        anyCore = anyCore || (room(r) >= bar && r.core);
    }
    int n = 0;
    for (const MoveRoom& r : rooms)
        if (room(r) >= bar && !(loose && anyLoose && r.tight) && !(coreFirst && anyCore && !r.core))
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
    // Whether it leaves the arena through the closing wall when staying inside is no good.
    bool leaveThroughTheWall = false;
    // Whether it keeps out of a race with the other snake for the next step's key.
    bool keyRace = false;
    // How far in from the wall the pull to the middle reaches (0: everywhere).
    int pullRings = 0;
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
        if (t_.keyRace) {
            AvoidTheKeyRace(s, roomList);
            if (!cramped) AvoidNarrows(s, roomList, cap);
        }
        if (t_.leaveThroughTheWall) {
            const int d = LeaveThroughTheWall(s, roomList, cramped && best < s.time.StepsLeft());
            if (d != kStanding) return d;
        }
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
    // One key is read a step: when the other snake must turn at the next step (its way on is
    // blocked right after its next move), a move of mine that must turn then too loses the
    // step's key to it half the time. Such a move counts as all but fatal while another keeps
    // a fair share of its room.
    static void AvoidTheKeyRace(const Situation& s, std::span<MoveRoom> rooms) {
        if (!s.them.InRound() || s.them.dir == kStanding) return;
        const int next = Board::Next(s.them.head, s.them.dir);
        if (!s.board.Open(next) || s.board.Open(Board::Next(next, s.them.dir))) return;
        int loose = 0;
        for (const MoveRoom& r : rooms)
            if (!r.tight) loose = std::max(loose, r.room);
        for (MoveRoom& r : rooms)
            if (r.tight && loose > 0 && loose * 4 >= r.room) r.room = std::min(r.room, 1);
    }

    // The wall takes a ring over with whatever stands on it, and repaints everything outside
    // it as background: a head on that ring as it closes steps out into the band outside and
    // lives there. When my room will not last the round, or the other snake is out there
    // already (staying in alone wins nothing), I go out too: onto the ring that closes next,
    // there exactly at the step it closes. The move when the way out leaves no choice;
    // otherwise kStanding, the moves that would lose the way out taken off (no room).
    int LeaveThroughTheWall(const Situation& s, std::span<MoveRoom> rooms, bool roomRunsOut) {
        const int m = s.time.Margin();
        const bool theyAreOut = s.them.InRound() && RingOf(s.them.head) < m;
        if (!roomRunsOut && !(theyAreOut && m >= kBandToLeaveFor)) return kStanding;
        const int ring = RingOf(s.me.head);
        if (ring < 0 || ring < m - 1) return kStanding;
        // The ring I am on has just closed, or closes as this step ends (then the field is
        // seen as it will be).
        const bool closed = ring == m - 1 || (ring == m && s.doom.lastEntry[static_cast<std::size_t>(m)] <= 0);
        if (closed) {
            // On the ring that has just closed: out, the way with the most room.
            int best = kStanding, bestRoom = 0;
            for (const MoveRoom& r : rooms) {
                const int next = Board::Next(s.me.head, r.dir);
                if (r.room > 0 && Effective(r) >= bestRoom && RingOf(next) < ring &&
                    (best == kStanding || Effective(r) > bestRoom || r.dir == s.me.dir)) {
                    best = r.dir;
                    bestRoom = Effective(r);
                }
            }
            return best;
        }
        for (int target = m; target <= m + 1 && target < kCoreRing; ++target) {
            const int last = s.doom.lastEntry[static_cast<std::size_t>(target)];
            if (last == kNever || last > kLeaveReach || ring - target > last) continue;
            flood_.ToRing(s.board, target, last);
            // The moves after which the ring is still reached in time, with room to last me
            // until it closes; whether any of them leaves time to spare.
            std::array<int, 4> distance{};
            bool any = false, spare = false;
            for (std::size_t i = 0; i < rooms.size(); ++i) {
                const int d = flood_.Distance(Board::Next(s.me.head, rooms[i].dir));
                distance[i] = rooms[i].room >= last && d >= 0 && d <= last - 1 ? d : -1;
                any = any || distance[i] >= 0;
                spare = spare || (distance[i] >= 0 && distance[i] < last - 1);
            }
            if (!any) continue;
            if (spare) {
                // Time to spare: the usual choice, among the moves that keep the way out.
                for (std::size_t i = 0; i < rooms.size(); ++i)
                    if (distance[i] < 0) rooms[i].room = 0;
                return kStanding;
            }
            // No time to spare: the way out, straight on among equals (arriving as the ring
            // closes, straight on is the way out).
            int best = kStanding, bestRoom = 0;
            for (std::size_t i = 0; i < rooms.size(); ++i) {
                if (distance[i] < 0) continue;
                const int room = Effective(rooms[i]);
                if (best == kStanding || room > bestRoom || (room == bestRoom && rooms[i].dir == s.me.dir)) {
                    best = rooms[i].dir;
                    bestRoom = room;
                }
            }
            return best;
        }
        return kStanding;
    }

    // With room enough anywhere, a way one pixel wide (blocked on both sides) is no place to
    // go: every bend in it needs its key at that very step.
    static void AvoidNarrows(const Situation& s, std::span<MoveRoom> rooms, int cap) {
        auto narrow = [&s](int dir) {
            const int next = Board::Next(s.me.head, dir);
            const bool across = dir == kUp || dir == kDown;
            return !s.board.Open(Board::Next(next, across ? kLeft : kUp)) &&
                   !s.board.Open(Board::Next(next, across ? kRight : kDown));
        };
        bool anyWide = false;
        for (const MoveRoom& r : rooms) anyWide = anyWide || (r.room >= cap && !r.tight && !narrow(r.dir));
        if (!anyWide) return;
        for (MoveRoom& r : rooms)
            if (r.room >= cap && narrow(r.dir)) r.room = cap - 1;
    }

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
            // Deep inside the rings the wall leaves alone the pull is only a tie-break: circling
            // the middle would spend the field in loops a pixel apart.
            const bool pulled = t_.pullRings == 0 || RingOf(next) < std::max(kCoreRing, s.time.Margin() + t_.pullRings);
            const int score =
                (d == s.me.dir ? open * 5 : open * 4) * 512 - centre * (1 + (pulled ? 64 * s.time.Margin() : 0));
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
    // The rings outside the wall (the wall is the ring before the margin; or the margin's own
    // ring when it closes as the step in progress ends).
    const int m = s.time.Margin();
    const bool closing = m >= 0 && m < kRings && s.doom.lastEntry[static_cast<std::size_t>(m)] <= 0;
    const int band = closing ? m : m - 1;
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
        // Out in the band the wall has left behind, the room lasts as the core does: the wall
        // repaints it whole every time it closes in.
        if (r.room > 0 && RingOf(next) < band) r.core = true;
        out[static_cast<std::size_t>(n++)] = r;
    }
    return n;
}

int FillMove(const Situation& s, std::span<const MoveRoom> rooms) {
    // A move that leaves a step to spare beats one that needs the very next key, unless the
    // tight one keeps clearly more room.
    int best = 0;
    for (const MoveRoom& r : rooms) best = std::max(best, Effective(r));
    int choice = kStanding, fewest = 5;
    for (const MoveRoom& r : rooms) {
        if (r.room == 0 || Effective(r) != best) continue;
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
        return std::make_unique<Thinker>(Tuning{5000, true, true, 36, SearchLimits{8, 120, -400, 20}, 6000, true, false,
                                                12, 0, false, 12, true, true, 16});
    case Style::WallFollower: return std::make_unique<WallFollower>();
    }
    return std::make_unique<Easy>();
}

} // namespace kalo::computer
