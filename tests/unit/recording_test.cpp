// Recordings: the format as written and read, what the reader refuses, the writer's lines
// as they come, the data set's digest, the replay's scratch folder and the key hook.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "assembly/recording_list.h"
#include "assembly/sim_session.h"
#include "assembly/station.h"
#include "common/sha256.h"
#include "platform/backend/machine_access.h"
#include "platform/machine.h"
#include "platform/process_end.h"
#include "platform/sim/sim_backend.h"
#include "replay/recording.h"
#include "replay/replay_backend.h"
#include "replay/replay_folder.h"
#include "replay/session_recording.h"
#include "test_folder.h"

namespace kalo::platform {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
void Put(const fs::path& p, const std::string& s) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << s;
}

TEST(Sha256, KnownDigests) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000, 'a'), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
    };
    for (const auto& [text, digest] : cases) {
        Sha256 whole;
        whole.Add(text);
        EXPECT_EQ(whole.HexDigest(), digest) << text.size();
        // Added in uneven pieces, the same.
        Sha256 pieces;
        for (std::size_t at = 0; at < text.size(); at += 7) pieces.Add(std::string_view(text).substr(at, 7));
        EXPECT_EQ(pieces.HexDigest(), digest) << text.size();
    }
}

// The program's player's files, with these contents in their order (the rest missing).
std::vector<PlayerFile> Files(const std::vector<std::optional<std::string>>& contents) {
    std::vector<PlayerFile> files;
    for (std::size_t i = 0; i < kPlayerFiles.size(); ++i)
        files.push_back({std::string(kPlayerFiles[i]), i < contents.size() ? contents[i] : std::nullopt});
    return files;
}

Recording Sample() {
    Recording r;
    r.program = "kalo";
    r.build = BuildIdentity{"1.0", std::string(64, 'b')};
    r.startOfDayMicros = 43'200'000'000;
    r.dataSet = std::string(64, 'a');
    r.dataFiles = {{"system/kalo!.pal", "0123456789abcdef"},
                   {"bmp/my arena.bmp", "fedcba9876543210"},
                   {"sounds/go.wav", "00000000ffffffff"}};
    r.blaster = "A220 I5 D1";
    r.givenSeats[2] = Seat::Hard;
    r.files = Files({"1\r\n", std::string(130, 'x') /* three lines of bytes */, "" /* empty, not missing */,
                     std::nullopt, "arena.bmp\r\n0\r\n", "arena.bmp\r\n0\r\n", "arena.bmp\r\n0\r\n", "hard\r\n"});
    r.keys = {{2'000'000, "\r"}, {2'000'000, " "}, {9'000'000, std::string(1, '\0') + "H"}};
    r.end = RecordedEnd{true, 0, 47'086'510};
    return r;
}

TEST(RecordingFormat, WritesTheDocumentedLines) {
    Recording r = Sample();
    r.files = Files(
        {"1\r\n", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "hard\r\n"});
    r.blaster = std::nullopt;
    r.givenSeats = {std::nullopt, Seat::Easy, std::nullopt};
    const std::string expected =
        "vornix-replay 3\n"
        "program kalo\n"
        "build 1.0 " +
        std::string(64, 'b') +
        "\n"
        "start 43200000000\n"
        "data-set " +
        std::string(64, 'a') +
        "\n"
        "data-file 0123456789abcdef system/kalo!.pal\n"
        "data-file fedcba9876543210 bmp/my\\x20arena.bmp\n"
        "data-file 00000000ffffffff sounds/go.wav\n"
        "blaster unset\n"
        "computer easy -\n"
        "file system/sound.txt 3\n"
        "bytes 310d0a\n"
        "file system/controls.txt missing\n"
        "file system/level01.txt missing\n"
        "file system/level02.txt missing\n"
        "file system/level03.txt missing\n"
        "file system/level04.txt missing\n"
        "file system/level05.txt missing\n"
        "file system/computer.txt 6\n"
        "bytes 686172640d0a\n"
        "key 2000000 0d\n"
        "key 2000000 20\n"
        "key 9000000 0048\n"
        "end exit 0 47086510\n";
    EXPECT_EQ(FormatRecording(r), expected);
    EXPECT_EQ(ParseRecording(expected, kPlayerFiles), r);
}

// Recordings made before they named their build still replay: version 1 has no build line
// and no data-file lines, and reads as it always did.
TEST(RecordingFormat, ReadsVersionOne) {
    Recording r = Sample();
    r.version = 1;
    r.build.reset();
    r.dataFiles.clear();
    // Nor the computer's seats, nor player 2's seat file.
    r.givenSeats = {};
    r.files.pop_back();
    const std::string text = FormatRecording(r);
    EXPECT_EQ(text.find("vornix-replay 1\nprogram kalo\nstart "), 0u);
    EXPECT_EQ(text.find("build"), std::string::npos);
    EXPECT_EQ(text.find("data-file"), std::string::npos);
    EXPECT_EQ(ParseRecording(text, kPlayerFiles), r);
    // Nor does version 1 take the lines of version 2.
    const std::string withBuild =
        "vornix-replay 1\nprogram kalo\nbuild 1.0 " + std::string(64, 'b') + text.substr(text.find("\nstart"));
    EXPECT_THROW(ParseRecording(withBuild, kPlayerFiles), RecordingError);
}

