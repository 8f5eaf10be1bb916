// A real kalo-sim process killed (SIGKILL) at varied moments while its controls screen
// saves keys over and over: the controls file is always one whole version, and whatever
// the kill left behind does not stop the next start or the next save.
#include "sim_fixture.h"

#include "platform/files.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <thread>

namespace kalo::testing {
namespace {

const std::string kFirstKeys = "Q\r\nA\r\nO\r\nP\r\nT\r\nG\r\nF\r\nH\r\n";
const std::string kArrowsAndWsad = "\x18\r\n\x19\r\n\x11\r\n\x10\r\nW\r\nS\r\nA\r\nD\r\n";
const std::string kIjkl = "I\r\nK\r\nJ\r\nL\r\n8\r\n2\r\n4\r\n6\r\n";

// Past the intro to item 3, then the controls screen saved `saves` times, the two sets of
// keys in turn.
std::string SavingScript(int saves) {
    std::string s = "wait 2.5\nkey Space\nwait 0.3\nkey Down Down\n";
    for (int i = 0; i < saves; ++i) {
        s += "key Enter\nwait 2.2\n";
        s += i % 2 == 0 ? "key Up Down Left Right W S A D\n" : "key I K J L 8 2 4 6\n";
        s += "wait 3\n";
    }
    return s;
}

class KilledWhileSaving : public SimTest {
protected:
    // Starts kalo-sim on the script; its log goes nowhere.
    pid_t Start(const fs::path& script) const {
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            const std::string dataArg = data.string(), outArg = out.string(), scriptArg = script.string();
            ::execl(KALO_SIM_PATH, KALO_SIM_PATH, "--nosound", "--data", dataArg.c_str(), "--out", outArg.c_str(),
                    scriptArg.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return pid;
    }
    static int Wait(pid_t pid) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        return status;
    }
    // Runs a script to its end; its exit status, or -1 when it did not exit by itself.
    int RunToEnd(const fs::path& script) const {
        const int status = Wait(Start(script));
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST_F(KilledWhileSaving, TheControlsFileIsAlwaysOneWholeVersion) {
    const fs::path saving = root / "saving.txt";
    const fs::path restart = root / "restart.txt";
    Write(saving, SavingScript(40));
    // A start that reads the keys, and one more save.
    Write(restart,
          "wait 0.05\ntext boot\nwait 2.45\nkey Space\nwait 0.3\nkey Down Down Enter\nwait 2.2\n"
          "key Up Down Left Right W S A D\nwait 3\n");

    // How long the whole run takes uncut sets the moments of the kills.
    Write(data / "system/controls.txt", kFirstKeys);
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(RunToEnd(saving), 0);
    const auto whole = std::chrono::steady_clock::now() - begin;
    ASSERT_EQ(Read(data / "system/controls.txt"), kIjkl); // the 40th save

    constexpr int kKills = 30;
    int killedAfterASave = 0, halfWrittenLeft = 0;
    for (int k = 0; k < kKills; ++k) {
        SCOPED_TRACE("kill " + std::to_string(k));
        Write(data / "system/controls.txt", kFirstKeys);
        // Moments spread over the run, each nudged off the even grid.
        const auto moment = whole * (k + 0.37 * ((k * 7) % 5) / 5.0) / kKills;
        const pid_t pid = Start(saving);
        std::this_thread::sleep_for(moment);
        ::kill(pid, SIGKILL);
        const int status = Wait(pid);
        const std::string keys = Read(data / "system/controls.txt");
        EXPECT_TRUE(keys == kFirstKeys || keys == kArrowsAndWsad || keys == kIjkl) << "controls file: " << keys;
        if (WIFSIGNALED(status) && keys != kFirstKeys) ++killedAfterASave;
        for (const auto& e : fs::directory_iterator(data / "system"))
            if (platform::ReplacedFileOf(e.path().filename().string())) ++halfWrittenLeft;

        // The next start reads the keys, and its save replaces the file and leaves nothing beside it.
        ASSERT_EQ(RunToEnd(restart), 0);
        const auto boot = TextLines("boot");
        ASSERT_GE(boot.size(), 5u);
        EXPECT_EQ(boot[4], "Setting Up Default Controls...DONE");
        EXPECT_EQ(Read(data / "system/controls.txt"), kArrowsAndWsad);
        for (const auto& e : fs::directory_iterator(data / "system")) {
            EXPECT_EQ(e.path().filename().string().find(".new"), std::string::npos) << e.path();
            EXPECT_FALSE(platform::ReplacedFileOf(e.path().filename().string())) << e.path();
        }
        EXPECT_FALSE(fs::exists(data / std::string(platform::kLockFileName)));
    }
    // The kills reached the saving part of the run, not only the start-up.
    EXPECT_GT(killedAfterASave, 0);
    std::cout << kKills << " kills over a run of "
              << std::chrono::duration_cast<std::chrono::milliseconds>(whole).count() << " ms: " << killedAfterASave
              << " after a save, " << halfWrittenLeft << " left a half-written new file\n";
}

} // namespace
} // namespace kalo::testing
