// Recorded sessions replayed by kalo-sim: the same event log, the same shots byte for byte,
// the same files; a replay never touches the player's own files; damaged recordings are
// refused before anything is written or played.
#include <sys/wait.h>

#include <cstdlib>
#include <map>
#include <sstream>

#include "replay/recording.h"
#include "round_fixture.h"

namespace kalo::testing {
namespace {

// Runs the simulator as a separate process, first to record a session and then to replay it, and
// compares what the runs leave behind: exit status, log, error output, pictures and the player's
// files. Record and Play build the command lines and hand them to Sim, which returns the outcome
// as a SimRun. The two runs share the recording and the data folder but write to different output
// folders, so a test must call Record before Play. Scripts come from Timeline or are written out
// as text; a replay's script holds no keys, because those come from the recording.
struct SimRun {
    int status = -1;
    std::string log;
    std::string errors;
};

class Replay : public RoundTest {
protected:
    // Runs the kalo-sim program with the arguments (paths without blanks).
    SimRun Sim(const std::string& args) {
        // Both files are overwritten by the next run. Their text is copied into the returned
        // SimRun, so an earlier result stays valid after later runs.
        const fs::path log = root / "sim.log", errors = root / "sim.err";
        const std::string command =
            std::string(KALO_SIM_PATH) + " " + args + " >" + log.string() + " 2>" + errors.string();
        const int status = std::system(command.c_str());
        // A program that did not exit normally, for instance one ended by a signal, gives -1,
        // which none of the expected statuses 0, 1 and 2 can match.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Read(log), Read(errors)};
    }
    // The extra options go in front of the others; the whole string passes through the shell, so
    // several options may stand in it, separated by blanks.
    SimRun Record(const std::string& script, const fs::path& outDir, const std::string& extra = "") {
        Write(root / "record.kss", script);
        fs::create_directories(outDir);
        return Sim(extra + " --data " + data.string() + " --out " + outDir.string() + " --record " +
                   recording.string() + " " + (root / "record.kss").string());
    }
    // An empty script leaves the script argument out altogether, so the recording alone drives the
    // run. The output folder is created first, also for runs that are then refused.
    SimRun Play(const std::string& script, const fs::path& outDir) {
        fs::create_directories(outDir);
        std::string args = "--data " + data.string() + " --out " + outDir.string() + " --replay " + recording.string();
        if (!script.empty()) {
            Write(root / "replay.kss", script);
            args += " " + (root / "replay.kss").string();
        }
        return Sim(args);
    }
    // A file that does not exist gets no entry, so a missing file and an empty one compare as
    // different.
    std::map<std::string, std::string> PlayerFiles(const fs::path& dir) const {
        std::map<std::string, std::string> files;
        for (std::string_view name : kPlayerFiles)
            if (fs::exists(dir / fs::path(name))) files[std::string(name)] = Read(dir / fs::path(name));
        return files;
    }

    // Record has this file written and Play reads it; the last test also edits or removes it
    // between runs.
    fs::path recording;

    void SetUp() override {
        // The base set-up must come first, because the next line builds on root.
        RoundTest::SetUp();
        recording = root / "session.vrp";
    }
};

// A script from timed lines: each (seconds, line) in time order, with waits between.
std::string Timeline(std::vector<std::pair<double, std::string>> lines) {
    // The sort is stable: lines given for the same moment keep the order in which the caller
    // listed them.
    std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string script;
    double now = 0;
    for (const auto& [at, line] : lines) {
        // Waits are differences: keys at 2 and 3 give "wait 2.000000", the first key, "wait
        // 1.000000", the second. The times used in these tests are whole milliseconds, so the six
        // decimals lose nothing, and a shot falls at the same moment whether or not keys stand
        // between the shots.
        if (at > now) script += "wait " + std::to_string(at - now) + "\n";
        now = std::max(now, at);
        script += line + "\n";
    }
    return script;
}

TEST_F(Replay, SteeringPickupsACrashAndThePauseMenuReplayShotForShot) {
    // All four pickups lie on player 1's way; player 2 is steered into the wall.
    Field field = ArenaField();
    // The four cells hold the values 4 to 7, one each, and the log is later searched for all four
    // cues pu01.wav to pu04.wav.
    field.At(125, 100) = 5;
    field.At(140, 100) = 4;
    field.At(155, 100) = 7;
    field.At(148, 100) = 6;
    WriteRound(field, {kRight, 100, 100}, {kRight, 100, 150});
    std::vector<std::pair<double, std::string>> keys = {{2, "key Space"},
                                                        {3, "key Enter"},
                                                        {5, "key Enter Space"},
                                                        {9, "key Space"},
                                                        // The pause menu: down to leave, up again, Enter continues.
                                                        {11, "key Esc"},
                                                        {12, "key Down"},
                                                        {12.5, "key Up"},
                                                        {13, "key Enter"},
                                                        {15.5, "key Down"},
                                                        {16.8, "key Right"},
                                                        {17, "key S"}};
    std::vector<std::pair<double, std::string>> shots;
    // The shots run from 8.6 s to 8.6 + 99 * 0.137 = 22.163 s, so they cover the pause menu from
    // 11 to 13 s and go on after the last key at 17 s.
    for (int i = 0; i < 100; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "s%03d", i);
        shots.push_back({8.6 + i * 0.137, std::string("shot ") + name});
    }
    std::vector<std::pair<double, std::string>> both = keys;
    both.insert(both.end(), shots.begin(), shots.end());
    const SimRun recorded = Record(Timeline(both), out / "recorded");
    ASSERT_EQ(recorded.status, 0) << recorded.errors;
    const std::vector<std::string> cues = CueNames(recorded.log);
    // Proves that the pickups, the menu and the crash really happened. Without this, a session in
    // which nothing happened could replay identically and pass.
    for (const char* cue : {"pu01.wav", "pu02.wav", "pu03.wav", "pu04.wav", "escback.wav", "dead.wav"})
        EXPECT_NE(std::find(cues.begin(), cues.end(), cue), cues.end()) << cue << " is not in the session:\n"
                                                                        << recorded.log;