// Recordings made before the computer player still replay: version 2 lists neither the seats
// the command line gave the computer nor "system/computer.txt" (the game then finds the
// shipped one, or none: player 2 is a person).
TEST(RecordingFormat, ReadsVersionTwo) {
    Recording r = Sample();
    r.version = 2;
    r.givenSeats = {};
    r.files.pop_back();
    const std::string text = FormatRecording(r);
    EXPECT_EQ(text.find("vornix-replay 2\nprogram kalo\nbuild "), 0u);
    EXPECT_EQ(text.find("computer"), std::string::npos);
    EXPECT_EQ(ParseRecording(text, kPlayerFiles), r);
    // Nor does version 2 take the lines of version 3.
    const std::size_t files = text.find("file system/sound.txt");
    EXPECT_THROW(ParseRecording(text.substr(0, files) + "computer - hard\n" + text.substr(files), kPlayerFiles),
                 RecordingError);
    EXPECT_FALSE(ListsPlayerFile(2, "system/computer.txt"));
    EXPECT_TRUE(ListsPlayerFile(3, "system/computer.txt"));
    EXPECT_TRUE(ListsPlayerFile(1, "system/sound.txt"));
}

TEST(RecordingFormat, ReadsBackWhatItWrites) {
    Recording r = Sample();
    EXPECT_EQ(ParseRecording(FormatRecording(r), kPlayerFiles), r);
    r.end = RecordedEnd{false, 3, 9'000'000};
    EXPECT_EQ(ParseRecording(FormatRecording(r), kPlayerFiles), r);
    // A session that was killed has no end line; it reads as far as it got.
    r.end.reset();
    EXPECT_EQ(ParseRecording(FormatRecording(r), kPlayerFiles), r);
    r.keys.clear();
    EXPECT_EQ(ParseRecording(FormatRecording(r), kPlayerFiles), r);
    // Both snakes given to the computer, and neither.
    r.givenSeats = {std::nullopt, Seat::Normal, Seat::Easy};
    EXPECT_EQ(ParseRecording(FormatRecording(r), kPlayerFiles), r);
    r.givenSeats = {};
    EXPECT_EQ(ParseRecording(FormatRecording(r), kPlayerFiles), r);
}

