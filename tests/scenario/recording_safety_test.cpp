// Recordings whatever happens around them: kalo-sim's --record never writes over or through
// anything, a full disk leaves a recording that replays up to its last key, a replay that
// ends otherwise than its recording says how, one of another build says so, a shot while a
// key waits is taken at its time, a stray file in the data set changes nothing, and a signal
// ends a replay with its scratch folder removed.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

#include "replay/recording.h"
#include "sim_fixture.h"

namespace kalo::testing {
namespace {

struct SimRun {
    int status = -1;
    std::string log;
    std::string errors;
};

// How kalo-sim is started: its arguments, and what the test puts around it.
struct Launch {
    std::vector<std::string> args;
    std::optional<rlim_t> fileSizeLimit{}; // RLIMIT_FSIZE, with SIGXFSZ ignored: EFBIG past it
    std::vector<std::string> environment{}; // NAME=VALUE, over the test's own
};

class RecordingSafety : public SimTest {
protected:
    // Starts kalo-sim; its standard output goes into a pipe (so a file-size limit bites only
    // the files it writes itself), its standard error into a file.
    pid_t Start(const Launch& launch, int& output) {
        int pipeEnds[2];
        if (::pipe(pipeEnds) != 0) return -1;
        const std::string errors = (root / "sim.err").string();
        std::vector<std::string> args{KALO_SIM_PATH};
        args.insert(args.end(), launch.args.begin(), launch.args.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env = launch.environment;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(pipeEnds[1], 1);
            ::close(pipeEnds[0]);
            ::close(pipeEnds[1]);
            const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(err, 2);
            for (std::string& setting : env) ::putenv(setting.data());
            if (launch.fileSizeLimit) {
                ::signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{*launch.fileSizeLimit, *launch.fileSizeLimit};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(pipeEnds[1]);
        output = pipeEnds[0];
        return pid;
    }
    SimRun Finish(pid_t pid, int output) {
        SimRun run;
        char buffer[4096];
        for (ssize_t n; (n = ::read(output, buffer, sizeof buffer)) > 0;) run.log.append(buffer, std::size_t(n));
        ::close(output);
        int status = 0;
        ::waitpid(pid, &status, 0);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.errors = Read(root / "sim.err");
        return run;
    }
    SimRun Sim(const Launch& launch) {
        int output = -1;
        const pid_t pid = Start(launch, output);
        return Finish(pid, output);
    }
    SimRun Record(const std::string& script, const fs::path& file) {
        Write(root / "record.kss", script);
        return Sim({{"--data", data.string(), "--out", out.string(), "--record", file.string(),
                     (root / "record.kss").string()}});
    }
    Launch Replaying(const fs::path& file, const std::string& script = "") {
        Launch launch{{"--data", data.string(), "--out", out.string(), "--replay", file.string()}};
        if (!script.empty()) {
            Write(root / "replay.kss", script);
            launch.args.push_back((root / "replay.kss").string());
        }
        return launch;
    }
    static int Lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }
    // The event log's lines up to a machine time.
    static std::string LogUntil(const std::string& log, int64_t micros) {
        std::string kept;
        std::istringstream in(log);
        for (std::string line; std::getline(in, line);)
            if (std::llround(std::stod(line.substr(0, line.find(' '))) * 1e6) <= micros) kept += line + "\n";
        return kept;
    }
};

// From the title menu, the quit: the program ends itself.
const std::string kToTheQuit =
    "wait 2\nkey Space\nwait 2\nkey Down Down Down Down\nwait 0.5\nkey Enter\nwait 1\nkey Down\nwait 0.5\n"
    "key Enter\nwait 5\n";

// Down and Up in turn on the title menu: a click each, so every key shows in the log.
std::string Clicks(int count) {
    std::string script = "wait 2\nkey Space\nwait 2\n";
    for (int i = 0; i < count; ++i) script += i % 2 == 0 ? "wait 0.05\nkey Down\n" : "wait 0.05\nkey Up\n";
    return script + "wait 1\n";
}

TEST_F(RecordingSafety, RecordNeverWritesOverOrThroughAnything) {
    Write(root / "notes.txt", "the player's notes");
    fs::create_symlink(data / "system/level01.txt", root / "planted.vrp");
    fs::create_symlink(root / "nowhere/x.vrp", root / "dangling.vrp");
    fs::create_directories(root / "folder.vrp");
    fs::create_directories(root / "locked");
    fs::permissions(root / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    const std::string level = Read(data / "system/level01.txt");
    const struct {
        const char* target;
        const char* reason;
    } cases[] = {
        {"notes.txt", "it already exists"},
        {"planted.vrp", "it is a link"},
        {"dangling.vrp", "it is a link"},
        {"folder.vrp", "it is a folder"},
        {"locked/x.vrp", "its folder is write-protected"},
    };
    for (const auto& c : cases) {
        const SimRun run = Record("wait 1\n", root / c.target);
        EXPECT_EQ(run.status, 2) << c.target;
        EXPECT_EQ(run.log, "") << c.target << ": the game ran";
        EXPECT_NE(run.errors.find("cannot record into " + (root / c.target).string() + ": " + c.reason),
                  std::string::npos)
            << run.errors;
        EXPECT_EQ(Lines(run.errors), 1) << run.errors;
    }
    EXPECT_EQ(Read(root / "notes.txt"), "the player's notes");
    EXPECT_EQ(Read(data / "system/level01.txt"), level);
    EXPECT_FALSE(fs::exists(root / "nowhere"));
    EXPECT_TRUE(fs::is_empty(root / "folder.vrp"));
    EXPECT_TRUE(fs::is_empty(root / "locked"));
    fs::permissions(root / "locked", fs::perms::owner_all);
    // And a second recording under the name of the first keeps the first.
    ASSERT_EQ(Record("wait 1\n", root / "final.vrp").status, 0);
    const std::string first = Read(root / "final.vrp");
    EXPECT_EQ(Record("wait 2\n", root / "final.vrp").status, 2);
    EXPECT_EQ(Read(root / "final.vrp"), first);
    EXPECT_EQ(fs::status(root / "final.vrp").permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// A disk that fills up during the session: the recording ends with its last whole line at
// once, the session goes on, and the recording replays up to its last key.
class FullDisk : public RecordingSafety, public ::testing::WithParamInterface<bool> {};

TEST_P(FullDisk, TheRecordingReplaysUpToItsLastWholeKey) {
    const bool tmpfs = GetParam();
    const std::string script = Clicks(400);
    ASSERT_EQ(Record(script, root / "whole.vrp").status, 0);
    const std::string whole = Read(root / "whole.vrp");
    const platform::Recording wholeRecording = platform::ParseRecording(whole, kPlayerFiles);
    const std::string head = platform::FormatRecordingHead(wholeRecording);
    const SimRun session = Sim(Replaying(root / "whole.vrp"));
    ASSERT_EQ(session.status, 0) << session.errors;

    const fs::path cut = root / "cut.vrp";
    SimRun recorded;
    Write(root / "record.kss", script);
    if (tmpfs) {
        // A tmpfs of its own in a mount namespace of its own: gone when the run ends.
        constexpr std::size_t kPage = 4096;
        const std::size_t size = (head.size() + kPage - 1) / kPage * kPage;
        ASSERT_LT(size + 200, whole.size()) << "the session's keys do not fill the disk";
        const fs::path disk = root / "disk";
        fs::create_directories(disk);
        const std::string mount = "mount -t tmpfs -o size=" + std::to_string(size) + " vornix-test " + disk.string();
        if (std::system(("unshare -m sh -c '" + mount + "' 2>/dev/null").c_str()) != 0)
            GTEST_SKIP() << "no tmpfs can be mounted here (unshare -m and mount need the right to)";
        const std::string command = "unshare -m sh -c '" + mount + " && " + KALO_SIM_PATH + " --data " + data.string() +
                                    " --out " + out.string() + " --record " + (disk / "cut.vrp").string() + " " +
                                    (root / "record.kss").string() + " >" + (root / "cut.log").string() + " 2>" +
                                    (root / "cut.err").string() + "; s=$?; cp " + (disk / "cut.vrp").string() + " " +
                                    cut.string() + "; exit $s'";
        const int status = std::system(command.c_str());
        recorded = {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Read(root / "cut.log"), Read(root / "cut.err")};
        EXPECT_NE(recorded.errors.find("No space left on device"), std::string::npos) << recorded.errors;
    } else {
        recorded = Sim(
            {{"--data", data.string(), "--out", out.string(), "--record", cut.string(), (root / "record.kss").string()},
             head.size() + (whole.size() - head.size()) / 2});
        EXPECT_NE(recorded.errors.find("File too large"), std::string::npos) << recorded.errors;
    }
    // The session runs on to its end, told once that its recording stopped short.
    EXPECT_EQ(recorded.status, 0);
    EXPECT_EQ(recorded.log, session.log);
    EXPECT_NE(
        recorded.errors.find("the recording " + (tmpfs ? (root / "disk/cut.vrp") : cut).string() + " stopped short"),
        std::string::npos)
        << recorded.errors;
    EXPECT_EQ(Lines(recorded.errors), 1) << recorded.errors;

    const std::string text = Read(cut);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    const platform::Recording kept = platform::ParseRecording(text, kPlayerFiles);
    EXPECT_FALSE(kept.end);
    ASSERT_FALSE(kept.keys.empty());
    ASSERT_LT(kept.keys.size(), wholeRecording.keys.size());
    EXPECT_TRUE(std::equal(kept.keys.begin(), kept.keys.end(), wholeRecording.keys.begin()));

    // Up to its last key (and the click it gave) the replay is the session.
    const int64_t until = kept.keys.back().micros + 20'000;
    const SimRun replayed = Sim(Replaying(cut, "wait " + std::to_string(static_cast<double>(until) / 1e6) + "\n"));
    EXPECT_EQ(replayed.status, 0) << replayed.errors;
    EXPECT_EQ(replayed.log, LogUntil(session.log, until));
    EXPECT_GT(Lines(replayed.log), static_cast<int>(kept.keys.size())) << "the replay did not click";
}

INSTANTIATE_TEST_SUITE_P(Disks, FullDisk, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "FullTmpfs" : "FileSizeLimit"; });

// A replay holds its own end against the recording's end line: another status, another
// moment, or an end of another kind is told, and the replay ends with status 4.
TEST_F(RecordingSafety, AReplayThatEndsOtherwiseSaysHow) {
    const fs::path file = root / "quit.vrp";
    ASSERT_EQ(Record(kToTheQuit, file).status, 0);
    const std::string good = Read(file);
    const platform::Recording recording = platform::ParseRecording(good, kPlayerFiles);
    ASSERT_TRUE(recording.end && recording.end->byProgram);
    const int64_t end = recording.end->micros;
    const std::string endLine = platform::FormatRecordedEnd(*recording.end);
    auto stamp = [](int64_t micros) { return platform::LogTime(micros) + " s"; };
    const struct {
        const char* name;
        std::string endLine; // empty: none
        int status;
        std::string said; // empty: nothing
    } cases[] = {
        {"as recorded", endLine, 0, ""},
        {"no end line", "", 0, ""},
        {"another status", "end exit 1 " + std::to_string(end) + "\n", 4,
         "recorded exit 1 at " + stamp(end) + ", replayed exit 0 at " + stamp(end)},
        {"earlier", "end exit 0 " + std::to_string(end - 50'000) + "\n", 4,
         "recorded exit 0 at " + stamp(end - 50'000) + ", replayed still running at " + stamp(end - 49'999)},
        {"later", "end exit 0 " + std::to_string(end + 2'000'000) + "\n", 4,
         "recorded exit 0 at " + stamp(end + 2'000'000) + ", replayed exit 0 at " + stamp(end)},
        {"a stop", "end stop 0 " + std::to_string(end + 2'000'000) + "\n", 4,
         "recorded stop 0 at " + stamp(end + 2'000'000) + ", replayed exit 0 at " + stamp(end)},
    };
    for (const auto& c : cases) {
        std::string text = good;
        text.replace(text.find(endLine), endLine.size(), c.endLine);
        Write(file, text);
        const SimRun run = Sim(Replaying(file));
        EXPECT_EQ(run.status, c.status) << c.name << ": " << run.errors;
        if (c.said.empty()) {
            EXPECT_EQ(run.errors, "") << c.name;
        } else {
            EXPECT_NE(run.errors.find(file.string() + ": the replay went another way: " + c.said), std::string::npos)
                << c.name << ": " << run.errors;
            EXPECT_EQ(Lines(run.errors), 1) << c.name << ": " << run.errors;
        }
    }
}

// A recording of another build plays, after one line that says so; the game it plays is
// the recording's, as this build plays it.
TEST_F(RecordingSafety, AReplayOfAnotherBuildSaysSoAndPlays) {
    const fs::path file = root / "quit.vrp";
    const SimRun session = Record(kToTheQuit, file);
    ASSERT_EQ(session.status, 0);
    std::string text = Read(file);
    const std::size_t at = text.find("build ") + 6;
    const std::string ours = text.substr(at, text.find('\n', at) - at);
    text.replace(at, ours.size(), "0.9 " + std::string(64, 'e'));
    Write(file, text);
    const SimRun run = Sim(Replaying(file));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.log, session.log);
    EXPECT_NE(run.errors.find("recorded by build 0.9 eeeeeeee, this is " + ours.substr(0, ours.find(' ') + 9)),
              std::string::npos)
        << run.errors;
    EXPECT_EQ(Lines(run.errors), 1) << run.errors;
}

// A shot due while a scripted key waits for the game's next idle (the game is busy with a
// fade) is taken at its own time, before the key goes in, in the session as in its replay.
TEST_F(RecordingSafety, AShotWhileAKeyWaitsIsTakenAtItsTimeAndReplaysByteForByte) {
    const fs::path file = root / "fade.vrp";
    ASSERT_EQ(Record("wait 2\nkey Space\nwait 2\nkey Enter\nwait 0.05\nkey Down\nshot during\nwait 2\n", file).status,
              0);
    const platform::Recording recording = platform::ReadRecordingFile(file, kPlayerFiles);
    ASSERT_EQ(recording.keys.size(), 3u);
    // The key waited: it went in after the moment the script gave it (and the shot).
    const int64_t keyIn = recording.keys[2].micros;
    ASSERT_GT(keyIn, 4'050'000);
    fs::rename(out, root / "recorded");
    const SimRun replayed =
        Sim(Replaying(file, "wait 4.05\nshot during\nwait " +
                                std::to_string(static_cast<double>(keyIn - 4'050'000) / 1e6) + "\nshot keyIn\n"));
    ASSERT_EQ(replayed.status, 0) << replayed.errors;
    for (const char* name : {"during.bmp", "during.png"}) {
        const std::string a = Read(root / "recorded" / name), b = Read(out / name);
        ASSERT_FALSE(a.empty()) << name;
        EXPECT_TRUE(a == b) << name << " differs";
    }
    // The fade moves on meanwhile: a shot taken when the key went in is another picture.
    EXPECT_NE(Read(out / "during.bmp"), Read(out / "keyIn.bmp"));
}

// The data set's digest is its own files': a stray file added changes nothing, a changed
// file is named in the refusal.
TEST_F(RecordingSafety, AStrayFileInTheDataSetChangesNothing) {
    const fs::path file = root / "quit.vrp";
    const SimRun session = Record(kToTheQuit, file);
    ASSERT_EQ(session.status, 0);
    Write(data / "sounds/README", "how the sounds were made");
    Write(data / "bmp/title.bmp~", "an editor's backup");
    const SimRun run = Sim(Replaying(file));
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.log, session.log);
    std::string sound = Read(data / "sounds/gb.wav");
    sound.back() ^= 1;
    Write(data / "sounds/gb.wav", sound);
    const SimRun refused = Sim(Replaying(file));
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.log, "");
    EXPECT_NE(
        refused.errors.find("recorded with another data set (the recording's " +
                            platform::ReadRecordingFile(file, kPlayerFiles).dataSet.substr(0, 8) + ", this one's "),
        std::string::npos)
        << refused.errors;
    EXPECT_NE(refused.errors.find("): sounds/gb.wav changed"), std::string::npos) << refused.errors;
}

// SIGTERM, SIGINT and SIGHUP end a replay through its usual end: its scratch folder goes.
TEST_F(RecordingSafety, ASignalEndsAReplayAndRemovesItsScratchFolder) {
    const fs::path file = root / "killed.vrp";
    ASSERT_EQ(Record("wait 2\nkey Space\nwait 1\n", file).status, 0);
    // Without its end line the replay runs on until the game ends, which it never does here.
    std::string text = Read(file);
    text.erase(text.rfind("end "));
    Write(file, text);
    const fs::path temp = root / "temp";
    fs::create_directories(temp);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        Launch launch = Replaying(file);
        launch.args.insert(launch.args.end(), {"--max-seconds", "10000000"});
        launch.environment = {"TMPDIR=" + temp.string()};
        int output = -1;
        const pid_t pid = Start(launch, output);
        // Once the scratch folder is there, the replay is on its way.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (fs::is_empty(temp) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_FALSE(fs::is_empty(temp)) << "no scratch folder";
        ::kill(pid, signal);
        const SimRun run = Finish(pid, output);
        EXPECT_EQ(run.status, 128 + signal) << signal << ": " << run.errors;
        EXPECT_TRUE(fs::is_empty(temp)) << signal << ": " << fs::directory_iterator(temp)->path();
        fs::remove_all(temp);
        fs::create_directories(temp);
    }
}

} // namespace
} // namespace kalo::testing
