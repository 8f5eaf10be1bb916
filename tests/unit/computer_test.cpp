// The computer opponent on small fields drawn by hand: what it reads off the screen, its
// floods, the closing wall's schedule, the move each strength makes where one move is plainly
// right, and when it presses its keys.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string_view>
#include <vector>

#include "computer/board.h"
#include "computer/brain.h"
#include "computer/computer_keys.h"
#include "computer/flood.h"
#include "computer/round_time.h"
#include "computer/screen.h"
#include "computer/search.h"
#include "computer/window.h"
#include "gfx/display.h"
#include "platform/backend/machine_access.h"
#include "platform/devices/vga_dac.h"
#include "platform/font8x8.h"
#include "platform/sim/sim_backend.h"
#include "round/round_clock.h"

namespace kalo::computer {
namespace {

using Rows = std::vector<std::string_view>;

// Fields are drawn well inside the arena, where the closing wall plays no part.
constexpr int kX0 = 150, kY0 = 60;

Situation SituationOf(const Rows& rows, int myDir, int theirDir = kStanding) {
    Situation s;
    s.board = Board::FromText(rows, kX0, kY0);
    s.me = {FindInText(rows, 'A', kX0, kY0), myDir};
    s.them = {FindInText(rows, 'B', kX0, kY0), theirDir};
    // No slip, and straight on preferred, for the easy player.
    s.noise = 500 | (50ULL << 24);
    return s;
}

int Choose(Style style, const Situation& s) { return MakeBrain(style)->Choose(s); }

const char* Name(Style style) {
    switch (style) {
    case Style::Easy: return "easy";
    case Style::Normal: return "normal";
    case Style::Hard: return "hard";
    case Style::WallFollower: return "wall follower";
    }
    return "?";
}

TEST(ComputerBoard, ScreenColoursAsAHeadMeetsThem) {
    const struct {
        uint8_t colour;
        bool open;
        int pickup;
    } cases[] = {{0, true, 0}, {1, false, 0}, {2, false, 0},  {3, false, 0},  {4, true, 1},
                 {7, true, 4}, {8, true, 0},  {223, true, 0}, {224, true, 0}, {255, true, 0}};
    std::vector<uint8_t> frame(64000, 0);
    for (std::size_t i = 0; i < std::size(cases); ++i) frame[100 * 320 + 100 + i] = cases[i].colour;
    const Board board = Board::FromFrame(frame);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const int cell = Board::Index(100 + static_cast<int>(i), 100);
        EXPECT_EQ(board.Open(cell), cases[i].open) << int(cases[i].colour);
        EXPECT_EQ(board.PickupAt(cell), cases[i].pickup) << int(cases[i].colour);
    }
    // Off the screen counts as blocked, all round.
    for (int cell : {Board::Index(-1, 0), Board::Index(320, 0), Board::Index(0, -1), Board::Index(0, 200)})
        EXPECT_FALSE(board.Open(cell));
}

// The clock as the game prints it, and the frame round it.
void DrawClock(std::vector<uint8_t>& frame, const std::string& text, bool framed) {
    for (int i = 0; i < 4; ++i) {
        const platform::Glyph& g = platform::FontGlyph(static_cast<uint8_t>(text[static_cast<std::size_t>(i)]));
        for (int dy = 0; dy < 8; ++dy)
            for (int dx = 0; dx < 8; ++dx)
                frame[static_cast<std::size_t>(dy * 320 + 272 + 8 * i + dx)] = ((g[dy] >> (7 - dx)) & 1) ? 255 : 0;
    }
    if (!framed) return;
    for (int x = 271; x <= 304; ++x) frame[8 * 320 + x] = 3;
    for (int y = 0; y <= 8; ++y) frame[static_cast<std::size_t>(y * 320 + 271)] = frame[y * 320 + 304] = 3;
}

TEST(ComputerScreen, TheClockAndWhetherARoundIsInPlay) {
    const struct {
        std::string text;
        bool framed;
        std::optional<int> clock;
        bool inPlay;
    } cases[] = {{" 99 ", true, 99, true},
                 {"  5 ", true, 5, true},
                 {"  0 ", true, 0, true},
                 {" 99 ", false, 99, false},
                 {"    ", true, std::nullopt, false},
                 {"99  ", true, std::nullopt, false}};
    for (const auto& c : cases) {
        std::vector<uint8_t> frame(64000, 0);
        DrawClock(frame, c.text, c.framed);
        EXPECT_EQ(ReadClock(frame), c.clock) << "'" << c.text << "'";
        EXPECT_EQ(RoundInPlay(frame), c.inPlay) << "'" << c.text << "'";
    }
}

TEST(ComputerFlood, RoomCountsTheCellsAHeadCanReachUpToItsCap) {
    const Rows rows{"#########", "#A....#.#", "#.###.#.#", "#.....#.#", "#########"};
    const Board board = Board::FromText(rows, kX0, kY0);
    Flood flood;
    const int start = Board::Next(FindInText(rows, 'A', kX0, kY0), kRight);
    // The ring of 11 cells round the block; the column on the right is apart.
    EXPECT_EQ(flood.Room(board, start, 1000), 11);
    EXPECT_EQ(flood.Room(board, start, 5), 5);
    EXPECT_EQ(flood.Room(board, FindInText(rows, 'A', kX0, kY0), 1000), 0) << "a head's own cell is blocked";
    flood.MeasureFromHead(board, FindInText(rows, 'A', kX0, kY0), 1000);
    EXPECT_EQ(flood.Distance(Board::Index(kX0 + 5, kY0 + 3)), 6);
    EXPECT_EQ(flood.Distance(Board::Index(kX0 + 7, kY0 + 1)), -1);
}

// The square of bits and the board's flood agree on who reaches which cells first.
TEST(ComputerFlood, TheWindowsTerritoryIsTheBoardsTerritory) {
    const std::vector<Rows> fields{
        {"..........", "..A.......", "..........", ".......B..", ".........."},
        {"....#.....", "..A.#.....", "....#..B..", "....#.....", ".........."},
        {"....#.....", "..A.#.....", "....#..B..", "....#.....", "....#....."},
        {"A.........", "#########.", "B........."},
    };
    for (const Rows& rows : fields) {
        const Board board = Board::FromText(rows, kX0, kY0);
        const int a = FindInText(rows, 'A', kX0, kY0), b = FindInText(rows, 'B', kX0, kY0);
        Board open = board;
        open.Set(a, Board::kFree);
        open.Set(b, Board::kFree);
        Flood flood;
        const Territory t = flood.Voronoi(open, a, b, 100000);
        Window window(open, kX0 + 5, kY0 + 2);
        const Territory w = window.Voronoi(window.Local(a), window.Local(b));
        // The flood counts the heads' own cells; the square does not.
        EXPECT_EQ(w.mine, t.mine - 1) << rows[0];
        EXPECT_EQ(w.theirs, t.theirs - 1) << rows[0];
        EXPECT_EQ(w.contact, t.contact) << rows[0];
    }
}

// The wall closes in when the game's own rule says, and the computer knows which step's end
// each ring goes at.
TEST(ComputerRoundTime, TheWallClosesInWhenTheGameSays) {
    int16_t gameSince = 0;
    int mineSince = 0;
    int closeIns = 0;
    for (int16_t elapsed = 1; elapsed < 100; ++elapsed) {
        // The game's wall starts its count again as it closes in.
        const bool game = CountShrinkSecond(gameSince, elapsed);
        if (game) gameSince = 0;
        EXPECT_EQ(SecondClosesIn(mineSince, elapsed), game) << elapsed;
        closeIns += game ? 1 : 0;
    }
    EXPECT_EQ(closeIns, 28);

    RoundTime time;
    time.Start(99);
    const auto last = time.LastEntry();
    // The first close-in (ring 0, the border itself) ends the 10th clock second, at step 200;
    // ring 1 goes at the end of the 19th (step 380), ring 2 of the 27th.
    EXPECT_EQ(last[0], 200);
    EXPECT_EQ(last[1], 380);
    EXPECT_EQ(last[2], 540);
    EXPECT_EQ(last[27], 99 * 20);
    EXPECT_EQ(last[28], kNever);
    EXPECT_EQ(time.StepsLeft(), 99 * 20);
    // Followed step by step to the clock's 81 and the last step of that second: ring 1 goes
    // at the end of this very step.
    for (int shown = 99, step = 1; shown > 81 || time.StepInSecond() < 19; ++step) {
        if (step % 20 == 0) --shown;
        time.StepBegun(shown);
    }
    EXPECT_EQ(time.Shown(), 81);
    EXPECT_EQ(time.Margin(), 1);
    EXPECT_EQ(time.LastEntry()[1], 1);
    // A white pickup puts the clock back by 5 and starts the second again; the count of seconds
    // since the last close-in (8) runs on, and with 86 left the wall closes after 9: at the end
    // of this second, 19 steps on.
    time.StepBegun(86);
    EXPECT_EQ(time.StepInSecond(), 1);
    EXPECT_EQ(time.LastEntry()[1], 19);
}

// Where one move is plainly right, each strength that should see it makes it.
struct Plain {
    const char* name;
    Rows rows;
    int myDir;
    int theirDir;
    int right; // the move
    std::vector<Style> styles;
};

class PlainMoves : public ::testing::TestWithParam<Plain> {};

TEST_P(PlainMoves, EachStrengthThatShouldSeeItMakesIt) {
    const Plain& p = GetParam();
    const Situation s = SituationOf(p.rows, p.myDir, p.theirDir);
    for (Style style : p.styles) EXPECT_EQ(Choose(style, s), p.right) << Name(style);
}

// A field of 110 x 70 open cells with the rows given in the middle of it: room enough for
// every strength.
Rows FieldWith(const Rows& middle) {
    static std::vector<std::vector<std::string>> fields;
    std::vector<std::string> rows(70, std::string(110, '.'));
    for (std::size_t r = 0; r < middle.size(); ++r) rows[30 + r].replace(50, middle[r].size(), middle[r]);
    fields.push_back(rows);
    return Rows(fields.back().begin(), fields.back().end());
}

const std::vector<Style> kAll{Style::Easy, Style::Normal, Style::Hard};
const std::vector<Style> kThinkers{Style::Normal, Style::Hard};

INSTANTIATE_TEST_SUITE_P(
    Computer, PlainMoves,
    ::testing::Values(
        // A corridor that bends: the only way on is up.
        Plain{"CorridorBendsUp", {"#####.###", "#####.###", "#aaaA.###", "#########"}, kRight, kStanding, kRight, kAll},
        Plain{"CorridorTurnsDown",
              {"#########", "#aaaA####", "####.####", "####.####", "####.####"},
              kRight,
              kStanding,
              kDown,
              kAll},
        // Straight on is a blind alley three cells deep; to the right the field is open.
        Plain{"ABlindAlleyAhead",
              {"##.###############", "##.###############", "##.#..............", "##A...............",
               "##a...............", "##a...............", "##a..............."},
              kUp,
              kStanding,
              kRight,
              kAll},
        // A violet pickup three cells to the left of an open field: turn for it.
        Plain{"APickupWithinReach", FieldWith({"....4..A....", ".......a....", ".......a...."}), kUp, kStanding, kLeft,
              kAll},
        // Left is a cut cell between two rooms of ten (21 cells past it, only 11 of them to be
        // had); right is a room of 12 all to be had.
        Plain{"ACutCellLeavesTheLargerRoom",
              {"###########", "#...#######", "#...#######", "#...#######", "##.a#######", "##.A......#", "##.#......#",
               "#...#######", "#...#######", "#...#######", "###########"},
              kDown,
              kStanding,
              kRight,
              {Style::Hard}},
        // The opponent comes down a corridor: turning left closes its mouth and shuts it in.
        Plain{"ShutTheOpponentIn",
              {"###########################", "#####b#####################", "#####B#####################",
               "#####.#####################", "#####.#####################", "#####.#####################",
               "#.....A...................#", "#.....a...................#", "#.........................#",
               "#.........................#", "#.........................#", "#.........................#",
               "###########################"},
              kUp,
              kDown,
              kLeft,
              kThinkers}),
    [](const ::testing::TestParamInfo<Plain>& p) { return std::string(p.param.name); });

// Two heads facing each other one cell apart: going on meets the other head, a draw at best.
TEST(ComputerSearch, TurnsAsideFromAHeadOn) {
    const Rows rows{"..........", "..........", "..aaA.Bbb.", "..........", ".........."};
    const Situation s = SituationOf(rows, kRight, kLeft);
    for (Style style : kThinkers) EXPECT_NE(Choose(style, s), kRight) << Name(style);
}

// Shut in a room with nobody about: the snake hugs what surrounds it, the cell with fewest
// ways on first, and so uses the room up pixel by pixel.
TEST(ComputerFill, HugsTheRoomsEdge) {
    const Rows rows{"#######", "#A....#", "#a....#", "#.....#", "#######"};
    Situation s = SituationOf(rows, kUp);
    std::array<MoveRoom, 4> rooms{};
    Flood flood;
    const std::array<int, 2> moves{kRight, kLeft};
    const int n = RoomsOfMoves(s, moves, 100, true, nullptr, flood, rooms);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(rooms[0].room, 13);
    EXPECT_EQ(rooms[1].room, 0);
    EXPECT_EQ(FillMove(s, std::span<const MoveRoom>(rooms.data(), 2)), kRight);
    EXPECT_EQ(Choose(Style::Hard, s), kRight);
}

// The wall closes in at this step's end on the ring the snake runs along: the strengths that
// watch the wall step in off it while they still can.
TEST(ComputerWall, StepsInOffTheRingThatClosesNext) {
    RoundTime time;
    time.Start(99);
    for (int shown = 99, step = 1; shown > 81 || time.StepInSecond() < 19; ++step) {
        if (step % 20 == 0) --shown;
        time.StepBegun(shown);
    }
    ASSERT_EQ(time.Margin(), 1);
    // Along ring 1 at the arena's top, heading right; ring 0 is the wall.
    std::vector<uint8_t> frame(64000, 0);
    for (int x = 69; x <= 308; ++x) frame[9 * 320 + x] = 3;
    for (int x = 100; x <= 120; ++x) frame[10 * 320 + x] = 2;
    Situation s;
    s.board = Board::FromFrame(frame);
    s.me = {Board::Index(120, 10), kRight};
    s.time = time;
    s.doom.lastEntry = time.LastEntry();
    for (Style style : kThinkers) EXPECT_EQ(Choose(style, s), kDown) << Name(style);
}

// The wall takes a ring over with whatever stands on it, and the band outside becomes
// background: shut in a room that will not last the round, hard goes out onto the ring that
// closes next, there at the very step it closes, when it can be; when it would have to wait
// there longer than the way out has room for, it keeps to the bigger room.
TEST(ComputerWall, LeavesThroughTheClosingRingWhenShutIn) {
    // Ring 0 is the wall; a pocket of two pixels above the head reaches ring 1; the room on
    // the right (24 pixels) is walled off from the rings outside.
    std::vector<uint8_t> frame(64000, 0);
    auto put = [&frame](int x, int y, uint8_t c) { frame[static_cast<std::size_t>(y) * 320 + x] = c; };
    for (int x = 69; x <= 308; ++x) put(x, 9, 3);
    for (int y = 10; y <= 15; ++y) put(149, y, 2);
    for (int y = 11; y <= 15; ++y) put(159, y, 2);
    put(151, 10, 2);
    for (int x = 151; x <= 159; ++x) put(x, 11, 2);
    for (int x = 149; x <= 159; ++x) put(x, 15, 2);
    put(150, 12, 1);
    put(150, 13, 1);
    put(150, 14, 2);
    const struct {
        int closesAt; // the last step a head may still move onto ring 1
        int want;
    } cases[] = {{2, kUp}, {5, kRight}};
    for (const auto& c : cases) {
        RoundTime time;
        time.Start(99);
        for (int shown = 99, step = 1; step < 4000; ++step) {
            if (time.Margin() == 1 && time.LastEntry()[1] == c.closesAt) break;
            if (step % 20 == 0) --shown;
            time.StepBegun(shown);
        }
        ASSERT_EQ(time.Margin(), 1);
        ASSERT_EQ(time.LastEntry()[1], c.closesAt);
        Situation s;
        s.board = Board::FromFrame(frame);
        s.me = {Board::Index(150, 12), kUp};
        s.time = time;
        s.doom.lastEntry = time.LastEntry();
        EXPECT_EQ(Choose(Style::Hard, s), c.want) << "ring 1 closes after step " << c.closesAt;
    }
}

// The field as the wall leaves it when it closes in, and the distances to a ring.
TEST(ComputerWall, ClosingInRepaintsTheBandAndRingsMeasureInwards) {
    std::vector<uint8_t> frame(64000, 0);
    auto put = [&frame](int x, int y, uint8_t c) { frame[static_cast<std::size_t>(y) * 320 + x] = c; };
    for (int x = 69; x <= 308; ++x) put(x, 10, 3); // the wall on ring 1 (top side)
    put(100, 9, 1); // a trail outside it
    put(100, 12, 2); // a trail inside
    Board board = Board::FromFrame(frame);
    CloseIn(board, 2);
    const struct {
        int x, y;
        bool open;
    } cells[] = {{100, 9, true},   {200, 10, true},  {200, 11, false}, {69, 100, true},
                 {71, 100, false}, {100, 12, false}, {101, 12, true},  {150, 100, true}};
    for (const auto& c : cells) EXPECT_EQ(board.Open(Board::Index(c.x, c.y)), c.open) << c.x << "," << c.y;

    // Distances to ring 3 (y = 12 along the top) go inwards only, round what blocks (the
    // trail at (100, 12) makes the way to the pixels under it one longer).
    Flood flood;
    flood.ToRing(board, 3, 10);
    const struct {
        int x, y, distance;
    } far[] = {{101, 12, 0}, {101, 13, 1}, {100, 13, 2}, {100, 16, 5}, {100, 11, -1}, {150, 100, -1}};
    for (const auto& c : far) EXPECT_EQ(flood.Distance(Board::Index(c.x, c.y)), c.distance) << c.x << "," << c.y;
}

// One key is read a step, and another key may take it: a move that needs the very next key
// loses to one that leaves a step to spare unless it keeps clearly more room.
TEST(ComputerFill, PrefersAStepToSpareOverAFewCells) {
    const Rows rows{"#######", "#..A..#", "#.....#", "#.....#", "#######"};
    const Situation s = SituationOf(rows, kUp);
    const struct {
        MoveRoom left, right;
        int want;
    } cases[] = {
        {{kLeft, 20, true, false}, {kRight, 18, false, false}, kRight},
        {{kLeft, 18, false, false}, {kRight, 20, true, false}, kLeft},
        {{kLeft, 100, true, false}, {kRight, 40, false, false}, kLeft},
        {{kLeft, 20, false, false}, {kRight, 20, false, false}, kLeft},
    };
    for (const auto& c : cases) {
        const std::array<MoveRoom, 2> rooms{c.left, c.right};
        EXPECT_EQ(FillMove(s, rooms), c.want)
            << c.left.room << (c.left.tight ? "t " : " ") << c.right.room << (c.right.tight ? "t" : "");
    }
}

// Easy slips now and then: on a few steps in a hundred it takes any move, a fatal one too,
// chosen by the machine's state alone (the same state, the same slip).
TEST(ComputerEasy, SlipsNowAndThenByTheMachinesState) {
    const Rows rows{"############", "#....A.....#", "#....a.....#", "#....a.....#", "#..........#"};
    Situation s = SituationOf(rows, kUp);
    auto brain = MakeBrain(Style::Easy);
    int fatal = 0;
    const int steps = 20000;
    for (int i = 0; i < steps; ++i) {
        s.noise = static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15ULL;
        const int first = brain->Choose(s);
        EXPECT_EQ(brain->Choose(s), first);
        fatal += first == kUp ? 1 : 0;
    }
    EXPECT_GT(fatal, steps / 400);
    EXPECT_LT(fatal, steps / 50);
}

TEST(ComputerKeys, AKeyTurnsItsOwnPlayerOnly) {
    platform::PadKeyMap keys;
    keys.player[1] = {std::string(1, '\0') + "H", std::string(1, '\0') + "P", "K", "M"};
    keys.player[2] = {"W", "s", "K", "\x1b"};
    const struct {
        int player, dir;
        std::optional<std::string> key;
    } cases[] = {
        {1, kUp, std::string(1, '\0') + "H"},
        {1, kLeft, "K"},
        {2, kUp, "W"},
        {2, kDown, std::nullopt}, // lower case: the game turns the key to capitals first
        {2, kLeft, std::nullopt}, // the same key steers player 1 (player 1's come first)
        {2, kRight, std::nullopt}, // Esc opens the pause box
    };
    for (const auto& c : cases) EXPECT_EQ(SteeringKey(keys, c.player, c.dir), c.key) << c.player << " " << c.dir;
}

// A round screen on a bare machine, and the moves of a step by hand: the heads drawn, a key
// read (as the game's step reads one), the heads moved.
class Pressing : public ::testing::Test {
protected:
    Pressing() : machine(backend) {
        machine.SetMode(platform::DisplayMode::Graphics);
        std::vector<uint8_t> frame(64000, 0);
        for (int x = 69; x <= 308; ++x) frame[9 * 320 + x] = frame[190 * 320 + x] = 3;
        for (int y = 9; y <= 190; ++y) frame[static_cast<std::size_t>(y * 320 + 69)] = frame[y * 320 + 308] = 3;
        DrawClock(frame, " 99 ", true);
        std::copy(frame.begin(), frame.end(), machine.Screen().begin());
        platform::PadKeyMap pads;
        pads.player[1] = {std::string(1, '\0') + "H", std::string(1, '\0') + "P", std::string(1, '\0') + "K",
                          std::string(1, '\0') + "M"};
        pads.player[2] = {"W", "S", "A", "D"};
        machine.SetPadKeys(pads);
    }
    void Head(int player, int x, int y) {
        machine.Screen()[static_cast<std::size_t>(y * 320 + x)] = static_cast<uint8_t>(player);
    }
    // An idle: the source's key, if it gives one in it (no other key comes in these idles).
    std::optional<std::string> Look() { return LookWith(keys); }
    std::optional<std::string> LookWith(ComputerKeys& source) {
        if (!source.NextKeyAt(machine)) return std::nullopt;
        return source.TakeKey(machine);
    }
    void Press(const std::optional<std::string>& key) {
        if (key) platform::QueueKey(machine, *key);
    }
    std::string Take() { return platform::KeyQueueOf(machine).Pop(); }