    // Only the shots are scripted here. The keys must come from the recording, and a script with
    // key lines would be refused.
    const SimRun replayed = Play(Timeline(shots), out / "replayed");
    ASSERT_EQ(replayed.status, 0) << replayed.errors;
    EXPECT_EQ(replayed.log, recorded.log);
    EXPECT_EQ(replayed.errors, "");
    for (const auto& [at, line] : shots) {
        // Drops the five characters of "shot ", so "shot s007" gives s007 and the files s007.bmp
        // and s007.png.
        const std::string name = line.substr(5);
        for (const char* kind : {".bmp", ".png"}) {
            const std::string a = Read(out / "recorded" / (name + kind)), b = Read(out / "replayed" / (name + kind));
            // Two empty reads would compare as equal, so the recorded picture must have content
            // before the comparison means anything.
            ASSERT_FALSE(a.empty()) << name;
            // Comparing inside EXPECT_TRUE keeps a mismatch from printing the bytes of both
            // pictures.
            EXPECT_TRUE(a == b) << name << kind << " differs";
        }
    }
    EXPECT_EQ(PlayerFiles(out / "replayed" / "player"), PlayerFiles(data));
}

// The computer playing both snakes (from kalo-sim's command line): the recording keeps the
// seats and every key the computer pressed; replayed, without the computer, the session is
// the same shot for shot, the CPU marks under the tags included.
TEST_F(Replay, AMatchTheComputerPlayedReplaysShotForShotWithoutIt) {
    std::vector<std::pair<double, std::string>> shots;
    for (int i = 0; i < 60; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "c%03d", i);
        shots.push_back({5.5 + i * 0.41, std::string("shot ") + name});
    }
    std::vector<std::pair<double, std::string>> all = shots;
    // The last shot falls at 5.5 + 59 * 0.41 = 29.69 s; the "wait 0" at 30 s makes Timeline add a
    // wait that carries the recording a little beyond it.
    all.insert(all.end(), {{2, "key Space"}, {3, "key Enter"}, {5, "key Enter"}, {30, "wait 0"}});
    const SimRun recorded = Record(Timeline(all), out / "recorded", "--computer 1=hard --computer 2=easy");
    ASSERT_EQ(recorded.status, 0) << recorded.errors;
    const platform::Recording r = platform::ReadRecordingFile(recording, kPlayerFiles);
    EXPECT_EQ(r.givenSeats[1], platform::Seat::Hard);
    EXPECT_EQ(r.givenSeats[2], platform::Seat::Easy);
    // The script itself presses only three keys, Space and Enter twice, so a count above ten
    // cannot come from the script alone.
    EXPECT_GT(r.keys.size(), 10u) << "the computer's keys are in the recording";
    EXPECT_NE(std::find(CueNames(recorded.log).begin(), CueNames(recorded.log).end(), "go.wav"),
              CueNames(recorded.log).end());

