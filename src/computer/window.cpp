// A square of the board as rows of bits.
#include "computer/window.h"

#include <algorithm>
#include <bit>

namespace kalo::computer {

namespace {

// Gives the cells of row r that a front holds or reaches in one step: its own bits, those bits
// moved one column each way, and the rows above and below. A bit shifted past column 0 or 63 drops
// out, so nothing wraps into another row.
uint64_t Spread(const std::array<uint64_t, Window::kSize>& front, int r) {
    uint64_t out = front[static_cast<std::size_t>(r)];
    out |= (out << 1) | (out >> 1);
    if (r > 0) out |= front[static_cast<std::size_t>(r - 1)];
    if (r + 1 < Window::kSize) out |= front[static_cast<std::size_t>(r + 1)];
    return out;
}

} // namespace

Window::Window(const Board& board, int x, int y) {
    // The square may overlap the screen's edge by one column or row, no more: x = 10 gives -22,
    // which is clamped to -1.
    left_ = std::clamp(x - kSize / 2, -1, Board::kScreenWidth + 1 - kSize);
    top_ = std::clamp(y - kSize / 2, -1, Board::kScreenHeight + 1 - kSize);
    for (int r = 0; r < kSize; ++r) {
        uint64_t bits = 0;
        const int base = Board::Index(left_, top_ + r);
        for (int c = 0; c < kSize; ++c)
            if (board.Open(base + c)) bits |= uint64_t{1} << c;
        rows_[static_cast<std::size_t>(r)] = bits;
    }
}

int Window::Local(int index) const {
    const int c = Board::X(index) - left_, r = Board::Y(index) - top_;
    // Column and row are tested apart, because column 64 of row 0 would otherwise come out as 64,
    // the number of row 1, column 0.
    if (c < 0 || r < 0 || c >= kSize || r >= kSize) return -1;
    return r * kSize + c;
}

bool Window::Open(int local, int dir) const {
    if (local < 0) return false;
    const int c = local % kSize;
    // A step right from 63 would land on 64, the start of the next row. Steps off the top or
    // bottom leave the number range, and the other Open refuses them.
    if ((dir == kLeft && c == 0) || (dir == kRight && c == kSize - 1)) return false;
    return Open(Step(local, dir));
}

// Grows both fronts one layer at a time, so the layer that first reaches a cell decides its owner.
// Both heads must be cells of the square, not -1, since they index the rows unchecked.
Territory Window::Voronoi(int mine, int theirs, int reach) const {
    Territory t;
    std::array<uint64_t, kSize> frontA{}, frontB{}, ownA{}, ownB{}, seen{};
    auto bit = [](int local) { return uint64_t{1} << (local % kSize); };
    auto row = [](int local) { return static_cast<std::size_t>(local / kSize); };
    if (mine == theirs) return t;
    frontA[row(mine)] |= bit(mine);
    frontB[row(theirs)] |= bit(theirs);
    seen[row(mine)] |= bit(mine);
    seen[row(theirs)] |= bit(theirs);
    ownA = frontA;
    ownB = frontB;
    int lo = std::min(mine, theirs) / kSize, hi = std::max(mine, theirs) / kSize;
    std::array<uint64_t, kSize> nextA{}, nextB{}, tied{};
    for (int layer = 0; layer < reach; ++layer) {
        // A layer can only spread one row past the last one: heads in rows 10 and 12 need rows 9
        // to 13.
        const int from = std::max(0, lo - 1), to = std::min(kSize - 1, hi + 1);
        bool any = false;
        int newLo = kSize, newHi = -1;
        for (int r = from; r <= to; ++r) {
            const auto i = static_cast<std::size_t>(r);
            const uint64_t reachA = Spread(frontA, r), reachB = Spread(frontB, r);
            if ((reachA & ownB[i]) != 0 || (reachB & ownA[i]) != 0) t.contact = true;
            uint64_t a = reachA & rows_[i] & ~seen[i];
            uint64_t b = reachB & rows_[i] & ~seen[i];
            // Cells reached by both in the same layer go to neither, yet count as contact.
            const uint64_t both = a & b;
            if (both != 0) t.contact = true;
            a &= ~both;
            b &= ~both;
            nextA[i] = a;
            nextB[i] = b;
            tied[i] = both;
            if ((a | b | both) != 0) {
                any = true;
                newLo = std::min(newLo, r);
                newHi = std::max(newHi, r);
            }
        }
        // The fronts of the rows outside [from, to] are empty, and stay so.
        for (int r = from; r <= to; ++r) {
            const auto i = static_cast<std::size_t>(r);
            const uint64_t a = nextA[i], b = nextB[i];
            // Tied cells are marked seen but join no front, so neither flood passes through them.
            seen[i] |= a | b | tied[i];
            ownA[i] |= a;
            ownB[i] |= b;
            t.mine += std::popcount(a);
            t.theirs += std::popcount(b);
        }
        for (int r = from; r <= to; ++r) {
            const auto i = static_cast<std::size_t>(r);
            // The fronts change only after every row has been spread, because Spread also reads
            // the rows on either side.
            frontA[i] = nextA[i];
            frontB[i] = nextB[i];
            nextA[i] = nextB[i] = tied[i] = 0;
        }
        if (!any) break;
        lo = newLo;
        hi = newHi;
    }
    // The heads' own cells count for nobody.
    return t;
}

} // namespace kalo::computer
