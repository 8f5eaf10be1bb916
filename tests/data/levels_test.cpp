// The level files and settings files, read the way the game reads them.
#include <unistd.h>
#include <filesystem>

#include "data_set_fixture.h"
#include "platform/files.h"
#include "platform/game_error.h"

namespace kalo {
namespace {

namespace fs = std::filesystem;

// The data set written to a folder, as the game finds it.
class WrittenDataSet : public testing::Test {
protected:
    // Runs once per suite, not per test. WrittenDataSet and EveryLevelFile are separate suites
    // sharing one folder, so each writes it afresh and removes it when done.
    static void SetUpTestSuite() {
        fs::remove_all(Root());
        WriteDataSet(TheDataSet(), Root());
    }
    static void TearDownTestSuite() { fs::remove_all(Root()); }
    static platform::FileSystem Files() { return platform::FileSystem(Root()); }

private:
    // One folder per process: the test runner may run these tests side by side.
    static const fs::path& Root() {
        static const fs::path root = fs::path(testing::TempDir()) / ("mkdata-levels-" + std::to_string(::getpid()));
        return root;
    }
};

struct Start {
    // Directions are 1 up, 2 down, 3 left and 4 right, with y growing downwards, as the stepping
    // code below applies them.
    int direction, x, y;
};

struct LevelFile {
    std::string bitmap;
    // Starts at -1 so that a level that was never read cannot pass for one with the expected best
    // score of 0.
    double bestScore = -1;
    Start players[2]{};
};

// Reads the items in file order: the bitmap, the best score, then direction, x and y for each
// player, which makes 2 + 2 * 3 = 8.
LevelFile ReadLevel(const platform::FileSystem& files, int number) {
    platform::TextReader reader = files.OpenText("system/level0" + std::to_string(number) + ".txt");
    LevelFile level;
    level.bitmap = reader.ReadItem();
    level.bestScore = reader.ReadNumber();
    for (Start& p : level.players) {
        p.direction = platform::RoundToInt16(reader.ReadNumber());
        p.x = platform::RoundToInt16(reader.ReadNumber());
        p.y = platform::RoundToInt16(reader.ReadNumber());
    }
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(reader.AtEnd()) << "level " << number << " has more than eight items";
    return level;
}

// WrittenDataSet already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class EveryLevelFile : public WrittenDataSet, public testing::WithParamInterface<int> {};

TEST_P(EveryLevelFile, ReadsAsEightItemsOnePerLine) {
    const int number = GetParam();
    const auto& text = FileBytes("system/level0" + std::to_string(number) + ".txt");
    int lines = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n') {
            // Each line feed is counted and must follow a carriage return; i > 0 guards the look
            // back at the first byte.
            ++lines;
            EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << "a line end without CR";
        }
    EXPECT_EQ(lines, 8);
    EXPECT_EQ(text.back(), '\n');

    // Declared outside the macro, which runs its statement in a block of its own, so that the
    // checks below can use it.
    LevelFile level;
    ASSERT_NO_THROW(level = ReadLevel(Files(), number));
    EXPECT_EQ(level.bestScore, 0.0);
    EXPECT_TRUE(Files().Exists("bmp/" + level.bitmap)) << level.bitmap;
    for (const Start& p : level.players) {
        EXPECT_GE(p.direction, 1);
        EXPECT_LE(p.direction, 4);
    }
}

// The labels blink under the heads before the start: each must lie on the screen.
TEST_P(EveryLevelFile, StartLabelsLieOnTheScreen) {
    const LevelFile level = ReadLevel(Files(), GetParam());
    const Start& p1 = level.players[0];
    const Start& p2 = level.players[1];
    struct Label {
        std::string sprite;
        int x, y;
    };
    // Player one's label starts 3 columns left of the head, but from x = 287 on the "p12" sprite
    // is used, 29 columns left. For x = 286 that gives 283, for x = 287 it gives 258. Player two's
    // label is placed 29 left at any x.
    const Label labels[] = {p1.x < 287 ? Label{"p1", p1.x - 3, p1.y + 2} : Label{"p12", p1.x - 29, p1.y + 2},
                            Label{"p2", p2.x - 29, p2.y + 2}};
    for (const Label& label : labels) {
        SpriteImage s = SpriteFile(label.sprite);
        EXPECT_GE(label.x, 0) << label.sprite;
        EXPECT_GE(label.y, 0) << label.sprite;
        // x + width is the first column past the sprite, so 320 itself still fits.
        EXPECT_LE(label.x + s.width, 320) << label.sprite;
        EXPECT_LE(label.y + s.height, 200) << label.sprite;
    }
}

// No snake may crash at once: each runs straight for a second's worth of steps before it
// has to turn, and the two do not meet in that time.
TEST_P(EveryLevelFile, SnakesRunFreeForTheirFirstSecond) {
    const LevelFile level = ReadLevel(Files(), GetParam());
    Picture arena(level.bitmap);
    constexpr int kSteps = 20;
    std::vector<std::pair<int, int>> paths[2];
    for (int p = 0; p < 2; ++p) {
        Start s = level.players[p];
        // The start cell belongs to the path too, so each path ends up with 21 cells.
        paths[p].emplace_back(s.x, s.y);
        ASSERT_NE(arena.At(s.x, s.y), 3) << "player " << p + 1 << " starts in a wall";
        for (int step = 1; step <= kSteps; ++step) {
            s.x += s.direction == 4 ? 1 : s.direction == 3 ? -1 : 0;
            s.y += s.direction == 2 ? 1 : s.direction == 1 ? -1 : 0;
            const uint8_t under = arena.At(s.x, s.y);
            // A failure leaves the test at once, so the comparison below only sees complete paths.
            ASSERT_FALSE(under >= 1 && under <= 3) << "player " << p + 1 << " crashes at step " << step;
            paths[p].emplace_back(s.x, s.y);
        }
    }
    // Compares every cell of one path with every cell of the other, whatever the step, so paths
    // that cross at different moments fail as well.
    for (const auto& a : paths[0])
        for (const auto& b : paths[1]) EXPECT_NE(a, b) << "the snakes meet at " << a.first << "," << a.second;
}

// The end of Range is excluded, so this covers levels 1 to 5.
INSTANTIATE_TEST_SUITE_P(Levels, EveryLevelFile, testing::Range(1, 6));

TEST_F(WrittenDataSet, ControlsFileGivesPlayerOneTheArrowsAndPlayerTwoWSAD) {
    const auto& bytes = FileBytes("system/controls.txt");
    // The order is up, down, left, right for each player. The first four bytes are the arrow codes
    // 24, 25, 17 and 16.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "\x18\r\n\x19\r\n\x11\r\n\x10\r\nW\r\nS\r\nA\r\nD\r\n");
    platform::TextReader reader = Files().OpenText("system/controls.txt");
    std::vector<std::string> keys;
    for (int k = 0; k < 8; ++k) keys.push_back(reader.ReadItem());
    // Reading the file back shows that the reader hands over the control codes as items and does
    // not drop them as blanks.
    EXPECT_EQ(keys, (std::vector<std::string>{"\x18", "\x19", "\x11", "\x10", "W", "S", "A", "D"}));
}

TEST_F(WrittenDataSet, SoundSwitchIsOn) {
    platform::TextReader reader = Files().OpenText("system/sound.txt");
    EXPECT_EQ(platform::NumberValue(reader.ReadItem()), 1.0);
}

} // namespace
} // namespace kalo