    platform::SimBackend backend{platform::SimBackend::Options{}};
    platform::Machine machine;
    ComputerKeys keys;
};

TEST_F(Pressing, AStepWaitingForItsKeyGetsItAtOnce) {
    machine.Seats().playing[2] = platform::Seat::Normal;
    Head(2, 200, 185);
    // Step 1: its direction not yet seen, the computer says where it goes; the step reads
    // the key at once, and the computer looks again while the step waits for its tick.
    const auto first = Look();
    ASSERT_TRUE(first.has_value());
    Press(first);
    EXPECT_EQ(Look(), std::nullopt) << "one key a step, and none into a waiting key";
    Take();
    EXPECT_EQ(Look(), std::nullopt);
    // It went down. Three pixels and more above the wall's row it goes on; with two, going on
    // would leave no step to spare, so it turns then, at the first look of that step.
    for (int y = 186; y <= 188; ++y) {
        Head(2, 200, y);
        const auto key = Look();
        Take();
        EXPECT_EQ(Look(), std::nullopt) << y;
        if (y < 188) {
            EXPECT_EQ(key, std::nullopt) << y;
            continue;
        }
        ASSERT_TRUE(key.has_value());
        EXPECT_TRUE(*key == "A" || *key == "D") << *key;
    }
}

TEST_F(Pressing, AfterAnotherKeyWasTakenItPlansFromWhereTheStepTookIt) {
    machine.Seats().playing[2] = platform::Seat::Normal;
    Head(2, 200, 180);
    Press(Look());
    Take();
    EXPECT_EQ(Look(), std::nullopt);
    Head(2, 200, 181); // seen going down
    EXPECT_EQ(Look(), std::nullopt);
    // From here a person's key waits at the start of every step: the step takes it and
    // moves before the computer looks. The computer plans from the pixel the snake has got
    // to, one below the one drawn, and its key waits for the next step: so it turns one
    // step earlier than it would with the step's key to itself.
    for (int y = 182; y <= 187; ++y) {
        platform::QueueKey(machine, "Q");
        Head(2, 200, y);
        Take();
        const auto key = Look();
        if (y < 187) {
            EXPECT_EQ(key, std::nullopt) << y;
            continue;
        }
        ASSERT_TRUE(key.has_value());
        EXPECT_TRUE(*key == "A" || *key == "D") << *key;
    }
}

TEST_F(Pressing, NeverIntoAWaitingKey) {
    machine.Seats().playing[2] = platform::Seat::Normal;
    platform::QueueKey(machine, "Q");
    Head(2, 200, 100);
    EXPECT_EQ(Look(), std::nullopt) << "a key waits";
    EXPECT_EQ(Look(), std::nullopt) << "still waits";
    Take();
    EXPECT_TRUE(Look().has_value()) << "the queue is empty now";
}

// A step whose colours changed since the last look (the pause box dims them as it opens):
// the computer holds its key for that step.
TEST_F(Pressing, HoldsItsKeyInAStepWhoseColoursChanged) {
    for (bool dimmed : {false, true}) {
        ComputerKeys fresh;
        machine.Seats().playing[2] = platform::Seat::Normal;
        platform::DacOf(machine).Set(5, platform::Rgb6{0, 0, 0});
        for (int y = 150; y < 200; ++y) machine.Screen()[static_cast<std::size_t>(y * 320 + 200)] = 0;
        machine.Screen()[190 * 320 + 200] = 3;
        Head(2, 200, 187);
        Press(LookWith(fresh));
        Take();
        EXPECT_EQ(LookWith(fresh), std::nullopt);
        if (dimmed) platform::DacOf(machine).Set(5, platform::Rgb6{1, 2, 3});
        Head(2, 200, 188);
        EXPECT_EQ(LookWith(fresh).has_value(), !dimmed) << dimmed;
        Take();
    }
}

// In a way one pixel wide that bends just above the wall, the move onto the bend leaves no
// step to spare: the computer presses the next step's key within this one, before the other
// computer's key (which, new in the round, would otherwise come first).
TEST_F(Pressing, AKeyThatCannotWaitGoesBeforeTheOthers) {
    machine.Seats().playing[2] = platform::Seat::Normal;
    for (int y = 169; y <= 190; ++y) {
        machine.Screen()[static_cast<std::size_t>(y * 320 + 199)] = 3;
        machine.Screen()[static_cast<std::size_t>(y * 320 + 201)] = 3;
    }
    machine.Screen()[169 * 320 + 200] = 3;
    machine.Screen()[189 * 320 + 199] = 0; // the bend: out to the left at the bottom
    Head(2, 200, 170);
    const auto first = Look();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, "S");
    Press(first);
    Take();
    for (int y = 171; y <= 188; ++y) {
        Head(2, 200, y);
        EXPECT_EQ(Look(), std::nullopt) << y;
    }
    // The step has read no key and moved on to the bend; now player 1 comes into the round.
    machine.Seats().playing[1] = platform::Seat::Normal;
    Head(1, 120, 100);
    EXPECT_EQ(Look(), std::optional<std::string>("A")) << "the bend's key first";
    Take();
    EXPECT_TRUE(Look().has_value()) << "then the other's";
}

TEST_F(Pressing, TwoComputersShareTheStepsKeysOneAnIdle) {
    machine.Seats().playing[1] = platform::Seat::Normal;
    machine.Seats().playing[2] = platform::Seat::Normal;
    Head(1, 150, 100);
    Head(2, 250, 100);
    std::vector<std::string> pressed;
    for (int look = 0; look < 4; ++look) {
        const auto key = Look();
        if (key) {
            pressed.push_back(*key);
            Press(key);
            EXPECT_EQ(Look(), std::nullopt) << "one key an idle, none into a waiting key";
            Take();
        }
    }
    ASSERT_EQ(pressed.size(), 2u) << "both say where they go on the first step";
    const std::string arrows = std::string(1, '\0');
    EXPECT_NE(pressed[0].substr(0, 1) == arrows, pressed[1].substr(0, 1) == arrows) << "one key each";
}

} // namespace
} // namespace kalo::computer
