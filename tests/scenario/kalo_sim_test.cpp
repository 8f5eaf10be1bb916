// kalo-sim's command line: the output folder and the simulated machine's environment.
#include "sim_fixture.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace kalo::testing {
namespace {

class KaloSim : public SimTest {
protected:
    // Runs kalo-sim with the arguments (a shell word list) and the script; its exit status,
    // with stderr kept in err.txt.
    int RunSim(const std::string& arguments, const std::string& script) {
        Write(root / "script.txt", script);
        const std::string command = std::string(KALO_SIM_PATH) + " --data '" + data.string() + "' " + arguments + " '" +
                                    (root / "script.txt").string() + "' > '" + (root / "log.txt").string() + "' 2> '" +
                                    (root / "err.txt").string() + "'";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The samples of kalo-sim's 8-bit WAVE file (its data chunk from byte 44) that are not
    // silence.
    int Sounding(const fs::path& wave) const {
        const std::string bytes = Read(wave);
        if (bytes.size() < 44) return 0;
        std::size_t length = 0;
        for (int k = 3; k >= 0; --k)
            length = length * 256 + static_cast<uint8_t>(bytes[40 + static_cast<std::size_t>(k)]);
        int n = 0;
        for (std::size_t i = 44; i < std::min(bytes.size(), 44 + length); ++i)
            n += static_cast<uint8_t>(bytes[i]) != 128;
        return n;
    }
};

TEST_F(KaloSim, CreatesTheOutputFolderOrEndsWithStatusTwoWhenItCannot) {
    const fs::path deep = root / "new/shots";
    EXPECT_EQ(RunSim("--out '" + deep.string() + "'", "wait 1\nshot first\ntext boot\n"), 0);
    EXPECT_TRUE(fs::exists(deep / "first.png"));
    EXPECT_TRUE(fs::exists(deep / "first.bmp"));
    EXPECT_TRUE(fs::exists(deep / "boot.txt"));

    Write(root / "plain", "a file, not a folder");
    const fs::path blocked = root / "plain/shots";
    EXPECT_EQ(RunSim("--out '" + blocked.string() + "'", "wait 1\nshot first\n"), 2);
    EXPECT_NE(Read(root / "err.txt").find("kalo-sim: cannot create " + blocked.string()), std::string::npos)
        << Read(root / "err.txt");
    EXPECT_EQ(Read(root / "log.txt"), ""); // the game never ran
}

TEST_F(KaloSim, EnvSetsTheSimulatedMachinesEnvironment) {
    struct Case {
        std::string env;
        bool heard;
    };
    const Case cases[] = {
        {"", true}, // A220 D1, where the card sits
        {"--env 'BLASTER=A240 I7 D3'", true}, // the card follows it
        {"--env 'BLASTER=A240 I7 D7'", false}, // no such channel
        {"--env 'BLASTER=A3BD I5 D1'", false}, // no such base
        {"--env OTHER=1 --env 'BLASTER=A2X0'", false}, // repeatable
        {"--env 'BLASTER=A2X0' --env 'BLASTER=A260 D2'", true}, // the last one counts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env);
        EXPECT_EQ(RunSim(c.env + " --out '" + out.string() + "' --audio '" + (out / "run.wav").string() + "'",
                         "wait 3\nkey Enter\nwait 1\n"),
                  0);
        EXPECT_EQ(Sounding(out / "run.wav") > 0, c.heard);
    }
    for (const char* bad : {"--env NOVALUE", "--env =1", "--env"}) EXPECT_EQ(RunSim(bad, "wait 1\n"), 2) << bad;
}

// With --user the player's files live apart from the data set, as the real programs keep
// them: copied there from the set when first read, written there only.
TEST_F(KaloSim, UserKeepsThePlayersFilesApartFromTheDataSet) {
    const fs::path user = root / "player";
    const std::string shippedKeys = Read(data / "system/controls.txt");
    EXPECT_EQ(
        RunSim("--user '" + user.string() + "' --out '" + out.string() + "'",
               "wait 2.5\nkey Space\nwait 0.3\nkey Down Down\nkey Enter\nwait 2.2\nkey I K J L 8 2 4 6\nwait 3\n"),
        0);
    EXPECT_EQ(Read(root / "log.txt").find("error"), std::string::npos) << Read(root / "log.txt");
    EXPECT_EQ(Read(user / "system/controls.txt"), "I\r\nK\r\nJ\r\nL\r\n8\r\n2\r\n4\r\n6\r\n");
    EXPECT_EQ(Read(user / "system/sound.txt"), Read(data / "system/sound.txt"));
    EXPECT_EQ(Read(data / "system/controls.txt"), shippedKeys);
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(user)) names.push_back(fs::relative(e.path(), user));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"system", "system/computer.txt", "system/controls.txt", "system/sound.txt"}));
    // A replay plays on the recording's own player's files.
    for (const std::string& bad : {std::string("--user"), "--user '" + user.string() + "' --replay x.vrp"})
        EXPECT_EQ(RunSim(bad, "wait 1\n"), 2) << bad;
}

} // namespace
} // namespace kalo::testing
