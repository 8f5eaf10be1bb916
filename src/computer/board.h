// The playing field as the computer sees it on the screen: which pixels a head may enter,
// which hold a pickup. Walls and trails are blocked; the background, the closed-in band and
// pickups are free. A border one cell wide runs round the screen (off the screen counts as
// blocked), so a neighbour never needs a bounds check.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kalo::computer {

// Directions as the game numbers them: 0 standing, 1 up, 2 down, 3 left, 4 right.
enum Dir : int { kStanding = 0, kUp = 1, kDown = 2, kLeft = 3, kRight = 4 };
inline constexpr std::array<int, 4> kMoves{kUp, kDown, kLeft, kRight};
constexpr int Opposite(int dir) {
    switch (dir) {
    case kUp: return kDown;
    case kDown: return kUp;
    case kLeft: return kRight;
    case kRight: return kLeft;
    default: return kStanding;
    }
}
// The direction a turn would take: the game keeps a snake's direction when it is asked to
// go straight back.
constexpr int Steered(int dir, int wanted) { return wanted == Opposite(dir) && dir != kStanding ? dir : wanted; }

class Board {
public:
    static constexpr int kScreenWidth = 320, kScreenHeight = 200;
    static constexpr int kWidth = kScreenWidth + 2, kHeight = kScreenHeight + 2;
    static constexpr int kCells = kWidth * kHeight;
    enum Cell : uint8_t { kFree = 0, kBlocked = 1 };
    // Pickup kinds 1 to 4 are held as their colours 4 to 7.
    static constexpr uint8_t kFirstPickup = 4, kLastPickup = 7;

    // Everything on the screen free, the border blocked.
    Board();
    // The screen's 320 x 200 colours, top row first.
    static Board FromFrame(std::span<const uint8_t> frame);
    // A small field drawn as text, for tests: '.' free, '1'-'4' pickups of that kind, anything
    // else ('#' walls, letters for heads and trails) blocked; its top-left character at
    // (x0, y0), everything around it blocked.
    static Board FromText(std::span<const std::string_view> rows, int x0 = 0, int y0 = 0);

    static constexpr int Index(int x, int y) { return (y + 1) * kWidth + (x + 1); }
    static constexpr int X(int index) { return index % kWidth - 1; }
    static constexpr int Y(int index) { return index / kWidth - 1; }
    static constexpr int Offset(int dir) {
        switch (dir) {
        case kUp: return -kWidth;
        case kDown: return kWidth;
        case kLeft: return -1;
        case kRight: return 1;
        default: return 0;
        }
    }
    static constexpr int Next(int index, int dir) { return index + Offset(dir); }

    uint8_t At(int index) const { return cells_[static_cast<std::size_t>(index)]; }
    bool Open(int index) const { return cells_[static_cast<std::size_t>(index)] != kBlocked; }
    // The pickup kind (1 to 4) at a cell, or 0.
    int PickupAt(int index) const {
        const uint8_t c = At(index);
        return c >= kFirstPickup && c <= kLastPickup ? c - kFirstPickup + 1 : 0;
    }
    void Block(int index) { cells_[static_cast<std::size_t>(index)] = kBlocked; }
    void Set(int index, uint8_t cell) { cells_[static_cast<std::size_t>(index)] = cell; }
    // Free neighbours of a cell.
    int OpenNeighbours(int index) const;

private:
    std::vector<uint8_t> cells_;
};

// Where a character first stands in a field drawn as text (-1 when nowhere).
int FindInText(std::span<const std::string_view> rows, char mark, int x0 = 0, int y0 = 0);

// What a screen colour means to a head: 1-3 (trails, the wall) block, 4-7 are pickups,
// anything else is free.
constexpr uint8_t CellOfColour(uint8_t colour) {
    if (colour >= 1 && colour <= 3) return Board::kBlocked;
    if (colour >= Board::kFirstPickup && colour <= Board::kLastPickup) return colour;
    return Board::kFree;
}

} // namespace kalo::computer