// Replaces the first occurrence of `from` in the sample's text.
std::string Edited(const std::string& from, const std::string& to) {
    std::string text = FormatRecording(Sample());
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

TEST(RecordingFormat, RefusesDamagedRecordingsWithTheReason) {
    const std::string good = FormatRecording(Sample());
    const struct {
        const char* name;
        std::string text;
        const char* reason;
    } cases[] = {
        {"empty", "", "not a Vornix recording"},
        {"other file", "arena01.bmp\r\n0\r\n", "not a Vornix recording"},
        {"bad magic", Edited("vornix-replay 3", "vornix-replai 3"), "not a Vornix recording"},
        {"later version", Edited("vornix-replay 3", "vornix-replay 4"), "version 4 is not read"},
        {"no computer line", Edited("computer - hard\n", ""), "expected a \"computer\" line"},
        {"one seat named", Edited("computer - hard", "computer hard"), "names two seats"},
        {"a person given", Edited("computer - hard", "computer person hard"), "-, easy, normal or hard"},
        {"unknown strength", Edited("computer - hard", "computer - mega"), "-, easy, normal or hard"},
        {"keys out of order", Edited("key 9000000", "key 1999999"), "line 30: keys out of order"},
        {"key past the end", Edited("end exit 0 47086510", "end exit 0 8999999"), "past the end"},
        {"line too long", Edited("program kalo", "program " + std::string(300, 'k')), "line 2: line too long"},
        {"cut short", good.substr(0, good.size() - 1), "cut short"},
        {"cut in the head", good.substr(0, good.find("file system/level02")), "ends too early"},
        {"unknown program", Edited("program kalo", "program kalx"), "unknown program"},
        {"start past midnight", Edited("start 43200000000", "start 86400000000"), "start time out of range"},
        {"leading zero", Edited("start 43200000000", "start 043200000000"), "bad start time"},
        {"short digest", Edited(std::string(64, 'a'), std::string(62, 'a')), "bad data-set digest"},
        {"upper-case hex", Edited("bytes 310d0a", "bytes 310D0A"), "bad hex bytes"},
        {"too few bytes", Edited("bytes 310d0a", "bytes 310d"), "wrong number of bytes"},
        {"files out of order", Edited("file system/sound.txt", "file system/controls.txt"),
         "expected a \"file system/sound.txt\""},
        {"long key", Edited("key 9000000 0048", "key 9000000 004848"), "one or two bytes"},
        {"negative time", Edited("key 9000000", "key -9000000"), "bad time"},
        {"status too large", Edited("end exit 0", "end exit 256"), "status out of range"},
        {"end of another kind", Edited("end exit", "end quit"), "exit or stop"},
        {"line after the end", good + "key 50000000 0d\n", "nothing may follow the end"},
        {"unknown line", Edited("key 2000000 0d", "keys 2000000 0d"), "unknown line"},
        {"carriage returns", Edited("program kalo\n", "program kalo\r\n"), "line 2: the line ends in CR LF"},
        {"a CR LF file", std::string("vornix-replay 2\r\nprogram kalo\r\n"), "line 1: the line ends in CR LF"},
        {"no build", Edited("build 1.0 ", "built 1.0 "), "expected a \"build\" line"},
        {"build without a digest", Edited(" " + std::string(64, 'b'), ""), "bad build"},
        {"build of odd characters", Edited("build 1.0", "build 1/0"), "bad build"},
        {"short source digest", Edited(std::string(64, 'b'), std::string(63, 'b')), "bad build"},
        {"data files out of order", Edited("system/kalo!.pal", "sounds/aa.wav"), "data files out of order"},
        {"a stray among the data files", Edited("sounds/go.wav", "sounds/README"), "not a file of the data set"},
        {"a player's file among them", Edited("sounds/go.wav", "sounds/../system/sound.txt"),
         "not a file of the data set"},
        {"an escape of a plain byte", Edited("bmp/my\\x20arena.bmp", "bmp/my\\x61rena.bmp"), "bad data file path"},
        {"an escape cut short", Edited("bmp/my\\x20arena.bmp", "bmp/my\\x2"), "bad data file path"},
        {"a short file digest", Edited("fedcba9876543210", "fedcba987654321"), "bad data file digest"},
    };
    for (const auto& c : cases) {
        try {
            ParseRecording(c.text, kPlayerFiles);
            ADD_FAILURE() << c.name << ": taken";
        } catch (const RecordingError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.name << ": " << e.what();
        }
    }
}

// A key no keyboard gives never reaches the game from a recording: what ReadKey can give is
// the table's (one character of the PC's set, Ctrl+A to Ctrl+Z, Esc, or a zero and the scan
// code of a key the keyboard has).
TEST(RecordingFormat, RefusesKeysNoKeyboardGives) {
    const struct {
        const char* hex;
        bool taken;
    } cases[] = {
        {"0d", true},    {"1b", true},    {"20", true},    {"41", true},    {"7e", true},    {"80", true},
        {"ff", true},    {"01", true},    {"1a", true},    {"0048", true},  {"003b", true},  {"0044", true},
        {"0085", true},  {"0086", true},  {"0053", true},  {"00", false},   {"1c", false},   {"1f", false},
        {"7f", false},   {"014b", false}, {"0000", false}, {"0045", false}, {"0087", false}, {"0030", false},
        {"4142", false}, {"1050", false},
    };
    for (const auto& c : cases) {
        const std::string text = Edited("key 9000000 0048", std::string("key 9000000 ") + c.hex);
        try {
            const Recording r = ParseRecording(text, kPlayerFiles);
            EXPECT_TRUE(c.taken) << c.hex << " was taken";
            EXPECT_EQ(r.keys.back().key.size() * 2, std::string(c.hex).size()) << c.hex;
        } catch (const RecordingError& e) {
            EXPECT_FALSE(c.taken) << c.hex << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(std::string("no keyboard gives the key ") + c.hex), std::string::npos)
                << e.what();
        }
    }
}

// What a message quotes of a file shows its control characters escaped: a hostile file
// cannot retitle, move or clear the terminal through them.
TEST(RecordingFormat, MessagesShowTheFilesBytesEscaped) {
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {Edited("key 2000000 0d", "\x1b]0;owned\x07\x1b[2J 1"), "unknown line \"\\x1b]0;owned\\x07\\x1b[2J\""},
        {Edited("vornix-replay 3", "vornix-replay \x1b[31m"), "version \\x1b[31m is not read"},
        {Edited("key 2000000 0d",
                "\x9b"
                "2J"),
         "unknown line \"\\x9b2J\""},
        {Edited("key 2000000 0d", "caf\xc3\xa9"), "unknown line \"caf\xc3\xa9\""},
    };
    for (const auto& c : cases) {
        try {
            ParseRecording(c.text, kPlayerFiles);
            ADD_FAILURE() << c.shown << ": taken";
        } catch (const RecordingError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(c.shown), std::string::npos) << what;
            for (char ch : what) EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) << what;
        }
    }
}

