// Recordings: the format as written and read, what the reader refuses, the writer's lines
// as they come, the data set's digest, the replay's scratch folder and the key hook.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/sha256.h"
#include "platform/machine.h"
#include "platform/process_end.h"
#include "platform/recording.h"
#include "platform/replay_backend.h"
#include "platform/replay_folder.h"
#include "platform/sim/sim_backend.h"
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

Recording Sample() {
    Recording r;
    r.program = "kalo";
    r.startOfDayMicros = 43'200'000'000;
    r.dataSet = std::string(64, 'a');
    r.blaster = "A220 I5 D1";
    r.givenSeats[2] = platform::Seat::Hard;
    r.files[0] = "1\r\n";
    r.files[1] = std::string(130, 'x'); // three lines of bytes
    r.files[2] = ""; // empty, not missing
    r.files[3] = std::nullopt;
    for (std::size_t i = 4; i < r.files.size(); ++i) r.files[i] = "arena.bmp\r\n0\r\n";
    r.keys = {{2'000'000, "\r"}, {2'000'000, " "}, {9'000'000, std::string(1, '\0') + "H"}};
    r.end = RecordedEnd{true, 0, 47'086'510};
    return r;
}

TEST(RecordingFormat, WritesTheDocumentedLines) {
    Recording r = Sample();
    r.files = {std::string("1\r\n"), std::nullopt, std::nullopt, std::nullopt,
               std::nullopt,         std::nullopt, std::nullopt, std::string("hard\r\n")};
    r.blaster = std::nullopt;
    r.givenSeats = {std::nullopt, platform::Seat::Easy, std::nullopt};
    const std::string expected =
        "vornix-replay 2\n"
        "program kalo\n"
        "start 43200000000\n"
        "data-set " +
        std::string(64, 'a') +
        "\n"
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
    EXPECT_EQ(ParseRecording(expected), r);
}

TEST(RecordingFormat, ReadsBackWhatItWrites) {
    Recording r = Sample();
    EXPECT_EQ(ParseRecording(FormatRecording(r)), r);
    r.end = RecordedEnd{false, 3, 9'000'000};
    EXPECT_EQ(ParseRecording(FormatRecording(r)), r);
    // A session that was killed has no end line; it reads as far as it got.
    r.end.reset();
    EXPECT_EQ(ParseRecording(FormatRecording(r)), r);
    r.keys.clear();
    EXPECT_EQ(ParseRecording(FormatRecording(r)), r);
    // Both snakes given to the computer, and neither.
    r.givenSeats = {std::nullopt, platform::Seat::Normal, platform::Seat::Easy};
    EXPECT_EQ(ParseRecording(FormatRecording(r)), r);
    r.givenSeats = {};
    EXPECT_EQ(ParseRecording(FormatRecording(r)), r);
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
        {"bad magic", Edited("vornix-replay 2", "vornix-replai 2"), "not a Vornix recording"},
        {"earlier version", Edited("vornix-replay 2", "vornix-replay 1"), "version 1 is not read"},
        {"later version", Edited("vornix-replay 2", "vornix-replay 3"), "version 3 is not read"},
        {"no computer line", Edited("computer - hard\n", ""), "expected a \"computer\" line"},
        {"one seat named", Edited("computer - hard", "computer hard"), "names two seats"},
        {"a person given", Edited("computer - hard", "computer person hard"), "-, easy, normal or hard"},
        {"unknown strength", Edited("computer - hard", "computer - mega"), "-, easy, normal or hard"},
        {"keys out of order", Edited("key 9000000", "key 1999999"), "line 26: keys out of order"},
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
        {"carriage returns", Edited("program kalo\n", "program kalo\r\n"), "unknown program"},
    };
    for (const auto& c : cases) {
        try {
            ParseRecording(c.text);
            ADD_FAILURE() << c.name << ": taken";
        } catch (const RecordingError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.name << ": " << e.what();
        }
    }
}

TEST(RecordingFile, MissingOrNotAFileIsRefused) {
    const fs::path dir = test_support::FreshTestFolder("recording");
    EXPECT_THROW(ReadRecordingFile(dir / "none.vrp"), RecordingError);
    EXPECT_THROW(ReadRecordingFile(dir), RecordingError);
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
        EXPECT_EQ(ParseRecording(ReadAll(file)), head);
        writer.Key(1'000, "a");
        writer.Key(2'000, std::string(1, '\0') + "P");
        // What a killed session leaves: the keys so far, no end.
        Recording sofar = ParseRecording(ReadAll(file));
        EXPECT_EQ(sofar.keys, (std::vector<RecordedKey>{{1'000, "a"}, {2'000, std::string(1, '\0') + "P"}}));
        EXPECT_FALSE(sofar.end);
        writer.End({false, 0, 3'000});
        EXPECT_FALSE(writer.Failure());
    }
    EXPECT_EQ(ParseRecording(ReadAll(file)).end, (RecordedEnd{false, 0, 3'000}));
    EXPECT_THROW(RecordingWriter(dir / "no-folder" / "x.vrp", head), RecordingError);
    fs::remove_all(dir);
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

TEST_F(ReplayFolders, TakesThePlayersFilesAsTheyAre) {
    const auto files = TakePlayerFiles(data, data);
    EXPECT_EQ(files[0], std::optional<std::string>("1\r\n"));
    EXPECT_FALSE(files[1]); // controls.txt is missing
    EXPECT_EQ(files[2], std::optional<std::string>("title.bmp\r\n5\r\n"));
    // With the player's folder apart, one the player does not have yet is the shipped one,
    // which the game copies on its first read.
    const fs::path player = data.parent_path() / (data.filename().string() + "-player");
    Put(player / "system/level01.txt", "title.bmp\r\n77\r\n");
    const auto apart = TakePlayerFiles(player, data);
    EXPECT_EQ(apart[0], std::optional<std::string>("1\r\n"));
    EXPECT_FALSE(apart[1]);
    EXPECT_EQ(apart[2], std::optional<std::string>("title.bmp\r\n77\r\n"));
    fs::remove_all(player);
    Put(data / "system/level02.txt", std::string(kMaxRecordedFile + 1, 'x'));
    EXPECT_THROW(TakePlayerFiles(data, data), RecordingError);
}

TEST_F(ReplayFolders, TheScratchFolderHoldsTheRecordedFilesAndKeepsTheRealOnesUntouched) {
    Recording r;
    r.files[1] = "W\r\n";
    r.files[2] = "title.bmp\r\n7\r\n";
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
    machine.SetKeyObserver([&](int64_t micros, const std::string& key) { seen.push_back({micros, key}); });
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
    EXPECT_EQ(machine.Environment("BLASTER"), std::optional<std::string>("A240 D3"));
    EXPECT_EQ(machine.Ticks(), 3'600'000'000LL * kPitHz / (kCountsPerTick * 1'000'000));
    std::vector<RecordedKey> seen;
    machine.SetKeyObserver([&](int64_t micros, const std::string& key) { seen.push_back({micros, key}); });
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
    EXPECT_THROW(for (;;) machine2.Idle(), ProcessEnd);
    EXPECT_TRUE(replay2.Overran());
    EXPECT_EQ(machine2.NowMicros(), 100'001);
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
