// The file layer: text items, numbers, raw access, whole-file replacement, error codes.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>

#include "error_code.h"
#include "platform/files.h"
#include "platform/game_error.h"
#include "test_folder.h"

namespace kalo::platform {
namespace {

namespace fs = std::filesystem;

using test_support::CodeOf;

// Gives a test a new folder with an empty system folder in it. Put and Get go straight to the
// disk, past the FileSystem under test, so what a test arranges and checks does not depend on the
// code it is testing.
class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        root = test_support::FreshTestFolder("files");
        fs::create_directories(root / "system");
    }
    void TearDown() override {
        // Write permission comes back first, because one test takes it from system and remove_all
        // could not empty the folder without it. This overload throws if system is gone, so a test
        // in this fixture must leave that folder in place.
        fs::permissions(root / "system", fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(root);
    }
    void Put(const std::string& path, const std::string& contents) {
        // The stream is a temporary, so the contents are flushed and the file closed by the end of
        // this statement, before a test opens it.
        std::ofstream(root / path, std::ios::binary) << contents;
    }
    std::string Get(const std::string& path) {
        std::ifstream in(root / path, std::ios::binary);
        // A file that cannot be opened also gives an empty string, so a test that cares about the
        // difference checks fs::exists as well.
        return {std::istreambuf_iterator<char>(in), {}};
    }
    fs::path root;
};

// Blanks are dropped only in front of an item: "beta gamma" keeps its inner blank and "x " its
// trailing one. A lone \n ends a line just as \r\n does.
TEST(TextReader, ItemsEndAtCommasAndLineEndsAndSkipLeadingBlanks) {
    TextReader r("  alpha,beta gamma\r\n\r\n  x ,y\nlast");
    EXPECT_EQ(r.ReadItem(), "alpha");
    EXPECT_EQ(r.ReadItem(), "beta gamma");
    // The first \r\n ended "beta gamma", so the second one ends an item with nothing in it. An
    // empty line counts as an item and is not skipped.
    EXPECT_EQ(r.ReadItem(), "");
    EXPECT_EQ(r.ReadItem(), "x ");
    EXPECT_EQ(r.ReadItem(), "y");
    EXPECT_EQ(r.ReadItem(), "last");
    // The end of the text closes "last" without a line end; it is the read after it that fails.
    EXPECT_EQ(CodeOf([&] { r.ReadItem(); }), 62);
}

// ReadItem would take "12 34" as one item, but ReadNumber stops at the blank and gives 12, then
// 34. The two blanks before 7.5 are leading ones and do not make an empty number, and the final
// \r\n does not start another item, so the fifth read fails.
TEST(TextReader, NumberItemsAlsoEndAtABlank) {
    TextReader r("12 34\r\n-5,  7.5\r\n");
    EXPECT_EQ(r.ReadNumber(), 12.0);
    EXPECT_EQ(r.ReadNumber(), 34.0);
    EXPECT_EQ(r.ReadNumber(), -5.0);
    EXPECT_EQ(r.ReadNumber(), 7.5);
    EXPECT_EQ(CodeOf([&] { r.ReadNumber(); }), 62);
}

// No text at all holds no item, unlike an empty line, which holds an empty one.
TEST(TextReader, EmptyFileIsReadPastItsEnd) {
    TextReader r("");
    EXPECT_EQ(CodeOf([&] { r.ReadItem(); }), 62);
}

// Blanks are passed over even between digits, so "1 2" is 12. Reading stops at the first character
// that cannot continue the number, as in "3abc", and text without a number gives 0 and no error.
TEST(NumberValue, ReadsTheLeadingNumber) {
    const std::pair<const char*, double> cases[] = {
        {"1", 1}, {"  1", 1},  {"1.5", 1.5},  {"-2.25", -2.25}, {"1 2", 12}, {"0020", 20}, {"word", 0},
        {"", 0},  {"3abc", 3}, {"1E3", 1000}, {".5", 0.5},      {"+7", 7},   {"-", 0}};
    for (const auto& [text, value] : cases) EXPECT_DOUBLE_EQ(NumberValue(text), value) << text;
}

// A half goes to the even neighbour: 1.5 and 2.5 both give 2, and -0.5 gives 0. Both ends of the
// int16_t range are themselves accepted.
TEST(RoundToInt16, RoundsHalvesToEvenAndRefusesOverflow) {
    const std::pair<double, int16_t> cases[] = {{1.4, 1},   {1.5, 2},       {2.5, 2},        {-0.5, 0},
                                                {-1.5, -2}, {32767, 32767}, {-32768, -32768}};
    for (const auto& [v, r] : cases) EXPECT_EQ(RoundToInt16(v), r) << v;
    // 32767.5 lies halfway between 32767 and 32768 and rounds to the even 32768, one past the
    // largest int16_t. Cutting off the fraction before the range check would let it through as
    // 32767.
    EXPECT_EQ(CodeOf([] { RoundToInt16(32767.5); }), 6);
    EXPECT_EQ(CodeOf([] { RoundToInt16(-40000); }), 6);
}

// Code 53 means the folder is there and the file is not; code 76 means the folder itself is
// missing. OpenRaw shares the second code, although it accepts a missing file in a folder that
// exists.
TEST_F(TempDir, OpeningMissingFilesAndFoldersGivesTheirCodes) {
    FileSystem files(root);
    EXPECT_EQ(CodeOf([&] { files.OpenText("system/none.txt"); }), 53);
    EXPECT_EQ(CodeOf([&] { files.OpenText("nofolder/none.txt"); }), 76);
    EXPECT_EQ(CodeOf([&] { files.OpenRaw("nofolder/x.bmp"); }), 76);
}

TEST_F(TempDir, RawAccessReadsAMissingFileAsEmptyWithoutCreatingItAndZerosPastTheEnd) {
    FileSystem files(root);
    // The second name is a folder, which raw access also treats as a file of length 0.
    for (const char* name : {"system/new.pal", "system"}) {
        RawFile missing = files.OpenRaw(name);
        EXPECT_EQ(missing.Length(), 0u) << name;
        // The bytes start out nonzero, so the zeros found afterwards must have been written by
        // Read.
        std::array<uint8_t, 3> none{1, 2, 3};
        missing.Read(1, none);
        EXPECT_EQ(none, (std::array<uint8_t, 3>{0, 0, 0})) << name;
    }
    // Merely opening or reading must leave nothing behind; the check that system is still empty
    // also catches a file made under another name.
    EXPECT_FALSE(fs::exists(root / "system/new.pal"));
    EXPECT_TRUE(fs::is_empty(root / "system"));
    Put("system/short.bin", "ABC");
    RawFile f = files.OpenRaw("system/short.bin");
    std::array<uint8_t, 5> bytes{};
    // Positions count from 1, so reading at 2 in "ABC" starts with B. Two bytes are left, and the
    // other three of the five are filled with zeros.
    f.Read(2, bytes);
    EXPECT_EQ(bytes, (std::array<uint8_t, 5>{'B', 'C', 0, 0, 0}));
}

TEST_F(TempDir, RawAccessInAFolderItMayNotWriteReadsAsEmpty) {
    // Root is not held back by permission bits, so the refusal this test needs could not be
    // arranged.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
    FileSystem files(root);
    // Read and search permission without write lets a lookup find that the file is absent but
    // stops a new file from being made. OpenRaw must therefore manage without creating one.
    // TearDown gives the permission back.
    fs::permissions(root / "system", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(files.OpenRaw("system/absent.awd").Length(), 0u);
    EXPECT_FALSE(fs::exists(root / "system/absent.awd"));
}

TEST_F(TempDir, ReplaceWholeWritesTheNewContents) {
    FileSystem files(root);
    Put("system/a.txt", "old\r\n");
    std::vector<std::string> written;
    // The observer is told the name the caller passed, relative to the root, and not the full path
    // on disk.
    files.SetWriteObserver([&](std::string_view p) { written.emplace_back(p); });
    files.ReplaceWhole("system/a.txt", "new\r\n");
    EXPECT_EQ(Get("system/a.txt"), "new\r\n");
    EXPECT_EQ(written, std::vector<std::string>{"system/a.txt"});
    // The name with .new added must be gone once the replacement has succeeded.
    EXPECT_FALSE(fs::exists(root / "system/a.txt.new"));
}

TEST_F(TempDir, AFailedReplaceLeavesTheOldFileWhole) {
    FileSystem files(root);
    Put("system/a.txt", "old\r\n");
    // The rounds share one file, since a failed replacement must leave it as it was for the next.
    // The injected code has to reach the caller unchanged.
    for (const int16_t code : std::array<int16_t, 3>{61, 70, 57}) {
        files.SetWriteFault([code](std::string_view) { return std::optional<int16_t>(code); });
        EXPECT_EQ(CodeOf([&] { files.ReplaceWhole("system/a.txt", "new\r\n"); }), code);
        EXPECT_EQ(Get("system/a.txt"), "old\r\n");
    }
}

// Renaming another file over this one would need write permission on the folder alone, which is
// still there. The refusal therefore has to come from the mode of the file itself.
TEST_F(TempDir, ReplacingAWriteProtectedFileIsRefused) {
    FileSystem files(root);
    Put("system/a.txt", "old\r\n");
    fs::permissions(root / "system/a.txt", fs::perms::owner_read);
    EXPECT_EQ(CodeOf([&] { files.ReplaceWhole("system/a.txt", "new\r\n"); }), 70);
    EXPECT_EQ(Get("system/a.txt"), "old\r\n");
}

// The shipped set and the player's folder apart: the player's files are read from the
// player's folder, copied there from the shipped set the first time, and written only
// there; everything else is read from the shipped set, which is never written.
class ApartFolders : public ::testing::Test {
protected:
    void SetUp() override {
        root = test_support::FreshTestFolder("apart");
        data = root / "data";
        // This path is only named here and not created, so a test that finds files below it shows
        // that the FileSystem made the folders.
        user = root / "home" / "vornix";
        fs::create_directories(data / "system");
        fs::create_directories(data / "bmp");
        Put(data / "system/controls.txt", "shipped keys\r\n");
        Put(data / "system/level01.txt", "arena01.bmp\r\n0\r\n");
        Put(data / "system/kalo!.pal", "palette");
        Put(data / "bmp/title.bmp", "BM");
    }
    void TearDown() override {
        // The cases that write-protect the player's folder would otherwise keep remove_all from
        // taking out its entries. The walk needs root to exist, so SetUp must have run before each
        // call.
        for (const auto& e : fs::recursive_directory_iterator(root))
            if (e.is_directory()) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(root);
    }
    // Being static lets the arrange lambdas in the tables below call it without capturing the
    // fixture. It makes no folders: the parent must exist already, or nothing is written.
    static void Put(const fs::path& path, const std::string& contents) {
        std::ofstream(path, std::ios::binary) << contents;
    }
    static std::string Get(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    fs::path root, data, user;
    // The files these tests take as the player's.
    static constexpr std::array<std::string_view, 2> kMine{"system/controls.txt", "system/level01.txt"};
};

TEST_F(ApartFolders, APlayersFileIsCopiedFromTheShippedSetOnceAndThenReadFromThePlayersFolder) {
    FileSystem files(data, user, kMine);
    // This read is what triggers the copy; building the FileSystem and opening no file is not what
    // the test relies on.
    EXPECT_EQ(files.OpenText("system/controls.txt").ReadItem(), "shipped keys");
    EXPECT_EQ(Get(user / "system/controls.txt"), "shipped keys\r\n");
    // Neither a new shipped set nor a new start replaces the player's copy.
    Put(user / "system/controls.txt", "I\r\nJ\r\n");
    // The shipped text now differs from the player's, so a second copy would show in the checks
    // below.
    Put(data / "system/controls.txt", "new shipped keys\r\n");
    // A second FileSystem stands for a new start of the game. It has no memory of the first one,
    // so it must go by the file it finds in the player's folder.
    EXPECT_EQ(FileSystem(data, user, kMine).OpenText("system/controls.txt").ReadItem(), "I");
    EXPECT_EQ(Get(user / "system/controls.txt"), "I\r\nJ\r\n");
    // Only the player's files are copied: the rest is read where it was shipped.
    EXPECT_EQ(files.OpenText("system/kalo!.pal").ReadItem(), "palette");
    EXPECT_EQ(files.OpenRaw("bmp/title.bmp").Length(), 2u);
    EXPECT_FALSE(fs::exists(user / "system/kalo!.pal"));
    EXPECT_FALSE(fs::exists(user / "bmp"));
}

TEST_F(ApartFolders, WritesGoToThePlayersFolderOnly) {
    FileSystem files(data, user, kMine);
    std::vector<std::string> written;
    files.SetWriteObserver([&](std::string_view p) { written.emplace_back(p); });
    // Nothing has been read yet and the player's folder does not exist, so the write has to make
    // the folders itself.
    files.ReplaceWhole("system/level01.txt", "arena01.bmp\r\n1230\r\n");
    EXPECT_EQ(Get(user / "system/level01.txt"), "arena01.bmp\r\n1230\r\n");
    EXPECT_EQ(Get(data / "system/level01.txt"), "arena01.bmp\r\n0\r\n");
    // The game still names the file as on DOS.
    EXPECT_EQ(written, std::vector<std::string>{"system/level01.txt"});
    EXPECT_EQ(files.OpenText("system/level01.txt").ReadItem(), "arena01.bmp");
}

TEST_F(ApartFolders, FailuresKeepTheGamesCodesAndLeaveNoHalfCopy) {
    struct Case {
        const char* what;
        // The folders come in as arguments because these lambdas capture nothing. Each one changes
        // a complete, newly made tree.
        std::function<void(const fs::path& root, const fs::path& data, const fs::path& user)> arrange;
        int16_t code;
    };
    const Case cases[] = {
        {"a player's file missing from the shipped set too",
         [](const fs::path&, const fs::path& d, const fs::path&) { fs::remove(d / "system/controls.txt"); }, 53},
        {"the shipped set without its system folder",
         [](const fs::path&, const fs::path& d, const fs::path&) { fs::remove_all(d / "system"); }, 76},
        {"a write-protected player's folder",
         [](const fs::path&, const fs::path&, const fs::path& u) {
             // The folder has to exist before it can be protected; with it write-protected, the
             // system folder the copy needs cannot be made inside.
             fs::create_directories(u);
             fs::permissions(u, fs::perms::owner_read | fs::perms::owner_exec);
         },
         70},
        {"a file where the player's folder should be",
         [](const fs::path& r, const fs::path&, const fs::path&) { Put(r / "home", "x"); }, 76},
        {"a full disk while copying", [](const fs::path&, const fs::path&, const fs::path&) {}, 61},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Calling both by hand gives each case a new tree. The first TearDown removes the tree the
        // framework's own SetUp made, and the tree of the last case is left for the framework's
        // TearDown.
        TearDown();
        SetUp();
        c.arrange(root, data, user);
        FileSystem files(data, user, kMine);
        // A full disk cannot be arranged with files, so this case injects the code instead. A
        // write fault reaches OpenText because the first read of a player's file writes the copy.
        if (c.code == 61) files.SetWriteFault([](std::string_view) { return std::optional<int16_t>(61); });
        EXPECT_EQ(CodeOf([&] { files.OpenText("system/controls.txt"); }), c.code);
        std::error_code ec;
        // With an error_code a failed lookup gives false and does not throw, which would end the
        // loop before the remaining cases.
        EXPECT_FALSE(fs::exists(user / "system/controls.txt", ec));
        EXPECT_FALSE(fs::exists(user / "system/controls.txt.new", ec));
    }
}

TEST_F(ApartFolders, FailuresCarryTheFileAndTheFolderTheyHappenedIn) {
    using Kind = ErrorCause::Kind;
    struct Case {
        const char* what;
        std::function<void(const fs::path& root, const fs::path& data, const fs::path& user)> arrange;
        // What the game does: read the player's file, or write it.
        std::function<void(const FileSystem&)> act;
        Kind kind;
        // Empty where the cause lies with a folder, as when the shipped system folder is missing
        // or the player's folder cannot be written.
        const char* file;
        // The folder, relative to the test's folder.
        const char* folder;
        // True in just one case, the level file with too few items, which was read from the
        // player's folder. The level file that refuses a write expects false.
        bool playerFile;
    };
    const auto readKeys = [](const FileSystem& f) { f.OpenText("system/controls.txt"); };
    const auto readLevel = [](const FileSystem& f) {
        TextReader reader = f.OpenText("system/level01.txt");
        // The level file holds two items, arena01.bmp and 0, so the third read runs out. The
        // failure comes after OpenText has returned, so the reader itself must carry the file's
        // name and folder.
        for (int i = 0; i < 3; ++i) reader.ReadItem();
    };
    const auto writeLevel = [](const FileSystem& f) { f.ReplaceWhole("system/level01.txt", "x\r\n"); };
    const Case cases[] = {
        {"a player's file missing from the shipped set too",
         [](const fs::path&, const fs::path& d, const fs::path&) { fs::remove(d / "system/controls.txt"); }, readKeys,
         Kind::Missing, "controls.txt", "data/system", false},
        {"the shipped set without its system folder",
         [](const fs::path&, const fs::path& d, const fs::path&) { fs::remove_all(d / "system"); }, readKeys,
         Kind::MissingFolder, "", "data/system", false},
        {"a write-protected player's folder",
         [](const fs::path&, const fs::path&, const fs::path& u) {
             fs::create_directories(u);
             fs::permissions(u, fs::perms::owner_read | fs::perms::owner_exec);
         },
         readKeys, Kind::Unwritable, "", "home/vornix", false},
        {"a file where the player's folder should be",
         [](const fs::path& r, const fs::path&, const fs::path&) { Put(r / "home", "x"); }, readKeys, Kind::Blocked, "",
         "home", false},
        {"a player's level file with too few items",
         [](const fs::path&, const fs::path&, const fs::path& u) {
             fs::create_directories(u / "system");
             Put(u / "system/level01.txt", "arena01.bmp\r\n0\r\n");
         },
         readLevel, Kind::Damaged, "level01.txt", "home/vornix/system", true},
        {"a write-protected level file",
         [](const fs::path&, const fs::path&, const fs::path& u) {
             fs::create_directories(u / "system");
             Put(u / "system/level01.txt", "arena01.bmp\r\n0\r\n");
             // Only the file is protected and its folder stays writable, so the cause must name
             // level01.txt; with the whole folder protected the file name is empty.
             fs::permissions(u / "system/level01.txt", fs::perms::owner_read);
         },
         writeLevel, Kind::Unwritable, "level01.txt", "home/vornix/system", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        c.arrange(root, data, user);
        FileSystem files(data, user, kMine);
        const std::optional<ErrorCause> cause = test_support::CauseOf([&] { c.act(files); });
        // Stops here when nothing was reported, because the next line dereferences the optional.
        ASSERT_TRUE(cause.has_value());
        // Folders are compared as text, so the expected path is joined to root and normalised
        // first; "home/vornix/system" becomes the full path below this test's folder.
        EXPECT_EQ(*cause, (ErrorCause{c.kind, c.file, (root / c.folder).lexically_normal().string(), c.playerFile}));
    }
    // A disk that fills up, through the seam, names the folder the copy was going to.
    FileSystem full(data, user, kMine);
    // The fault strikes while the first read copies the controls file, so the cause names the
    // player's system folder and not the shipped one.
    full.SetWriteFault([](std::string_view) { return std::optional<int16_t>(61); });
    EXPECT_EQ(test_support::CauseOf([&] { readKeys(full); }),
              (ErrorCause{Kind::DiskFull, "", (user / "system").lexically_normal().string(), false}));
    // No home folder: nowhere to keep the player's files.
    EXPECT_EQ(test_support::CauseOf([&] { readKeys(FileSystem(data, "", kMine)); }), ErrorCause{Kind::NoPlayerFolder});
}

TEST_F(ApartFolders, OneFolderForBothIsReadAndWrittenInPlace) {
    // With the same folder in both roles the shipped file and the player's file are one, so the
    // replacement changes it where it stands and no copy is involved.
    FileSystem files(data, data, kMine);
    files.ReplaceWhole("system/controls.txt", "W\r\n");
    EXPECT_EQ(Get(data / "system/controls.txt"), "W\r\n");
    EXPECT_EQ(files.OpenText("system/controls.txt").ReadItem(), "W");
    EXPECT_FALSE(fs::exists(user));
}

TEST(ErrorCodes, OperatingSystemFailuresMapToTheGamesCodes) {
    // The flag says whether the failure came while writing. A refused access and a read-only file
    // system share code 70.
    const std::tuple<int, bool, int16_t> cases[] = {{ENOENT, false, 53}, {ENOSPC, true, 61}, {EACCES, true, 70},
                                                    {EROFS, true, 70},   {EIO, false, 57},   {ENOMEDIUM, false, 71}};
    for (const auto& [err, writing, code] : cases) EXPECT_EQ(ErrorCodeFromErrno(err, writing), code) << err;
}

} // namespace
} // namespace kalo::platform
