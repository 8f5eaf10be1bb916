// The playing field as the computer sees it.
#include "computer/board.h"

namespace kalo::computer {

// Turns a screen frame or a text drawing into one flat array of 322 x 202 cells. Both factories
// start from this constructor's blocked border and write only screen cells, so a single step from
// a screen cell stays inside the array. FindInText must be given the same x0 and y0 as FromText
// for its index to match the board.
Board::Board() : cells_(kCells, kFree) {
    for (int x = 0; x < kWidth; ++x) {
        cells_[static_cast<std::size_t>(x)] = kBlocked;
        cells_[static_cast<std::size_t>((kHeight - 1) * kWidth + x)] = kBlocked;
    }
    for (int y = 0; y < kHeight; ++y) {
        cells_[static_cast<std::size_t>(y * kWidth)] = kBlocked;
        cells_[static_cast<std::size_t>(y * kWidth + kWidth - 1)] = kBlocked;
    }
}

Board Board::FromFrame(std::span<const uint8_t> frame) {
    Board board;
    for (int y = 0; y < kScreenHeight; ++y) {
        const uint8_t* row = frame.data() + static_cast<std::size_t>(y) * kScreenWidth;
        // Index(0, y) skips the border cell on the left, so the 320 writes end just before the one
        // on the right.
        uint8_t* out = board.cells_.data() + Index(0, y);
        for (int x = 0; x < kScreenWidth; ++x) out[x] = CellOfColour(row[x]);
    }
    return board;
}

Board Board::FromText(std::span<const std::string_view> rows, int x0, int y0) {
    Board board;
    for (int y = 0; y < kScreenHeight; ++y)
        for (int x = 0; x < kScreenWidth; ++x) board.Block(Index(x, y));
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            const int x = x0 + static_cast<int>(c), y = y0 + static_cast<int>(r);
            // Without this test, text at x = 320 would open the right border.
            if (x < 0 || y < 0 || x >= kScreenWidth || y >= kScreenHeight) continue;
            const char ch = rows[r][c];
            if (ch == '.') board.Set(Index(x, y), kFree);
            if (ch >= '1' && ch <= '4') board.Set(Index(x, y), static_cast<uint8_t>(kFirstPickup + (ch - '1')));
        }
    }
    return board;
}

int FindInText(std::span<const std::string_view> rows, char mark, int x0, int y0) {
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const std::size_t c = rows[r].find(mark);
        if (c != std::string_view::npos) return Board::Index(x0 + static_cast<int>(c), y0 + static_cast<int>(r));
    }
    return -1;
}

// Pickups count as open here, since only kBlocked cells are refused.
int Board::OpenNeighbours(int index) const {
    int n = 0;
    for (int dir : kMoves) n += Open(Next(index, dir)) ? 1 : 0;
    return n;
}

} // namespace kalo::computer
