// The computer playing the whole game on the simulated machine: its mark on the round's tag,
// the same match twice, a round it starts by itself, and its keys in the recording.
#include <algorithm>
#include <set>

#include "replay/recording.h"
#include "round_fixture.h"

namespace kalo::testing {
namespace {

using platform::Seat;

class ComputerPlay : public RoundTest {
protected:
    void SetUp() override {
        RoundTest::SetUp();
        WriteCutOut("cpu", 15, 6, 24);
    }

    // The keys a recording holds from the moment given on, by whose they are: the arrows are
    // player 1's, W, S, A and D player 2's.
    static std::pair<int, int> KeysOfEach(const platform::Recording& r, int64_t fromMicros) {
        int one = 0, two = 0;
        for (const auto& key : r.keys) {
            if (key.micros < fromMicros) continue;
            if (key.key.size() == 2 && key.key[0] == '\0') ++one;
            if (key.key == "W" || key.key == "S" || key.key == "A" || key.key == "D") ++two;
        }
        return {one, two};
    }
};

// The mark of the computer sits under the tag of each snake it plays, and of no other.
struct TagCase {
    const char* name;
    std::array<std::optional<Seat>, 3> given;
    const char* file; // system/computer.txt
    bool markOne, markTwo;
};

class TagMarks : public ComputerPlay, public ::testing::WithParamInterface<TagCase> {};

TEST_P(TagMarks, SayWhichSnakesTheComputerPlays) {
    const TagCase& c = GetParam();
    WriteRound(ArenaField(), {kUp, 120, 100}, {kDown, 250, 80});
    Write(data / "system/computer.txt", c.file);
    SimOptions o = Options();
    o.computers = c.given;
    bool sawTags = false;
    Run(ToFirstRound() + "wait 1\n", o, [&](SimSession& s) {
        // From the round screen on (with only the computer in it, it starts the round after a
        // second of the wait).
        for (int64_t t : MidTicks(5.0, 9.6))
            s.Backend().At(t, [&](platform::Machine& m) {
                const std::span<const uint8_t> screen(m.Screen());
                // The labels show: their top rows (all figure) are in their colours.
                auto topRow = [&](int x, int y, uint8_t colour) {
                    for (int dx = 0; dx < 34; ++dx)
                        if (screen[static_cast<std::size_t>(y * 320 + x + dx)] != colour) return false;
                    return true;
                };
                if (!topRow(117, 102, 1) || !topRow(221, 82, 2)) return;
                sawTags = true;
                // Centred under the label's rectangle, in its last six rows.
                EXPECT_EQ(ShowsCutOut(screen, 117 + 9, 100 + 11, "cpu"), c.markOne);
                EXPECT_EQ(ShowsCutOut(screen, 221 + 9, 80 + 11, "cpu"), c.markTwo);
            });
    });
    EXPECT_TRUE(sawTags);
}

INSTANTIATE_TEST_SUITE_P(
    Computer, TagMarks,
    ::testing::Values(TagCase{"TwoPeople", {}, "person\r\n", false, false},
                      TagCase{"PlayerTwoFromTheLevelSelect", {}, "hard\r\n", false, true},
                      TagCase{"PlayerOneGiven", {std::nullopt, Seat::Easy, std::nullopt}, "person\r\n", true, false},
                      TagCase{"BothGiven", {std::nullopt, Seat::Hard, Seat::Normal}, "person\r\n", true, true}),
    [](const ::testing::TestParamInfo<TagCase>& p) { return std::string(p.param.name); });

// Two computers on the shipped level 1, from the title to the middle of the match: the
// computers start each round themselves, and the same start gives the same match, key for
// key, shot for shot.
TEST_F(ComputerPlay, TheSameMatchTwiceIsTheSameKeyForKey) {
    // The shipped level and arena.
    fs::copy_file(KALO_DATA_DIR "/system/level01.txt", data / "system/level01.txt",
                  fs::copy_options::overwrite_existing);
    std::string script = "wait 2\nkey Space\nwait 1\nkey Enter\nwait 2\nkey Enter\n";
    for (int i = 0; i < 30; ++i) script += "wait 2\nshot s" + std::to_string(100 + i) + "\n";
    std::array<std::string, 2> logs, recordings;
    std::array<std::vector<std::vector<uint8_t>>, 2> shots;
    for (int run = 0; run < 2; ++run) {
        SimOptions o = Options();
        o.outDir = out / ("run" + std::to_string(run));
        fs::create_directories(o.outDir);
        o.computers = {std::nullopt, Seat::Hard, Seat::Normal};
        std::ostringstream log;
        o.log = &log;
        SimSession session(o);
        session.StartRecording(root / ("run" + std::to_string(run) + ".vrp"));
        session.LoadScript(script);
        session.Run();
        logs[static_cast<std::size_t>(run)] = log.str();
        recordings[static_cast<std::size_t>(run)] = Read(root / ("run" + std::to_string(run) + ".vrp"));
        for (int i = 0; i < 30; ++i) {
            const std::string bmp = Read(o.outDir / ("s" + std::to_string(100 + i) + ".bmp"));
            shots[static_cast<std::size_t>(run)].emplace_back(bmp.begin(), bmp.end());
        }
    }
    EXPECT_EQ(logs[0], logs[1]);
    EXPECT_EQ(recordings[0], recordings[1]);
    EXPECT_TRUE(shots[0] == shots[1]);
    // Nobody pressed a key after the level select's Enter: the rounds started and were
    // played by the computers' keys alone, player 1's arrows and player 2's letters.
    const platform::Recording r = platform::ParseRecording(recordings[0], kPlayerFiles);
    EXPECT_EQ(r.givenSeats[1], Seat::Hard);
    EXPECT_EQ(r.givenSeats[2], Seat::Normal);
    EXPECT_GE(LogLines(logs[0], "cue go.wav").size(), 1u) << "a round started by the computers";
    const auto [one, two] = KeysOfEach(r, 6'000'000);
    EXPECT_GT(one, 5);
    EXPECT_GT(two, 5);
}

// Against a person: player 2's seat from the level select's file, player 1 steered by the
// script. The computer's keys join the person's in the one queue and in the recording.
TEST_F(ComputerPlay, AgainstAPersonItsKeysAreRecordedBesideThePersons) {
    WriteRound(ArenaField(), {kRight, 100, 100}, {kLeft, 280, 150});
    Write(data / "system/computer.txt", "normal\r\n");
    std::string script = ToFirstRound() + "key Space\nwait 1\n";
    // Player 1 runs a staircase right and down, a key every half second.
    for (int i = 0; i < 10; ++i) script += std::string("key ") + (i % 2 == 0 ? "Down" : "Right") + "\nwait 0.5\n";
    script += "wait 20\n";
    SimOptions o = Options();
    SimSession* seen = nullptr;
    Run(script, o, [&](SimSession& s) {
        seen = &s;
        s.StartRecording(root / "session.vrp");
    });
    ASSERT_NE(seen, nullptr);
    const platform::Recording r = platform::ReadRecordingFile(root / "session.vrp", kPlayerFiles);
    EXPECT_EQ(r.givenSeats[2], std::nullopt) << "the seat came from the file, not the command line";
    ASSERT_EQ(r.files.size(), 8u);
    EXPECT_EQ(r.files[7], (platform::PlayerFile{"system/computer.txt", "normal\r\n"}));
    const auto [one, two] = KeysOfEach(r, kWaitingForStart);
    EXPECT_EQ(one, 10);
    EXPECT_GT(two, 0);
}

// In practice the computer plays alone: it starts each round itself and plays on.
TEST_F(ComputerPlay, AloneInPracticeItStartsItsRounds) {
    WriteRound(ArenaField(), {kUp, 120, 100}, {kDown, 250, 80});
    SimOptions o = Options();
    o.computers = {std::nullopt, Seat::Easy, std::nullopt};
    Result r = Run("wait 2\nkey Space\nwait 1\nkey Down Enter\nwait 2\nkey Enter\nwait 60\n", o);
    EXPECT_GE(LogLines(r.log, "cue go.wav").size(), 1u);
    EXPECT_FALSE(r.ended);
}

} // namespace
} // namespace kalo::testing