    const SimRun replayed = Play(Timeline(shots), out / "replayed");
    ASSERT_EQ(replayed.status, 0) << replayed.errors;
    EXPECT_EQ(replayed.log, recorded.log);
    for (const auto& [at, line] : shots) {
        const std::string name = line.substr(5);
        const std::string a = Read(out / "recorded" / (name + ".bmp")), b = Read(out / "replayed" / (name + ".bmp"));
        ASSERT_FALSE(a.empty()) << name;
        EXPECT_TRUE(a == b) << name << " differs";
    }
    // The computer's seats come from the recording: the command line may not give others.
    const SimRun refused = Sim("--data " + data.string() + " --out " + (out / "x").string() + " --replay " +
                               recording.string() + " --computer 2=hard");
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.errors.find("usage"), std::string::npos);
}

// A whole match to six wins on level 1 (a new best score), back to the title and the quit.
std::string WholeMatch() {
    std::string s = "wait 2\nkey Space\nwait 1\nkey Enter\nwait 2\nkey Enter\n";
    // Space comes every half second for 36 s (72 * 0.5) and is not timed to particular rounds. A
    // change that makes a match last longer may need more presses here.
    for (int i = 0; i < 72; ++i) s += "wait 0.5\nkey Space\n";
    return s +
           "wait 1\nkey Esc\nwait 2\nkey Down Down Down Down\nwait 0.5\nkey Enter\nwait 1\nkey Down\nwait 0.5\n"
           "key Enter\nwait 5\n";
}

// The parameter is true for the run with --nosound; Replay supplies the fixture and its helpers.
class WholeMatchReplay : public Replay, public ::testing::WithParamInterface<bool> {};

TEST_P(WholeMatchReplay, EndsAsRecordedAndWritesTheBestScoreOnlyIntoItsOwnFolder) {
    const bool noSound = GetParam();
    // Player 2 runs into the wall at once, every round.
    WriteLevel(1, "arena01.bmp", {kRight, 100, 110}, {kDown, 277, 170});
    const SimRun recorded = Record(WholeMatch(), out / "recorded", noSound ? "--nosound" : "");
    ASSERT_EQ(recorded.status, 0) << recorded.errors;
    // Exactly one write is expected in the whole session, that of the new best score.
    ASSERT_EQ(LogLines(recorded.log, "write").size(), 1u) << recorded.log;
    ASSERT_EQ(LogLines(recorded.log, "end"), std::vector<std::string>{"end 0"});
    // The recording names the program it was made with, and --nosound decides which of the two
    // names that is.
    EXPECT_EQ(platform::ReadRecordingFile(recording, kPlayerFiles).program, noSound ? "kalons" : "kalo");
    EXPECT_EQ(platform::ReadRecordingFile(recording, kPlayerFiles).end->byProgram, true);

    // The player's files as the match left them, and again as they were before it.
    const auto afterMatch = PlayerFiles(data);
    // The match changed the data folder, so the level is written again to let the replay start
    // from what the recording started from.
    WriteLevel(1, "arena01.bmp", {kRight, 100, 110}, {kDown, 277, 170});
    const auto before = PlayerFiles(data);
    // If both states were equal, the two comparisons at the end could not tell a write into the
    // replay's folder from one into the player's.
    ASSERT_NE(before, afterMatch);
    const SimRun replayed = Play("", out / "replayed");
    EXPECT_EQ(replayed.status, 0) << replayed.errors;
    EXPECT_EQ(replayed.log, recorded.log);
    EXPECT_EQ(PlayerFiles(out / "replayed" / "player"), afterMatch);
    EXPECT_EQ(PlayerFiles(data), before);
}

// The names become the test suffixes: false runs as kalo, true as kalons.
INSTANTIATE_TEST_SUITE_P(Programs, WholeMatchReplay, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "kalons" : "kalo"; });

