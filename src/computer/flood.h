// Floods over the board: how much room a head has, how far things are, which cells each
// head reaches first. Breadth first, each bounded by a cap so a big open field costs no more
// than it must; a flood may honour the closing wall (a cell is entered only while its ring
// is still open at that step).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "computer/board.h"
#include "computer/round_time.h"

namespace kalo::computer {

// The ring of the arena a cell lies on (0 the border), or -1 outside the arena.
int RingOf(int index);

// When each ring closes, for floods that look ahead in time: a cell of ring r may be entered
// at step d (the next move is step 1) only while d <= lastEntry[r].
struct Doom {
    std::array<int, kRings> lastEntry{};
    // A room counts only the cells that last until this step (the wall takes the others
    // soon); they may still be passed through.
    int lastingTo = 0;
    Doom() { lastEntry.fill(kNever); }
    bool Allows(int index, int step) const {
        const int ring = RingOf(index);
        return ring < 0 || ring >= kRings || step <= lastEntry[static_cast<std::size_t>(ring)];
    }
    bool Lasts(int index) const { return Allows(index, lastingTo); }
};

struct Territory {
    int mine = 0;
    int theirs = 0;
    // Whether the two floods met (the heads share a room).
    bool contact = false;
};

class Flood {
public:
    Flood();

    // How many cells a head entering `start` at step `step` can reach from there, itself
    // counted (0 when it cannot enter it), stopping once `cap` are counted.
    int Room(const Board& board, int start, int cap, const Doom* doom = nullptr, int step = 1);
    // The same, and each reached cell's distance (in steps from `start`) kept for Distance().
    int Measure(const Board& board, int start, int cap, const Doom* doom = nullptr, int step = 1);
    // How open the field is round a cell: the cells a head entering it at step 1 reaches within
    // `reach` steps, itself counted (the wall's rings honoured as in Room).
    int Within(const Board& board, int start, int reach, const Doom* doom = nullptr);
    // A flood from where a head stands (its own cell blocked, at distance 0, not counted): the
    // cells next to it are at distance 1 and entered at step 1.
    int MeasureFromHead(const Board& board, int head, int cap, const Doom* doom = nullptr);
    // Measure, stopping once every cell of `stopAt` is reached (or the cap).
    int MeasureUntil(const Board& board, int start, int cap, std::span<const int> stopAt);
    // How far each cell is from the nearest open cell of ring `ring` (0 on it), going over
    // open cells of that ring and the rings inside it, no further than `reach` steps.
    int ToRing(const Board& board, int ring, int reach);
    // After Measure: a cell's distance from its start, or -1 when the flood did not reach it.
    int Distance(int index) const;
    // After Room or Measure: whether the flood reached the arena's core, the rings the wall
    // never takes.
    bool ReachedCore() const { return core_; }
    // After Measure: the cells reached, nearest first.
    const std::vector<int>& Reached() const { return reached_; }
    // The cells each of two heads reaches strictly first (from the cells they stand on, each
    // already moved there), counting at most `cap` cells in all.
    Territory Voronoi(const Board& board, int mine, int theirs, int cap, const Doom* doom = nullptr);

private:
    uint32_t NextStamp();

    std::vector<uint32_t> seen_;
    std::vector<uint16_t> distance_;
    std::vector<uint8_t> owner_;
    std::vector<int> reached_;
    uint32_t stamp_ = 0;
    bool core_ = false;
};

// The wall closing in on ring `ring`, as the game draws it: the rings outside it become
// background (whatever was on them is painted over), the ring itself wall.
void CloseIn(Board& board, int ring);

// The first ring the closing wall never takes (it stops at ring 28).
inline constexpr int kCoreRing = 29;

} // namespace kalo::computer
