// Floods over the board.
#include "computer/flood.h"

#include <algorithm>

#include "gfx/layout.h"

namespace kalo::computer {

// Spreads breadth first over the board's open cells to count room, measure distances and split the
// field between two heads. A flood takes a fresh stamp, seeds reached_, then walks that vector as
// its queue while appending to it, so the queue ends up as the list of cells, nearest first. The
// stamp tells which entries of seen_ and distance_ belong to the current flood, which saves
// clearing them. Results stay in the object, so they must be read before its next flood starts.
// RingOf gives the depth from the nearest side: 5 from the left and 2 from the top is ring 2.
int RingOf(int index) {
    const int x = Board::X(index), y = Board::Y(index);
    const layout::Area a = layout::kArena;
    return std::min(std::min(x - a.left, y - a.top), std::min(a.right - x, a.bottom - y));
}

Flood::Flood() : seen_(Board::kCells, 0), distance_(Board::kCells, 0), owner_(Board::kCells, 0) {
    reached_.reserve(Board::kCells);
}

uint32_t Flood::NextStamp() {
    // Stamp 0 means never seen, as seen_ starts out filled with it. When the counter wraps round
    // to 0 the old marks are wiped and counting restarts at 1, or cells from long ago would pass
    // as reached.
    if (++stamp_ == 0) {
        std::fill(seen_.begin(), seen_.end(), 0);
        stamp_ = 1;
    }
    return stamp_;
}

int Flood::Room(const Board& board, int start, int cap, const Doom* doom, int step) {
    return Measure(board, start, cap, doom, step);
}

int Flood::Measure(const Board& board, int start, int cap, const Doom* doom, int step) {
    reached_.clear();
    core_ = false;
    const uint32_t stamp = NextStamp();
    // The new stamp is taken before this test, so a refused start leaves Reached() empty and
    // Distance() at -1 instead of the previous flood's answers.
    if (!board.Open(start) || (doom && !doom->Allows(start, step)) || cap <= 0) return 0;
    seen_[static_cast<std::size_t>(start)] = stamp;
    distance_[static_cast<std::size_t>(start)] = 0;
    reached_.push_back(start);
    // The condition groups as (no doom, or the start lasts) ? 1 : 0. A start the wall takes early
    // is still flooded from, only not counted.
    int counted = !doom || doom->Lasts(start) ? 1 : 0;
    for (std::size_t head = 0; head < reached_.size(); ++head) {
        const int cell = reached_[head];
        const int d = distance_[static_cast<std::size_t>(cell)] + 1;
        for (int dir : kMoves) {
            const int next = Board::Next(cell, dir);
            const auto n = static_cast<std::size_t>(next);
            if (seen_[n] == stamp || !board.Open(next)) continue;
            // With step 3 at the start, a neighbour (d = 1) is entered at step 4. A refused cell
            // needs no mark: breadth first finds the earliest arrival, so a later try from another
            // side would be refused too.
            if (doom && !doom->Allows(next, step + d)) continue;
            const bool lasts = !doom || doom->Lasts(next);
            seen_[n] = stamp;
            distance_[n] = static_cast<uint16_t>(std::min(d, 65535));
            reached_.push_back(next);
            if (lasts) ++counted;
            if (!core_ && RingOf(next) >= kCoreRing) core_ = true;
            // The core test stands before this return so that the last cell counted still sets
            // core_. After a stop at the cap, core_ false means only that the core was not met so
            // far.
            if (counted >= cap) return counted;
        }
    }
    return counted;
}

int Flood::MeasureUntil(const Board& board, int start, int cap, std::span<const int> stopAt) {
    reached_.clear();
    core_ = false;
    const uint32_t stamp = NextStamp();
    if (!board.Open(start)) return 0;
    seen_[static_cast<std::size_t>(start)] = stamp;
    distance_[static_cast<std::size_t>(start)] = 0;
    reached_.push_back(start);
    std::size_t left = 0;
    // Counts the cells still to be found; the start is found already. The entries must differ from
    // each other, because a cell listed twice is counted twice here but found once, and the flood
    // would then run on to the cap or the end of the room.
    for (int cell : stopAt) left += cell == start ? 0 : 1;
    for (std::size_t at = 0; at < reached_.size() && left > 0; ++at) {
        const int cell = reached_[at];
        const int d = distance_[static_cast<std::size_t>(cell)] + 1;
        for (int dir : kMoves) {
            const int next = Board::Next(cell, dir);
            const auto n = static_cast<std::size_t>(next);
            // The cells to stop at may be blocked (not entered), but are seen.
            const bool wanted = std::find(stopAt.begin(), stopAt.end(), next) != stopAt.end();
            if (seen_[n] == stamp || (!board.Open(next) && !wanted)) continue;
            seen_[n] = stamp;
            distance_[n] = static_cast<uint16_t>(std::min(d, 65535));
            if (wanted) {
                --left;
                // A blocked target gets a distance, so Distance() answers for it, but it is
                // neither spread from nor counted in the result.
                if (!board.Open(next)) continue;
            }
            reached_.push_back(next);
            if (static_cast<int>(reached_.size()) >= cap) return static_cast<int>(reached_.size());
        }
    }
    return static_cast<int>(reached_.size());
}

int Flood::Within(const Board& board, int start, int reach, const Doom* doom) {
    reached_.clear();
    const uint32_t stamp = NextStamp();
    if (!board.Open(start) || (doom && !doom->Allows(start, 1))) return 0;
    seen_[static_cast<std::size_t>(start)] = stamp;
    distance_[static_cast<std::size_t>(start)] = 0;
    reached_.push_back(start);
    for (std::size_t at = 0; at < reached_.size(); ++at) {
        const int cell = reached_[at];
        const int d = distance_[static_cast<std::size_t>(cell)] + 1;
        // The queue is in order of distance, so once one cell is too far to spread from, the rest
        // are as well.
        if (d > reach) break;
        for (int dir : kMoves) {
            const int next = Board::Next(cell, dir);
            const auto n = static_cast<std::size_t>(next);
            if (seen_[n] == stamp || !board.Open(next)) continue;
            if (doom && !doom->Allows(next, 1 + d)) continue;
            seen_[n] = stamp;
            distance_[n] = static_cast<uint16_t>(d);
            reached_.push_back(next);
        }
    }
    return static_cast<int>(reached_.size());
}

// The head's cell is seeded without asking whether it is open, since a head blocks its own cell.
// It is already there before the first step, so a cell at distance d is entered at step d, where
// Within, whose start is itself entered at step 1, uses 1 + d.
int Flood::MeasureFromHead(const Board& board, int head, int cap, const Doom* doom) {
    reached_.clear();
    const uint32_t stamp = NextStamp();
    seen_[static_cast<std::size_t>(head)] = stamp;
    distance_[static_cast<std::size_t>(head)] = 0;
    std::size_t first = 0;
    reached_.push_back(head);
    for (std::size_t at = 0; at < reached_.size(); ++at) {
        const int cell = reached_[at];
        const int d = distance_[static_cast<std::size_t>(cell)] + 1;
        for (int dir : kMoves) {
            const int next = Board::Next(cell, dir);
            const auto n = static_cast<std::size_t>(next);
            if (seen_[n] == stamp || !board.Open(next)) continue;
            if (doom && !doom->Allows(next, d)) continue;
            seen_[n] = stamp;
            distance_[n] = static_cast<uint16_t>(std::min(d, 65535));
            reached_.push_back(next);
            if (static_cast<int>(reached_.size()) - 1 >= cap) break;
        }
        // The break above leaves only the loop over directions; this one ends the flood.
        if (static_cast<int>(reached_.size()) - 1 >= cap) break;
    }
    // The head itself is not one of the cells reached.
    reached_.erase(reached_.begin(), reached_.begin() + static_cast<std::ptrdiff_t>(first + 1));
    return static_cast<int>(reached_.size());
}

void CloseIn(Board& board, int ring) {
    const layout::Area a = layout::kArena;
    for (int r = 0; r <= ring; ++r) {
        const int left = a.left + r, top = a.top + r, right = a.right - r, bottom = a.bottom - r;
        if (left > right || top > bottom) return;
        // For ring 2, rings 0 and 1 are freed and ring 2 is blocked. Cells further in are left as
        // they are.
        const uint8_t cell = r == ring ? Board::kBlocked : Board::kFree;
        for (int x = left; x <= right; ++x) {
            board.Set(Board::Index(x, top), cell);
            board.Set(Board::Index(x, bottom), cell);
        }
        for (int y = top; y <= bottom; ++y) {
            board.Set(Board::Index(left, y), cell);
            board.Set(Board::Index(right, y), cell);
        }
    }
}

int Flood::ToRing(const Board& board, int ring, int reach) {
    reached_.clear();
    core_ = false;
    const uint32_t stamp = NextStamp();
    const layout::Area a = layout::kArena;
    const int left = a.left + ring, top = a.top + ring, right = a.right - ring, bottom = a.bottom - ring;
    if (left > right || top > bottom) return 0;
    auto seed = [&](int x, int y) {
        const int cell = Board::Index(x, y);
        const auto c = static_cast<std::size_t>(cell);
        // The corners come up in both loops below, and the mark keeps them from being queued
        // twice. Seeding the whole ring at distance 0 makes one flood give the distance to its
        // nearest open cell.
        if (seen_[c] == stamp || !board.Open(cell)) return;
        seen_[c] = stamp;
        distance_[c] = 0;
        reached_.push_back(cell);
    };
    for (int x = left; x <= right; ++x) {
        seed(x, top);
        seed(x, bottom);
    }
    for (int y = top; y <= bottom; ++y) {
        seed(left, y);
        seed(right, y);
    }
    for (std::size_t at = 0; at < reached_.size(); ++at) {
        const int cell = reached_[at];
        const int d = distance_[static_cast<std::size_t>(cell)] + 1;
        if (d > reach) break;
        for (int dir : kMoves) {
            const int next = Board::Next(cell, dir);
            const auto n = static_cast<std::size_t>(next);
            // Without the ring test the flood would leak outwards and measure paths through rings
            // outside this one.
            if (seen_[n] == stamp || !board.Open(next) || RingOf(next) < ring) continue;
            seen_[n] = stamp;
            distance_[n] = static_cast<uint16_t>(d);
            reached_.push_back(next);
        }
    }
    return static_cast<int>(reached_.size());
}

int Flood::Distance(int index) const {
    const auto i = static_cast<std::size_t>(index);
    if (seen_[i] != stamp_) return -1;
    return distance_[i];
}

Territory Flood::Voronoi(const Board& board, int mine, int theirs, int cap, const Doom* doom) {
    // Owners: 1 mine, 2 theirs, 3 both at once (nobody's).
    Territory t;
    reached_.clear();
    const uint32_t stamp = NextStamp();
    auto seed = [&](int cell, uint8_t who) {
        const auto c = static_cast<std::size_t>(cell);
        // A head whose cell is not open gets no seed, so its side counts 0 and the other floods
        // alone.
        if (!board.Open(cell)) return;
        if (seen_[c] == stamp) {
            owner_[c] = 3;
            t.contact = true;
            return;
        }
        seen_[c] = stamp;
        owner_[c] = who;
        distance_[c] = 0;
        reached_.push_back(cell);
    };
    seed(mine, 1);
    seed(theirs, 2);
    for (std::size_t head = 0; head < reached_.size(); ++head) {
        const int cell = reached_[head];
        const auto c = static_cast<std::size_t>(cell);
        const uint8_t who = owner_[c];
        // Cells are counted when taken from the queue, not when found: by then every cell one step
        // nearer has been spread from, so a tie can no longer change the owner.
        if (who == 1) ++t.mine;
        if (who == 2) ++t.theirs;
        if (static_cast<int>(head) + 1 >= cap) break;
        // A tied cell is used up from the cap but spreads for neither side.
        if (who == 3) continue;
        const int d = distance_[c] + 1;
        for (int dir : kMoves) {
            const int next = Board::Next(cell, dir);
            const auto n = static_cast<std::size_t>(next);
            if (seen_[n] == stamp) {
                // With the heads two cells apart in a corridor, mine claims the middle cell at
                // distance 1, then theirs arrives with d = 1 as well and the cell becomes 3,
                // leaving one cell each. An unequal distance means the other side was there
                // earlier and keeps it.
                if (owner_[n] != who && distance_[n] == d) owner_[n] = 3;
                if (owner_[n] != who) t.contact = true;
                continue;
            }
            if (!board.Open(next) || (doom && !doom->Allows(next, 1 + d))) continue;
            seen_[n] = stamp;
            owner_[n] = who;
            distance_[n] = static_cast<uint16_t>(std::min(d, 65535));
            reached_.push_back(next);
        }
    }
    return t;
}

} // namespace kalo::computer