TEST_F(Replay, ASessionEndingInTheErrorReportReplaysToTheSameReport) {
    // Seven items: the match cannot start.
    Write(data / "system/level01.txt", "arena01.bmp\r\n0\r\n4\r\n100\r\n110\r\n2\r\n277\r\n");
    // The script goes on after the session's end: "text report" leaves the report in report.txt in
    // the output folder, where it is read below.
    const SimRun recorded = Record(ToFirstRound() + "until-end\ntext report\n", out / "recorded");
    ASSERT_EQ(recorded.status, 1);
    ASSERT_EQ(LogLines(recorded.log, "error"), std::vector<std::string>{"error 62"});
    const SimRun replayed = Play("until-end\ntext report\n", out / "replayed");
    EXPECT_EQ(replayed.status, 1);
    EXPECT_EQ(replayed.log, recorded.log);
    // The same report, but for the folder the file was looked for in: the replay's own
    // scratch folder, not the one the session was recorded in.
    const auto report = [](const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream rows(text);
        std::string row;
        bool goesOn = false;
        while (std::getline(rows, row)) {
            // A row of exactly 80 characters is taken to continue in the next one: a line of 100
            // characters arrives as 80 and 20 and is joined again. goesOn starts as false, so
            // back() is not called while lines is empty.
            if (goesOn) {
                lines.back() += row;
            } else {
                lines.push_back(row);
            }
            goesOn = row.size() == 80;
        }
        // This needs the joined lines, since a long folder name may be split over rows. Empty
        // lines at the end are dropped as well, so their number does not count in the comparison.
        for (std::string& line : lines)
            if (line.starts_with("In the folder: ") && line.ends_with("/system")) line = "In the folder: .../system";
        while (!lines.empty() && lines.back().empty()) lines.pop_back();
        return lines;
    };
    const std::vector<std::string> shown = report(Read(out / "replayed/report.txt"));
    EXPECT_EQ(shown, report(Read(out / "recorded/report.txt")));
    // Must stop the test here if it fails, because the next check reads up to begin() + 6.
    ASSERT_GE(shown.size(), 6u);
    // The fixed text catches a report that is wrong in the same way in both runs.
    EXPECT_EQ(std::vector<std::string>(shown.begin(), shown.begin() + 6),
              (std::vector<std::string>{"Error # 62 has occured.", "GAME OVER", "", "Damaged file: level01.txt",
                                        "In the folder: .../system", "Reinstall the game to replace the file."}));
}

TEST_F(Replay, ABadRecordingOrScriptIsRefusedBeforeAnythingIsWrittenOrPlayed) {
    ASSERT_EQ(Record("wait 2\nkey Space\nwait 1\nkey Enter\nwait 2\nkey Enter\nwait 1\n", out / "recorded").status, 0);
    // The untouched text, from which each case starts and which edited changes only in a copy.
    const std::string good = Read(recording);
    auto edited = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        const auto at = text.find(from);
        // When the text to replace is not found, the result is a note naming it, not the unchanged
        // recording, which would replay normally.
        return at == std::string::npos ? std::string("(no '" + from + "')") : text.replace(at, from.size(), to);
    };
    // The last Enter comes after 2 + 1 + 2 = 5 s, recorded as 5000000 microseconds, and the final
    // wait ends the session at 6000000. Moving this key to 100 puts it before the Space at 2 s;
    // moving the end to 4000000 leaves it past the end. A change to the script above changes these
    // numbers.
    const std::string lastKey = "key 5000000 0d";
    const struct {
        const char* name;
        // Runs after the good recording is back in place and spoils one thing for this case; the
        // script cases leave it empty.
        std::function<void()> prepare;
        std::string script;
        // A part of the expected message, searched for in the error output.
        const char* reason;
    } cases[] = {
        {"another data set", [&] { Write(data / "bmp/arena01.bmp", "BM"); }, "", "another data set"},
        {"bad magic", [&] { Write(recording, edited("vornix-replay", "vornix-record")); }, "",
         "not a Vornix recording"},
        {"bad version", [&] { Write(recording, edited("vornix-replay 3", "vornix-replay 9")); }, "", "version 9"},
        {"keys out of order", [&] { Write(recording, edited(lastKey, "key 100 0d")); }, "", "keys out of order"},
        {"a time past the end", [&] { Write(recording, edited("end stop 0 6000000", "end stop 0 4000000")); }, "",
         "past the end"},
        {"a line too long", [&] { Write(recording, edited(lastKey, lastKey + std::string(400, '0'))); }, "",
         "too long"},
        {"a missing recording", [&] { fs::remove(recording); }, "", "no such file"},
        {"a key line in the script", [] {}, "wait 1\nkey Enter\n", "line 2: a replay takes its keys"},
        {"a type line in the script", [] {}, "type abc\n", "line 1: a replay takes its keys"},
    };
    // The first case overwrites this bitmap, so it is kept here and written back after each case;
    // otherwise the later cases would run on changed data.
    const std::string bitmap = Read(data / "bmp/arena01.bmp");
    for (const auto& c : cases) {
        Write(recording, good);
        c.prepare();
        const fs::path o = out / "refused";
        // Play creates the folder anew, so the check that it is empty speaks of this run alone.
        fs::remove_all(o);
        const SimRun run = Play(c.script, o);
        EXPECT_EQ(run.status, 2) << c.name;
        // An empty log shows that nothing was played.
        EXPECT_EQ(run.log, "") << c.name;
        EXPECT_NE(run.errors.find(c.reason), std::string::npos) << c.name << ": " << run.errors;
        // One line break means that the refusal is a single line, with no further messages after
        // it.
        EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << c.name << ": " << run.errors;
        EXPECT_TRUE(fs::is_empty(o)) << c.name;
        Write(data / "bmp/arena01.bmp", bitmap);
    }
}

} // namespace
} // namespace kalo::testing
