// Where everything stands on the game's screens, in pixels of the 320 x 200 frame (text
// positions in 8 x 8 cells, row and column from 1). The screens, mkdata's mock-ups and the
// data set's tests all read the positions from here.
#pragma once

#include <array>

namespace kalo::layout {

struct Point {
    int x, y;
};
// Corners inclusive.
struct Area {
    int left, top, right, bottom;
};
struct Cell {
    int row, column;
};

// --- The title screen -----------------------------------------------------------------
inline constexpr Point kMenu{134, 79}; // "menu1" .. "menu5"
inline constexpr Area kQuitBox{134, 120, 176, 142}; // the quit confirmation's box
inline constexpr Area kIntroTrack{132, 77, 180, 87}; // the intro's tracers run round it
inline constexpr Area kIntroSign{132, 77, 181, 88}; // saved under the tracers
inline constexpr Area kIntroPrompt{134, 79, 179, 86}; // "pak", blinking

// --- The level select -----------------------------------------------------------------
// The level's four quarter previews "0Na" .. "0Nd".
inline constexpr std::array<Point, 4> kPreviewQuarters{{{15, 15}, {65, 15}, {15, 65}, {65, 65}}};
// Level N's slot: 62 pixels wide, 63 apart; its markers "sla" and "slb" inside it.
inline constexpr int kSlotTop = 108, kSlotBottom = 155, kSlotWidth = 62;
constexpr int SlotLeft(int level) { return 3 + 63 * (level - 1); }
inline constexpr int kMarkerY = 109, kMarkerAOffset = 1, kMarkerBOffset = 31;
inline constexpr Point kPracticeSign{260, 190};
// Who plays player 2 ("p2person" ... "p2hard"), switched with C; not in practice.
inline constexpr Point kSeatSwitch{6, 186};

// --- The round screen -----------------------------------------------------------------
// The arena's outer wall; the wall closes in by the margin, a pixel a side at a time.
inline constexpr Area kArena{69, 9, 308, 190};
constexpr Area ArenaWall(int margin) {
    return {kArena.left + margin, kArena.top + margin, kArena.right - margin, kArena.bottom - margin};
}
// The left panel: each player's block, 64 pixels apart.
inline constexpr int kPanelScoreX = 22;
inline constexpr int kPanelMessageX = 21;
constexpr int ScoreRow(int player) { return player == 1 ? 16 : 80; }
constexpr int MessageRow(int player) { return player == 1 ? 60 : 124; }
inline constexpr Point kBestScore{22, 182};
// The pickup icons "pup1" .. "pup4" with their counters beside them.
inline constexpr int kPanelIconX = 16;
constexpr int IconRow(int player, int kind) { return (player == 1 ? 30 : 94) + 7 * (kind - 1); }
inline constexpr int kPanelCounterX = 21;
constexpr int CounterRow(int player, int kind) { return (player == 1 ? 29 : 93) + 7 * (kind - 1); }
// A round win's mark "v" at x 30 + f for f = 1, 7, 13 ...
inline constexpr int kWinMarkX = 30;
constexpr int WinMarkRow(int player) { return player == 1 ? 9 : 73; }
// The mark under a computer's tag ("cpu"), centred under the label's rectangle, in its
// last rows.
inline constexpr int kCpuMarkWidth = 15, kCpuMarkHeight = 6;
// The top strip: the banners and the clock.
inline constexpr Point kBannerMiddle{165, 1}; // "prac", "fin"
inline constexpr Point kToGo{145, 1}; // "togo" then "pl1" or "pl2"
inline constexpr Point kToGoPlayer{196, 1};
inline constexpr Area kClockFrame{271, 0, 304, 8};
inline constexpr Cell kClockText{1, 35};
// The signs over the arena.
inline constexpr Area kGoSign{160, 89, 210, 111};
inline constexpr Point kDrawSign{160, 75};
// The pause menu: its sign and its two-choice box.
inline constexpr Area kPauseSign{167, 95, 208, 108};
inline constexpr Area kPauseBox{11, 142, 53, 163};

// --- The match results ----------------------------------------------------------------
// Indexed by player, 1 and 2 (index 0 unused).
inline constexpr std::array<int, 3> kResultScoreX{0, 75, 267};
inline constexpr int kResultScoreY = 146;
inline constexpr std::array<int, 3> kResultBadgeX{0, 78, 270}; // "nhs", a new best score
inline constexpr int kResultBadgeY = 149;
inline constexpr std::array<int, 3> kResultCountX{0, 53, 245};
inline constexpr int kResultPickupsY = 154;
inline constexpr int kResultWinsY = 161;
inline constexpr Area kResultPrompt{134, 179, 179, 186}; // "pak2", blinking
inline constexpr Area kResultTrack{132, 177, 180, 187}; // the dots run round it

// --- The help screen -----------------------------------------------------------------
// The four demonstrations' black areas, each wiped at its demonstration's restart.
inline constexpr std::array<Area, 4> kHelpDemoAreas{
    {{26, 54, 70, 97}, {83, 54, 126, 97}, {140, 62, 172, 97}, {197, 53, 241, 97}}};

// --- The controls screen --------------------------------------------------------------
inline constexpr Area kControlsWarning{135, 60, 185, 73}; // "inv"
// The eight slots in the order up, down, left, right of player 1, then of player 2.
inline constexpr std::array<Cell, 8> kControlSlots{
    {{7, 10}, {12, 10}, {12, 5}, {12, 15}, {7, 30}, {12, 30}, {12, 25}, {12, 35}}};
// The black inside of a slot's key cap, from the top-left pixel of its text cell: the two
// cells and a little more, so that a key's short name ("ENTER", "PGDN") fits in it.
inline constexpr Area kKeyCapInside{-4, -2, 19, 9};
constexpr Area KeyCapInside(Cell cell) {
    const int x = (cell.column - 1) * 8, y = (cell.row - 1) * 8;
    return {x + kKeyCapInside.left, y + kKeyCapInside.top, x + kKeyCapInside.right, y + kKeyCapInside.bottom};
}

} // namespace kalo::layout