TEST(RecordingFile, MissingOrNotAFileIsRefused) {
    const fs::path dir = test_support::FreshTestFolder("recording");
    EXPECT_THROW(ReadRecordingFile(dir / "none.vrp", kPlayerFiles), RecordingError);
    EXPECT_THROW(ReadRecordingFile(dir, kPlayerFiles), RecordingError);
    fs::remove_all(dir);
}

TEST(RecordingWriter, EveryLineIsInTheFileAsSoonAsItIsWritten) {
    const fs::path dir = test_support::FreshTestFolder("recording");
    const fs::path file = dir / "session.vrp";
    Recording head = Sample();
    head.keys.clear();
    head.end.reset();
    {
        RecordingWriter writer(file, head);
        EXPECT_EQ(ParseRecording(ReadAll(file), kPlayerFiles), head);
        writer.Key(1'000, "a");
        writer.Key(2'000, std::string(1, '\0') + "P");
        // What a killed session leaves: the keys so far, no end.
        Recording sofar = ParseRecording(ReadAll(file), kPlayerFiles);
        EXPECT_EQ(sofar.keys, (std::vector<RecordedKey>{{1'000, "a"}, {2'000, std::string(1, '\0') + "P"}}));
        EXPECT_FALSE(sofar.end);
        writer.End({false, 0, 3'000});
        EXPECT_FALSE(writer.Failure());
    }
    EXPECT_EQ(ParseRecording(ReadAll(file), kPlayerFiles).end, (RecordedEnd{false, 0, 3'000}));
    EXPECT_THROW(RecordingWriter(dir / "no-folder" / "x.vrp", head), RecordingError);
    fs::remove_all(dir);
}

// A recording is always a new file: nothing that is there is replaced, followed or emptied,
// and a refusal leaves nothing behind.
TEST(RecordingWriter, NeverWritesOverOrThroughAnythingThatIsThere) {
    const fs::path dir = test_support::FreshTestFolder("recording");
    Put(dir / "player/system/level01.txt", "arena01.bmp\r\n5\r\n");
    Put(dir / "replays/existing.txt", "the player's notes");
    fs::create_symlink("../player/system/level01.txt", dir / "replays/planted.vrp");
    fs::create_symlink("nowhere/at/all.vrp", dir / "replays/dangling.vrp");
    fs::create_directories(dir / "replays/folder.vrp");
    fs::create_directories(dir / "replays/locked");
    fs::permissions(dir / "replays/locked", fs::perms::owner_read | fs::perms::owner_exec);
    Recording head = Sample();
    head.keys.clear();
    head.end.reset();
    const struct {
        const char* name;
        const char* reason;
    } cases[] = {
        {"existing.txt", "it already exists"},
        {"planted.vrp", "it is a link"},
        {"dangling.vrp", "it is a link"},
        {"folder.vrp", "it is a folder"},
        {"missing-folder/x.vrp", "No such file or directory"},
        {"locked/x.vrp", "write-protected"},
    };
    const auto before = [&] {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(dir))
            files[entry.path().string()] = entry.is_symlink()        ? "-> " + fs::read_symlink(entry).string()
                                           : entry.is_regular_file() ? ReadAll(entry.path())
                                                                     : "folder";
        return files;
    };
    const auto was = before();
    for (const auto& c : cases) {
        try {
            RecordingWriter writer(dir / "replays" / c.name, head);
            ADD_FAILURE() << c.name << ": written";
        } catch (const RecordingError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.name << ": " << e.what();
        }
        EXPECT_EQ(before(), was) << c.name;
    }
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    fs::permissions(dir / "replays/locked", fs::perms::owner_all);
    fs::remove_all(dir);
}

TEST(RecordingWriter, MakesTheFileForItsOwnerAlone) {
    const fs::path dir = test_support::FreshTestFolder("recording");
    const mode_t mask = ::umask(0);
    { RecordingWriter writer(dir / "new.vrp", Sample()); }
    ::umask(mask);
    EXPECT_EQ(fs::status(dir / "new.vrp").permissions(), fs::perms::owner_read | fs::perms::owner_write);
    fs::remove_all(dir);
}

// A file-size limit refuses a write past it as a full disk does (with SIGXFSZ ignored, the
// write fails with EFBIG after taking what fits): the recording is cut back to its last whole
// line at once, told, and written no further, so it replays up to its last key.
class FullDisk : public ::testing::Test {
protected:
    void SetUp() override {
        dir = test_support::FreshTestFolder("recording");
        ::getrlimit(RLIMIT_FSIZE, &saved);
        oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    }
    void TearDown() override {
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
        fs::remove_all(dir);
    }
    void Limit(std::size_t bytes) {
        rlimit limit = saved;
        limit.rlim_cur = bytes;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    fs::path dir;
    rlimit saved{};
    void (*oldHandler)(int) = nullptr;
};

TEST_F(FullDisk, TheRecordingEndsWithItsLastWholeLine) {
    Recording head = Sample();
    head.keys.clear();
    head.end.reset();
    const std::string headText = FormatRecordingHead(head);
    const std::string first = FormatRecordedKey({1'000, "a"});
    const std::string second = FormatRecordedKey({2'000, std::string(1, '\0') + "P"});
    // Room for the head, the first key and half the second.
    Limit(headText.size() + first.size() + second.size() / 2);
    std::vector<std::string> told;
    {
        RecordingWriter writer(dir / "full.vrp", head, [&](const std::string& why) { told.push_back(why); });
        writer.Key(1'000, "a");
        EXPECT_TRUE(told.empty());
        writer.Key(2'000, std::string(1, '\0') + "P");
        ASSERT_EQ(told.size(), 1u);
        EXPECT_NE(told[0].find("too large"), std::string::npos) << told[0];
        EXPECT_EQ(writer.Failure(), std::optional<std::string>(told[0]));
        // Told at once, and cut back at once: a killed session leaves whole lines too.
        EXPECT_EQ(ReadAll(dir / "full.vrp"), headText + first);
        // Nothing more goes in, not even what would fit: the keys would have a gap.
        writer.Key(3'000, "b");
        writer.End({true, 0, 4'000});
        EXPECT_EQ(told.size(), 1u);
    }
    const Recording kept = ParseRecording(ReadAll(dir / "full.vrp"), kPlayerFiles);
    EXPECT_EQ(kept.keys, (std::vector<RecordedKey>{{1'000, "a"}}));
    EXPECT_FALSE(kept.end);
}

TEST_F(FullDisk, ARecordingWhoseHeadDoesNotFitLeavesNoFile) {
    Limit(100);
    EXPECT_THROW(RecordingWriter(dir / "refused.vrp", Sample()), RecordingError);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "refused.vrp")));
}

class ReplayFolders : public ::testing::Test {
protected:
    void SetUp() override {
        data = test_support::FreshTestFolder("replay-folder");
        Put(data / "system/kalo!.pal", std::string(768, '\1'));
        Put(data / "bmp/title.bmp", "BMtitle");
        Put(data / "sprites/go.awd", "sprite");
        Put(data / "sounds/go.wav", "RIFF");
        Put(data / "system/sound.txt", "1\r\n");
        Put(data / "system/level01.txt", "title.bmp\r\n5\r\n");
    }
    void TearDown() override { fs::remove_all(data); }
    fs::path data;
};

TEST_F(ReplayFolders, TheDigestCoversTheShippedFilesOnly) {
    const std::string digest = DataSetDigest(data);
    EXPECT_EQ(digest.size(), 64u);
    // The player's files, a replacement left half-way and empty files do not count.
    Put(data / "system/level01.txt", "title.bmp\r\n99999\r\n");
    Put(data / "system/controls.txt.new", "W");
    Put(data / "bmp/missing.bmp", "");
    Put(data / "replays/a.vrp", "x");
    EXPECT_EQ(DataSetDigest(data), digest);
    // Any byte, name or file of the shipped set does.
    for (const auto& change : {std::pair{"bmp/title.bmp", "BMtitlf"}, {"sounds/go2.wav", "RIFF"}}) {
        const std::string before = fs::exists(data / change.first) ? ReadAll(data / change.first) : "";
        Put(data / change.first, change.second);
        EXPECT_NE(DataSetDigest(data), digest) << change.first;
        if (before.empty())
            fs::remove(data / change.first);
        else
            Put(data / change.first, before);
        EXPECT_EQ(DataSetDigest(data), digest) << change.first;
    }
    fs::rename(data / "sprites/go.awd", data / "sprites/og.awd");
    EXPECT_NE(DataSetDigest(data), digest);
}

// Strays (a README, an editor's backup, a file of a kind the game does not read there) are
// not the data set's: adding one changes nothing, and the digest lists the files it covers.
TEST_F(ReplayFolders, StraysAreNotTheDataSets) {
    const DataSetSummary before = SummarizeDataSet(data);
    std::vector<std::string> paths;
    for (const DataFile& file : before.files) paths.push_back(file.path);
    EXPECT_EQ(paths,
              (std::vector<std::string>{"system/kalo!.pal", "bmp/title.bmp", "sprites/go.awd", "sounds/go.wav"}));
    for (const char* stray : {"sounds/README", "sounds/go.wav~", "bmp/notes.txt", "sprites/go.wav", "system/x.bmp",
                              "readme.txt", "bmp/sub/title.bmp"})
        Put(data / stray, "a stray");
    EXPECT_EQ(SummarizeDataSet(data).digest, before.digest);
    EXPECT_EQ(SummarizeDataSet(data).files, before.files);
    // A file of a kind the game reads counts, in any case of its name.
    Put(data / "bmp/OTHER.BMP", "BMother");
    EXPECT_NE(SummarizeDataSet(data).digest, before.digest);
}

// A refusal names both digests' first characters and, from the recording's list of files,
// what differs.
TEST_F(ReplayFolders, TheRefusalSaysWhatDiffers) {
    Recording r;
    const DataSetSummary recorded = SummarizeDataSet(data);
    r.dataSet = recorded.digest;
    r.dataFiles = recorded.files;
    const struct {
        const char* name;
        std::function<void()> change;
        std::vector<std::string> said;
    } cases[] = {
        {"changed", [&] { Put(data / "sounds/go.wav", "RIFX"); }, {"sounds/go.wav changed"}},
        {"missing", [&] { fs::remove(data / "bmp/title.bmp"); }, {"bmp/title.bmp is missing here"}},
        {"emptied", [&] { Put(data / "sprites/go.awd", ""); }, {"sprites/go.awd is missing here"}},
        {"added", [&] { Put(data / "sounds/new.wav", "RIFF"); }, {"sounds/new.wav was added here"}},
        {"all three",
         [&] {
             Put(data / "system/kalo!.pal", std::string(768, '\2'));
             fs::remove(data / "sounds/go.wav");
             Put(data / "bmp/a.bmp", "BMa");
         },
         {"system/kalo!.pal changed", "bmp/a.bmp was added here", "sounds/go.wav is missing here"}},
    };
    for (const auto& c : cases) {
        const fs::path saved = data.parent_path() / (data.filename().string() + "-saved");
        fs::copy(data, saved, fs::copy_options::recursive);
        c.change();
        const DataSetSummary here = SummarizeDataSet(data);
        const std::string said = DataSetDifference(r, here);
        EXPECT_NE(said.find("another data set (the recording's " + r.dataSet.substr(0, 8) + ", this one's " +
                            here.digest.substr(0, 8) + ")"),
                  std::string::npos)
            << c.name << ": " << said;
        std::size_t at = 0;
        for (const std::string& part : c.said) {
            at = said.find(part, at);
            EXPECT_NE(at, std::string::npos) << c.name << ": " << said;
        }
        fs::remove_all(data);
        fs::rename(saved, data);
    }
    // A recording that lists no files (version 1) names the digests alone.
    r.dataFiles.clear();
    Put(data / "sounds/go.wav", "RIFX");
    const std::string said = DataSetDifference(r, SummarizeDataSet(data));
    EXPECT_EQ(said.find(':'), std::string::npos) << said;
}

TEST_F(ReplayFolders, TakesThePlayersFilesAsTheyAre) {
    const auto files = TakePlayerFiles(kPlayerFiles, data, data);
    EXPECT_EQ(files[0].contents, std::optional<std::string>("1\r\n"));
    EXPECT_FALSE(files[1].contents); // controls.txt is missing
    EXPECT_EQ(files[2].contents, std::optional<std::string>("title.bmp\r\n5\r\n"));
    // With the player's folder apart, one the player does not have yet is the shipped one,
    // which the game copies on its first read.
    const fs::path player = data.parent_path() / (data.filename().string() + "-player");
    Put(player / "system/level01.txt", "title.bmp\r\n77\r\n");
    const auto apart = TakePlayerFiles(kPlayerFiles, player, data);
    EXPECT_EQ(apart[0].contents, std::optional<std::string>("1\r\n"));
    EXPECT_FALSE(apart[1].contents);
    EXPECT_EQ(apart[2].contents, std::optional<std::string>("title.bmp\r\n77\r\n"));
    fs::remove_all(player);
    Put(data / "system/level02.txt", std::string(kMaxRecordedFile + 1, 'x'));
    EXPECT_THROW(TakePlayerFiles(kPlayerFiles, data, data), RecordingError);
}

TEST_F(ReplayFolders, TheScratchFolderHoldsTheRecordedFilesAndKeepsTheRealOnesUntouched) {
    Recording r;
    r.files = Files({std::nullopt, "W\r\n", "title.bmp\r\n7\r\n"});
    fs::path scratch;
    {
        ReplayFolder folder(data, r);
        scratch = folder.Path();
        EXPECT_EQ(ReadAll(scratch / "bmp/title.bmp"), "BMtitle");
        EXPECT_EQ(ReadAll(scratch / "system/kalo!.pal"), std::string(768, '\1'));
        EXPECT_EQ(ReadAll(scratch / "system/controls.txt"), "W\r\n");
        EXPECT_EQ(ReadAll(scratch / "system/level01.txt"), "title.bmp\r\n7\r\n");
        // The recording had no sound switch: the real one is not seen.
        EXPECT_FALSE(fs::exists(scratch / "system/sound.txt"));
        // A best score written in the replay stays in the scratch folder.
        Put(scratch / "system/level01.txt", "title.bmp\r\n8\r\n");
        EXPECT_EQ(ReadAll(data / "system/level01.txt"), "title.bmp\r\n5\r\n");
        const fs::path out = data.parent_path() / (data.filename().string() + "-out");
        Put(out / "system/sound.txt", "stale");
        folder.CopyPlayerFilesTo(out);
        EXPECT_EQ(ReadAll(out / "system/level01.txt"), "title.bmp\r\n8\r\n");
        EXPECT_FALSE(fs::exists(out / "system/sound.txt"));
        fs::remove_all(out);
    }
    EXPECT_FALSE(fs::exists(scratch));
    EXPECT_EQ(ReadAll(data / "bmp/title.bmp"), "BMtitle");
}

TEST(KeyHook, KeysAreToldWithTheirTimeOnceTheIdleReturns) {
    SimBackend backend{SimBackend::Options{}};
    Machine machine(backend);
    std::vector<RecordedKey> seen;
    SetKeyObserver(machine, [&](int64_t micros, const std::string& key) { seen.push_back({micros, key}); });
    backend.KeyAt(1'000, "a");
    backend.KeyAt(1'000, "b");
    // A full queue drops a key: it is never told.
    for (int i = 0; i < 20; ++i) backend.KeyAt(5'000, "c");
    while (machine.NowMicros() < 10'000) machine.Idle();
    ASSERT_EQ(seen.size(), 2u + Keyboard::kCapacity - 2);
    EXPECT_EQ(seen[0], (RecordedKey{1'000, "a"}));
    EXPECT_EQ(seen[1], (RecordedKey{1'000, "b"}));
    EXPECT_EQ(seen.back(), (RecordedKey{5'000, "c"}));
}

// The real window replays through this: the keys go in at their times as they came, the
// recording's time of day and BLASTER are the machine's, and the end stops it.
TEST(ReplayOnABackend, KeysComeAtTheirTimesAndTheEndStopsWithItsStatus) {
    Recording r;
    r.program = "kalo";
    r.startOfDayMicros = 3'600'000'000;
    r.blaster = "A240 D3";
    r.keys = {{20'000, "a"}, {20'000, "b"}, {95'123, "c"}};
    r.end = RecordedEnd{false, 7, 150'000};
    SimBackend inner{SimBackend::Options{}};
    inner.SetEnvironment("BLASTER", "A220 D1");
    ReplayBackend replay(inner, r);
    Machine machine(replay);
    AttachKeySource(machine, replay.Keys());
    EXPECT_EQ(machine.Environment("BLASTER"), std::optional<std::string>("A240 D3"));
    EXPECT_EQ(machine.Ticks(), 3'600'000'000LL * kPitHz / (kCountsPerTick * 1'000'000));
    std::vector<RecordedKey> seen;
    SetKeyObserver(machine, [&](int64_t micros, const std::string& key) { seen.push_back({micros, key}); });
    try {
        for (;;) machine.Idle();
    } catch (const ProcessEnd& end) {
        EXPECT_EQ(end.status, 7);
        EXPECT_EQ(machine.NowMicros(), 150'000);
    }
    EXPECT_EQ(seen, r.keys);
    EXPECT_FALSE(replay.Overran());
    // A program that ran on past its recorded exit has gone astray: it is stopped, and told.
    r.end = RecordedEnd{true, 0, 100'000};
    SimBackend inner2{SimBackend::Options{}};
    ReplayBackend replay2(inner2, r);
    Machine machine2(replay2);
    AttachKeySource(machine2, replay2.Keys());
    EXPECT_THROW(for (;;) machine2.Idle(), ProcessEnd);
    EXPECT_TRUE(replay2.Overran());
    EXPECT_EQ(machine2.NowMicros(), 100'001);
}

// A replay's own end against its recording's end line: the same kind, status and moment,
// or it says what each says.
TEST(ReplayEnd, IsHeldAgainstTheRecordedEnd) {
    const RecordedEnd exit0{true, 0, 47'086'510};
    const struct {
        RecordedEnd recorded, replayed;
        bool stillRunning;
        const char* said; // nothing when they agree
    } cases[] = {
        {exit0, exit0, false, nullptr},
        {{false, 0, 9'000'000}, {false, 0, 9'000'000}, false, nullptr},
        {exit0, {true, 1, 12'000'000}, false, "recorded exit 0 at 47.086510 s, replayed exit 1 at 12.000000 s"},
        {exit0, {true, 0, 47'086'509}, false, "recorded exit 0 at 47.086510 s, replayed exit 0 at 47.086509 s"},
        {exit0, {true, 0, 47'086'511}, true, "replayed still running at 47.086511 s"},
        {{false, 0, 9'000'000},
         {true, 0, 8'000'000},
         false,
         "recorded stop 0 at 9.000000 s, replayed exit 0 at 8.000000 s"},
    };
    for (const auto& c : cases) {
        const std::optional<std::string> said = EndDifference(c.recorded, c.replayed, c.stillRunning);
        if (!c.said) {
            EXPECT_FALSE(said) << *said;
            continue;
        }
        ASSERT_TRUE(said) << c.said;
        EXPECT_NE(said->find("the replay went another way"), std::string::npos) << *said;
        EXPECT_NE(said->find(c.said), std::string::npos) << *said;
    }
}

TEST(ReplayBuild, AnotherBuildIsNamed) {
    const BuildIdentity here{"1.0", std::string(64, 'c')};
    Recording r = Sample();
    r.build = here;
    EXPECT_FALSE(BuildDifference(r, here));
    r.build = BuildIdentity{"1.0", "deadbeef" + std::string(56, '0')};
    ASSERT_TRUE(BuildDifference(r, here));
    EXPECT_NE(BuildDifference(r, here)->find("recorded by build 1.0 deadbeef, this is 1.0 cccccccc"), std::string::npos)
        << *BuildDifference(r, here);
    r.version = 1;
    r.build.reset();
    ASSERT_TRUE(BuildDifference(r, here));
    EXPECT_NE(BuildDifference(r, here)->find("did not name itself"), std::string::npos);
}

// kalo-sim's replay runs to its recording's end, but never longer than --max-seconds may ask.
TEST(ReplayTimeLimit, ReachesTheEndButIsCapped) {
    const struct {
        int64_t endMicros;
        double usual, limit;
    } cases[] = {
        {47'086'510, 3600, 3600},
        {7'200'000'000, 3600, 7201},
        {kMaxRecordedMicros, 3600, kMaxSimSeconds},
        {10'000'000'000'000, 3600, kMaxSimSeconds},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(ReplayTimeLimit(c.endMicros, c.usual), c.limit) << c.endMicros;
}

// kalo --recordings: a line a file, in name order, with what each holds.
TEST(RecordingList, NamesEachRecordingWithItsProgramLengthAndEnd) {
    const fs::path dir = test_support::FreshTestFolder("recording-list");
    EXPECT_NE(ListRecordings(dir / "replays").find("no recordings in"), std::string::npos);
    Recording r = Sample();
    r.end = RecordedEnd{true, 0, 3'723'000'000};
    Put(dir / "replays/b-final.vrp", FormatRecording(r));
    r.program = "kalons";
    r.end = RecordedEnd{false, 0, 65'500'000};
    Put(dir / "replays/a-closed.vrp", FormatRecording(r));
    r.end = RecordedEnd{true, 1, 10'000'000};
    Put(dir / "replays/c-report.vrp", FormatRecording(r));
    r.end.reset();
    Put(dir / "replays/d-killed.vrp", FormatRecording(r));
    Put(dir / "replays/e-\x1b[2J.vrp", "not a recording");
    fs::create_directories(dir / "replays/f-folder");
    std::vector<std::string> lines;
    std::istringstream in(ListRecordings(dir / "replays"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 6u) << ListRecordings(dir / "replays");
    const struct {
        std::vector<std::string> parts;
    } rows[] = {
        {{"NAME", "PROGRAM", "DATE", "LENGTH", "END"}},
        {{"a-closed.vrp", "kalons", "1:05", "stopped"}},
        {{"b-final.vrp", "kalo", "1:02:03", "quit, status 0"}},
        {{"c-report.vrp", "kalons", "0:10", "error report, status 1"}},
        {{"d-killed.vrp", "kalons", "0:09", "no end line"}},
        {{"e-\\x1b[2J.vrp", "cannot be replayed: not a Vornix recording"}},
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::size_t at = 0;
        for (const std::string& part : rows[i].parts) {
            at = lines[i].find(part, at);
            EXPECT_NE(at, std::string::npos) << part << " in " << lines[i];
        }
        for (char ch : lines[i]) EXPECT_NE(ch, '\x1b') << lines[i];
    }
    fs::remove_all(dir);
}

// kalo-sim stops a script between two port accesses (a fade's, say): so does a replay of it.
TEST(ReplayOnABackend, TheEndComesBetweenPortAccessesToo) {
    Recording r;
    r.program = "kalo";
    r.end = RecordedEnd{false, 0, 2'000};
    SimBackend inner{SimBackend::Options{}};
    ReplayBackend replay(inner, r);
    Machine machine(replay);
    machine.Out(VgaDac::kWriteIndex, 0);
    try {
        for (int i = 0; i < 10'000; ++i) machine.Out(VgaDac::kData, 0);
        ADD_FAILURE() << "the replay ran on past its end";
    } catch (const ProcessEnd& end) {
        EXPECT_EQ(end.reason, ProcessEnd::Reason::ScriptDone);
    }
    EXPECT_EQ(machine.NowMicros(), 2'000);
}

} // namespace
} // namespace kalo::platform
