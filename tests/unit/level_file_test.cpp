// The level files: reading a level, writing a new best score back whole, and background
// bitmap names that must stay inside "bmp/".
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <vector>

#include "error_code.h"
#include "levels/level_file.h"
#include "platform/game_error.h"
#include "platform/sim/sim_backend.h"
#include "round/match.h"
#include "test_folder.h"

namespace kalo {
namespace {

namespace fs = std::filesystem;

using test_support::CodeOf;

// The eight items in the order the reader takes them: bitmap name, best score, then direction, x
// and y of player 1 and the same of player 2. It ends with a line break, so text appended to it
// starts a ninth item.
const std::string kOnePerLine = "arena1.bmp\r\n0\r\n4\r\n100\r\n100\r\n3\r\n280\r\n150\r\n";

class LevelFileTest : public ::testing::Test {
protected:
    // Each test starts from an empty tree of its own, so what one test writes or removes cannot
    // change another's result.
    void SetUp() override {
        // The data folder sits one level down, so a name that climbs out of "bmp/" has
        // somewhere to land that the test can watch.
        top = test_support::FreshTestFolder("levels");
        root = top / "data";
        fs::create_directories(root / "system");
        fs::create_directories(root / "bmp");
        // The member starts on the working folder and is pointed at the test's data folder here,
        // once that folder exists.
        files = platform::FileSystem(root);
    }
    void TearDown() override {
        std::error_code ec;
        // A test may leave the level file read-only, and on some platforms such a file cannot be
        // deleted, so its permissions are restored before the tree is removed. The error code form
        // keeps this from throwing in tests that never made the file.
        fs::permissions(root / "system/level01.txt", fs::perms::owner_read | fs::perms::owner_write, ec);
        fs::remove_all(top);
    }
    void Put(const std::string& path, const std::string& contents) {
        // Binary mode keeps each "\r\n" as written. The temporary stream closes at the end of the
        // statement, so the bytes are in the file before the next statement reads it. It does not
        // create folders: the parent must exist.
        std::ofstream(root / path, std::ios::binary) << contents;
    }
    // Gives the bytes of the file unchanged, so line endings can be compared. A file that cannot
    // be opened reads as an empty string.
    std::string Get(const std::string& path) const {
        std::ifstream in(root / path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Walks from the outer folder, not the data folder, so a file made by climbing out of "bmp/"
    // twice shows too. It compares names only; a change of contents goes unnoticed here.
    std::set<std::string> Tree() const {
        std::set<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(top)) names.insert(e.path().string());
        return names;
    }

    fs::path top;
    fs::path root;
    platform::FileSystem files{"."};
};

// The level's bitmap as the round loads it, on a machine.
class LevelBitmapTest : public LevelFileTest {
protected:
    // The members are built in this order and destroyed in reverse, so the backend outlives the
    // machine and the machine outlives the game. SetUp runs after all three are built.
    platform::SimBackend backend{platform::SimBackend::Options{}};
    platform::Machine machine{backend};
    Game game{machine, files, MakeSilentSound()};
};

TEST_F(LevelFileTest, ReadsTheEightItemsIntoTheLevelAndThePlayers) {
    struct Case {
        const char* what;
        std::string file;
        std::string bitmap;
        double best;
        // Three values a player, so player p's group begins at (p - 1) * 3.
        std::array<int16_t, 6> start; // direction, x, y of player 1, then of player 2
    };
    // Commas, line ends and, for numbers, blanks all end an item. Start values go to the nearest
    // whole number with halves to the even one: 100.5 gives 100, 101.5 gives 102 and -0.4 gives 0.
    // The best score is not rounded, so 5.5 stays 5.5.
    const Case cases[] = {
        {"one item per line", kOnePerLine, "arena1.bmp", 0, {4, 100, 100, 3, 280, 150}},
        {"all on one line with commas",
         "arena1.bmp,0,4,100,100,3,280,150\r\n",
         "arena1.bmp",
         0,
         {4, 100, 100, 3, 280, 150}},
        {"leading blanks and leading zeros",
         "  arena2.bmp\r\n 1234\r\n 0001\r\n0020\r\n  0030\r\n2\r\n40\r\n50\r\n",
         "arena2.bmp",
         1234,
         {1, 20, 30, 2, 40, 50}},
        {"numbers also end at a blank",
         "x.bmp\r\n77\r\n4 100 101\r\n3 280 150\r\n",
         "x.bmp",
         77,
         {4, 100, 101, 3, 280, 150}},
        {"numbers are rounded, halves to even",
         "x.bmp\r\n5.5\r\n1.4\r\n100.5\r\n101.5\r\n2.6\r\n-0.4\r\n199.49\r\n",
         "x.bmp",
         5.5,
         {1, 100, 102, 3, 0, 199}},
        {"what follows the eighth item is ignored",
         kOnePerLine + "junk\r\n,,,\r\n",
         "arena1.bmp",
         0,
         {4, 100, 100, 3, 280, 150}},
        {"an empty number item is 0", "x.bmp,,4,,100,3,280,150", "x.bmp", 0, {4, 0, 100, 3, 280, 150}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Put("system/level01.txt", c.file);
        std::array<PlayerState, 3> players{};
        // A value no case expects. The case with an empty item wants x to be 0, which a zeroed
        // player would already show even if PlaceStarts had written nothing.
        players[1].x = players[2].x = -7;
        // Reading fills only the record; PlaceStarts then copies the starts to the players. Both
        // are checked below, so a failure tells which of the two steps went wrong.
        const LevelRecord level = ReadLevelFile(files, "level01.txt");
        PlaceStarts(level, players);
        EXPECT_EQ(level.backgroundBitmap, c.bitmap);
        EXPECT_EQ(level.bestScore, c.best);
        for (std::size_t p = 1; p <= 2; ++p) {
            // Player 1 takes items 0 to 2 and player 2 items 3 to 5. Element 0 of the player
            // arrays is not looked at.
            const std::size_t i = (p - 1) * 3;
            EXPECT_EQ(level.startDirection[p], c.start[i]);
            EXPECT_EQ(level.startX[p], c.start[i + 1]);
            EXPECT_EQ(level.startY[p], c.start[i + 2]);
            EXPECT_EQ(players[p].direction, c.start[i]);
            EXPECT_EQ(players[p].x, c.start[i + 1]);
            EXPECT_EQ(players[p].y, c.start[i + 2]);
        }
    }
}

// The code tells the kinds of failure apart: 62 when the items run out before the eighth, 6 when a
// start value does not fit 16 bits, 53 when the file is missing and 76 when its folder is missing.
TEST_F(LevelFileTest, BadFilesEndTheGameWithTheirCodes) {
    struct Case {
        const char* what;
        std::string file;
        int16_t code;
    };
    // The range is checked on the rounded value: 32767.5 lies halfway, goes to the even 32768, and
    // that is one past the largest 16-bit number.
    const Case cases[] = {
        {"seven items", "arena1.bmp\r\n0\r\n4\r\n100\r\n100\r\n3\r\n280\r\n", 62},
        {"seven items on one line", "arena1.bmp,0,4,100,100,3,280", 62},
        {"an empty file", "", 62},
        {"a start value of 40000", "arena1.bmp\r\n0\r\n4\r\n40000\r\n100\r\n3\r\n280\r\n150\r\n", 6},
        {"a start value of -40000", "arena1.bmp\r\n0\r\n4\r\n100\r\n100\r\n3\r\n280\r\n-40000\r\n", 6},
        {"a start value just past the range", "arena1.bmp\r\n0\r\n32767.5\r\n100\r\n100\r\n3\r\n280\r\n150\r\n", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Put("system/level01.txt", c.file);
        EXPECT_EQ(CodeOf([&] { ReadLevelFile(files, "level01.txt"); }), c.code);
    }
    // The folder is still there at this point, so only the file is missing. The folder goes last,
    // because after that no level file could be put in place.
    EXPECT_EQ(CodeOf([&] { ReadLevelFile(files, "level02.txt"); }), 53);
    fs::remove_all(root / "system");
    EXPECT_EQ(CodeOf([&] { ReadLevelFile(files, "level01.txt"); }), 76);
}

TEST_F(LevelFileTest, ANewBestScoreIsWrittenBackOneItemPerLine) {
    struct Case {
        const char* what;
        std::string before;
        double score;
        std::string after;
    };
    // Only the second item changes; the other seven keep their text, so "+30" and "4E1" are not
    // turned into 30 and 40. The score is written in plain digits, 99999999 without an exponent,
    // and negative zero becomes "0" without a sign.
    const Case cases[] = {
        {"one item per line", kOnePerLine, 1234, "arena1.bmp\r\n1234\r\n4\r\n100\r\n100\r\n3\r\n280\r\n150\r\n"},
        {"one line with commas", "arena1.bmp,0,4,100,100,3,280,150\r\n", 5,
         "arena1.bmp\r\n5\r\n4\r\n100\r\n100\r\n3\r\n280\r\n150\r\n"},
        {"texts kept as read, leading blanks dropped",
         "  arena2.bmp\r\n 17\r\n 0001\r\n0020\r\n+30\r\n2.0\r\n4E1\r\n50\r\n", 99999999,
         "arena2.bmp\r\n99999999\r\n0001\r\n0020\r\n+30\r\n2.0\r\n4E1\r\n50\r\n"},
        {"items after the eighth are dropped", kOnePerLine + "extra\r\nmore,items\r\n", 10,
         "arena1.bmp\r\n10\r\n4\r\n100\r\n100\r\n3\r\n280\r\n150\r\n"},
        {"numbers that end at a blank get a line each", "x.bmp\r\n1\r\n4 100 101\r\n3 280 150\r\n", 2,
         "x.bmp\r\n2\r\n4\r\n100\r\n101\r\n3\r\n280\r\n150\r\n"},
        {"a negative score keeps its sign", kOnePerLine, -25,
         "arena1.bmp\r\n-25\r\n4\r\n100\r\n100\r\n3\r\n280\r\n150\r\n"},
        {"a score of zero", kOnePerLine, -0.0, kOnePerLine},
        {"a score with a fraction", kOnePerLine, 123.75,
         "arena1.bmp\r\n123.75\r\n4\r\n100\r\n100\r\n3\r\n280\r\n150\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Put("system/level01.txt", c.before);
        // Read before the write, so the comparison below has the level as the old file gave it.
        const LevelRecord read = ReadLevelFile(files, "level01.txt");
        WriteBestScore(files, "level01.txt", c.score);
        EXPECT_EQ(Get("system/level01.txt"), c.after);
        // The rewritten file plays the same level, with the new best score.
        const LevelRecord again = ReadLevelFile(files, "level01.txt");
        EXPECT_EQ(again.backgroundBitmap, read.backgroundBitmap);
        // An exact comparison is right here: 123.75 has an exact binary form, and negative zero
        // equals the 0 that is read back.
        EXPECT_EQ(again.bestScore, c.score);
        EXPECT_EQ(again.startDirection, read.startDirection);
        EXPECT_EQ(again.startX, read.startX);
        EXPECT_EQ(again.startY, read.startY);
    }
}

// The results screen keeps a score only when it is above the best the file holds when it
// writes: another copy of the game may have raised the file's best since the match read it.
TEST_F(LevelFileTest, ABestScoreIsRaisedOnlyAboveTheBestTheFileHoldsNow) {
    struct Case {
        const char* what;
        std::string file;
        double score;
        bool written;
        std::string after;
    };
    // The best is compared as a number, not as text: " 6.6E4 " is 66000, which beats 65940. The
    // second case has a ninth item, which a write-back would drop, so its survival shows that the
    // file was left alone.
    const Case cases[] = {
        {"above the file's best", "arena1.bmp\r\n65900\r\n4\r\n100\r\n100\r\n3\r\n280\r\n150\r\n", 65940, true,
         "arena1.bmp\r\n65940\r\n4\r\n100\r\n100\r\n3\r\n280\r\n150\r\n"},
        {"below the file's best", "arena1.bmp,65940,4,100,100,3,280,150,kept\r\n", 65900, false,
         "arena1.bmp,65940,4,100,100,3,280,150,kept\r\n"},
        {"equal to the file's best", "arena1.bmp,65940,4,100,100,3,280,150\r\n", 65940, false,
         "arena1.bmp,65940,4,100,100,3,280,150\r\n"},
        {"a best written as a number's text", "arena1.bmp\r\n 6.6E4 \r\n4\r\n100\r\n100\r\n3\r\n280\r\n150\r\n", 65940,
         false, "arena1.bmp\r\n 6.6E4 \r\n4\r\n100\r\n100\r\n3\r\n280\r\n150\r\n"},
    };
    std::vector<std::string> writes;
    // Put writes through a stream of its own, so the list holds only writes made through the file
    // system object under test.
    files.SetWriteObserver([&](std::string_view path) { writes.emplace_back(path); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writes.clear();
        Put("system/level01.txt", c.file);
        EXPECT_EQ(RaiseBestScore(files, "level01.txt", c.score), c.written);
        EXPECT_EQ(Get("system/level01.txt"), c.after);
        // Counts the writes as well, since equal contents alone could not tell an untouched file
        // from one rewritten with the same bytes.
        EXPECT_EQ(writes.size(), c.written ? 1u : 0u);
    }
    // A file it cannot read is an error as for any write-back, and stays as it was.
    const std::string shortFile = "arena1.bmp\r\n0\r\n4\r\n100\r\n100\r\n3\r\n280\r\n";
    Put("system/level01.txt", shortFile);
    EXPECT_EQ(CodeOf([&] { RaiseBestScore(files, "level01.txt", 500); }), 62);
    EXPECT_EQ(Get("system/level01.txt"), shortFile);
}

TEST_F(LevelFileTest, AFailedWriteLeavesTheOldFileWholeAndReportsItsCode) {
    // All on one line and with a ninth item: a rewrite that got through even in part would change
    // the layout or lose the last words.
    const std::string old = "arena1.bmp,0,4,100,100,3,280,150,kept as it was\r\n";
    Put("system/level01.txt", old);
    // Three different codes, to show that the caller gets the code of the failure itself and not
    // one fixed code for every failed write.
    for (const int16_t code : std::array<int16_t, 3>{61, 70, 57}) {
        SCOPED_TRACE(code);
        // The code is captured by value because the file system object keeps the function after
        // this statement. It ignores the path, so whichever file is written meets the fault.
        files.SetWriteFault([code](std::string_view) { return std::optional<int16_t>(code); });
        EXPECT_EQ(CodeOf([&] { WriteBestScore(files, "level01.txt", 500); }), code);
        EXPECT_EQ(Get("system/level01.txt"), old);
    }
    // The injected fault must go first, or it would hide the real refusal tested next. On POSIX
    // systems a rename can replace a read-only file, since the folder's permissions decide, so
    // this also asks that the file's own permission be respected.
    files.SetWriteFault({});
    fs::permissions(root / "system/level01.txt", fs::perms::owner_read);
    EXPECT_EQ(CodeOf([&] { WriteBestScore(files, "level01.txt", 500); }), 70);
    EXPECT_EQ(Get("system/level01.txt"), old);
    // Nothing is left lying beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "system"), fs::directory_iterator{}), 1);
}

// A write-back needs the old items, so the file is read first and the reader's own codes come out:
// 62 for a short file, 53 for a missing one. A missing level must not be created by the attempt.
TEST_F(LevelFileTest, WritingBackAFileThatCannotBeReadChangesNothing) {
    const std::string shortFile = "arena1.bmp\r\n0\r\n4\r\n100\r\n100\r\n3\r\n280\r\n";
    Put("system/level01.txt", shortFile);
    EXPECT_EQ(CodeOf([&] { WriteBestScore(files, "level01.txt", 500); }), 62);
    EXPECT_EQ(Get("system/level01.txt"), shortFile);
    EXPECT_EQ(CodeOf([&] { WriteBestScore(files, "level09.txt", 500); }), 53);
    EXPECT_FALSE(fs::exists(root / "system/level09.txt"));
}

TEST_F(LevelBitmapTest, BitmapNamesThatLeaveTheBitmapFolderAreMissingBitmaps) {
    // This bitmap makes the last name below a real test: that name has a zero byte after
    // "arena1.bmp", and code that stopped there would find this file and load it. Every byte is 3,
    // which the screen check at the end relies on.
    Put("bmp/arena1.bmp", std::string(65078, '\x03'));
    const std::string names[] = {"../x.bmp",
                                 "../../x.bmp",
                                 "../system/level01.txt",
                                 "sub/x.bmp",
                                 "/etc/passwd",
                                 "..",
                                 ".",
                                 "",
                                 "a\\b.bmp",
                                 "..\\x.bmp",
                                 "C:x.bmp",
                                 std::string("arena1.bmp\0/../x", 16)};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const auto before = Tree();
        // Each name starts with an empty screen and the cursor at the top left, so the message
        // lands in row 0 and one left by the name before cannot pass for it.
        machine.Text().Clear();
        machine.Text().SetCursor(0, 0);
        EXPECT_EQ(CodeOf([&] { game.LoadBitmap(name); }), 55);
        EXPECT_EQ(Tree(), before); // nothing created anywhere
        // The message is 21 characters long; the rest of the row is not compared.
        EXPECT_EQ(machine.Text().RowText(0).substr(0, 21), "Error:File not found.");
    }
    // A plain name is looked for inside "bmp/"; a missing one is not created there.
    EXPECT_EQ(CodeOf([&] { game.LoadBitmap("nothere.bmp"); }), 55);
    EXPECT_FALSE(fs::exists(root / "bmp/nothere.bmp"));
    // Code 0 means that nothing ended the game. This shows that the refusals above come from the
    // names and not from a loader that always fails.
    EXPECT_EQ(CodeOf([&] { game.LoadBitmap("arena1.bmp"); }), 0);
    EXPECT_EQ(machine.Screen()[0], 3);
}

TEST_F(LevelBitmapTest, ALevelNamingABitmapOutsideTheFolderEndsTheRoundSetUp) {
    // The name leads from "bmp/" to this very file, which exists, so code 55 cannot come from a
    // file that is simply not there.
    Put("system/level01.txt", "../system/level01.txt\r\n0\r\n4\r\n100\r\n100\r\n3\r\n280\r\n150\r\n");
    // Reading accepts the name as it stands and leaves the level in the game's state; the name is
    // refused only when the bitmap is loaded.
    ReadLevelFile(game, "level01.txt");
    const auto before = Tree();
    EXPECT_EQ(CodeOf([&] { game.LoadBitmap(game.state.CurrentLevel.backgroundBitmap); }), 55);
    EXPECT_EQ(Tree(), before);
}

} // namespace
} // namespace kalo
