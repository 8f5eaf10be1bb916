// A square of the board around the two heads as rows of bits, for the search: a move, a
// trail pixel and a whole flood from both heads cost a few machine words a row. Cells
// outside the square count as blocked, so the square is set where the fight is.
#pragma once

#include <array>
#include <cstdint>

#include "computer/board.h"
#include "computer/flood.h"

namespace kalo::computer {

class Window {
public:
    static constexpr int kSize = 64;

    // The square of kSize x kSize cells centred (as far as the screen allows) on (x, y).
    Window(const Board& board, int x, int y);

    // A board cell as a cell of the square (row * kSize + column), or -1 outside it.
    int Local(int index) const;
    static constexpr int Step(int local, int dir) {
        switch (dir) {
        case kUp: return local - kSize;
        case kDown: return local + kSize;
        case kLeft: return local - 1;
        case kRight: return local + 1;
        default: return local;
        }
    }
    // Whether a head may enter the cell: inside the square and open (-1 and a step off the
    // square's side are blocked).
    bool Open(int local, int dir) const;
    bool Open(int local) const {
        return local >= 0 && local < kSize * kSize &&
               ((rows_[static_cast<std::size_t>(local / kSize)] >> (local % kSize)) & 1) != 0;
    }
    void Block(int local) { rows_[static_cast<std::size_t>(local / kSize)] &= ~(uint64_t{1} << (local % kSize)); }
    void Unblock(int local) { rows_[static_cast<std::size_t>(local / kSize)] |= uint64_t{1} << (local % kSize); }

    // The cells each head (standing on the cell given, already moved there) reaches strictly
    // first within the square, no more than `reach` steps away.
    Territory Voronoi(int mine, int theirs, int reach = kSize * kSize) const;

private:
    std::array<uint64_t, kSize> rows_{};
    int left_ = 0;
    int top_ = 0;
};

} // namespace kalo::computer
