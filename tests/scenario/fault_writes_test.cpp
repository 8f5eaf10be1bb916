// The game's two writes failing while it runs: the controls screen saving new keys and the
// results screen writing a new best score back. Each failure ends in the error report with
// its code, the old file stays whole and readable, and nothing else in the data folder
// changes.
#include "sim_fixture.h"

#include "fault_support.h"

#include <sys/resource.h>
#include <csignal>
#include <map>

#include "flow/error_report.h"
#include "flow/main_flow.h"
#include "flow/screens.h"
#include "levels/level_file.h"
#include "platform/game_error.h"
#include "platform/process_end.h"
#include "round/match.h"

namespace kalo::testing {
namespace {

using test_support::FileSizeLimit;

// Every entry of a folder: its kind, permissions and contents.
inline test_support::FolderSnapshot Snapshot(const fs::path& root) { return test_support::SnapshotOf(root); }

const std::string kOldKeys = "I\r\nK\r\nJ\r\nL\r\n8\r\n2\r\n4\r\n6\r\n";
const std::string kOldLevel = "arena2.bmp\r\n500\r\n4\r\n100\r\n100\r\n3\r\n280\r\n150\r\n";

struct WriteFault {
    const char* what;
    int16_t code;
    const char* message;
    enum class How { Seam, WriteProtected, DiskFillsUp } how;
    // The cause beneath the report, FILE standing for the file's name and DATA for the
    // data folder.
    std::vector<std::string> cause;
};

// clang-format off
const WriteFault kFaults[] = {
    {"disk full", 61, "Error # 61 has occured.", WriteFault::How::Seam,
     {"The disk is full, writing into the folder: DATA/system", "Free disk space, then start the game again."}},
    {"refused", 70, "Error # 70 has occured.", WriteFault::How::Seam,
     {"Cannot write into the folder: DATA/system", "Make the folder writable, then start the game again."}},
    {"device failure", 57, "Error # 57 has occured.", WriteFault::How::Seam,
     {"Disk failure in the folder: DATA/system", "Check the disk, then start the game again."}},
    {"write-protected file", 70, "Error # 70 has occured.", WriteFault::How::WriteProtected,
     {"Write-protected file: FILE", "In the folder: DATA/system", "Make the file writable, then start the game again."}},
    {"disk filling up part-way", 61, "Error # 61 has occured.", WriteFault::How::DiskFillsUp,
     {"The disk is full, writing into the folder: DATA/system", "Free disk space, then start the game again."}},
};
// clang-format on

class FailedWrites : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        Write(data / "system/controls.txt", kOldKeys);
        Write(data / "system/level02.txt", kOldLevel);
    }
    void TearDown() override {
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(data, ec))
            fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        SimTest::TearDown();
    }

    // A write-protected file is arranged in the folder before the run starts.
    void Protect(const WriteFault& fault, const std::string& path) const {
        if (fault.how == WriteFault::How::WriteProtected)
            fs::permissions(data / path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    }
    // The other faults come through the session's files. When the disk fills up, the limit
    // is set for the write alone (the seam is asked just before it) and lifted by the caller.
    static void Arrange(const WriteFault& fault, SimSession& session, const std::string& path,
                        std::optional<FileSizeLimit>& limit) {
        switch (fault.how) {
        case WriteFault::How::Seam:
            session.Files().SetWriteFault([code = fault.code, path](std::string_view p) -> std::optional<int16_t> {
                if (p == path) return code;
                return std::nullopt;
            });
            break;
        case WriteFault::How::WriteProtected: break;
        case WriteFault::How::DiskFillsUp:
            session.Files().SetWriteFault([&limit, path](std::string_view p) -> std::optional<int16_t> {
                if (p == path) limit.emplace(8);
                return std::nullopt;
            });
            break;
        }
    }

    // What the text screen shows at the end: the message, GAME OVER and the cause.
    void ExpectReport(const std::vector<std::string>& text, const WriteFault& fault, const std::string& file) const {
        ASSERT_GE(text.size(), 2u);
        EXPECT_EQ(text[0], fault.message);
        EXPECT_EQ(text[1], "GAME OVER");
        std::vector<std::string> lines{""};
        for (std::string line : fault.cause) {
            if (const auto at = line.find("FILE"); at != std::string::npos) line.replace(at, 4, file);
            if (const auto at = line.find("DATA"); at != std::string::npos)
                line.replace(at, 4, data.lexically_normal().string());
            lines.push_back(line);
        }
        const std::vector<std::string> rows = ScreenRows(lines);
        ASSERT_GE(text.size(), 2 + rows.size());
        for (std::size_t row = 0; row < rows.size(); ++row) EXPECT_EQ(text[2 + row], rows[row]) << "row " << 2 + row;
        for (std::size_t row = 2 + rows.size(); row < text.size(); ++row) EXPECT_EQ(text[row], "") << "row " << row;
    }

    static std::vector<std::string> Rows(const platform::Machine& m) {
        std::vector<std::string> rows;
        for (int r = 0; r < platform::TextScreen::kRows; ++r) rows.push_back(m.Text().RowText(r));
        return rows;
    }
};

TEST_F(FailedWrites, SavingNewKeysEndsInTheReportAndKeepsTheOldKeys) {
    for (const WriteFault& fault : kFaults) {
        SCOPED_TRACE(fault.what);
        TearDown();
        SetUp();
        std::optional<FileSizeLimit> limit;
        std::vector<std::string> text;
        Protect(fault, "system/controls.txt");
        const auto before = Snapshot(data);
        // Past the intro, item 3, eight new keys.
        const Result r =
            Run("wait 2.5\nkey Space\nwait 0.3\nkey Down Down Enter\nwait 2.2\n"
                "key Up Down Left Right W S A D\nwait 5\n",
                Options(), [&](SimSession& s) {
                    Arrange(fault, s, "system/controls.txt", limit);
                    s.Backend().At(
                        1'000'000'000, [&](platform::Machine& m) { text = Rows(m); }, false, true);
                });
        limit.reset();
        EXPECT_TRUE(r.ended);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(LogLines(r.log, "error "), std::vector<std::string>{"error " + std::to_string(fault.code)});
        EXPECT_TRUE(LogLines(r.log, "write ").empty());
        ExpectReport(text, fault, "controls.txt");
        EXPECT_EQ(Snapshot(data), before);
        // The old keys still start the game.
        KeyBindings keys;
        platform::FileSystem files(data);
        LoadKeyBindings(keys, files);
        EXPECT_EQ(keys.up[1], "I");
        EXPECT_EQ(keys.right[2], "6");
    }
}

// The results screen is driven as the main cycle would reach it after a match won with a
// new best score: start-up, the match's figures, the screen, under the same error trap.
TEST_F(FailedWrites, WritingANewBestScoreEndsInTheReportAndKeepsTheOldLevel) {
    for (const WriteFault& fault : kFaults) {
        SCOPED_TRACE(fault.what);
        TearDown();
        SetUp();
        Protect(fault, "system/level02.txt");
        const auto before = Snapshot(data);
        std::optional<FileSizeLimit> limit;
        std::ostringstream log;
        SimOptions o = Options();
        o.log = &log;
        int status = -1;
        bool returned = false;
        std::vector<std::string> text;
        {
            SimSession session(o);
            std::string script;
            for (int i = 0; i < 60; ++i) script += "wait 0.5\nkey Space\n";
            session.LoadScript(script);
            Arrange(fault, session, "system/level02.txt", limit);
            Game& game = session.GameObject();
            try {
                try {
                    RunStartUp(game);
                    game.state.LevelFileName = "level02.txt";
                    ReadLevelFile(game, game.state.LevelFileName);
                    game.players[1].roundWins = 6;
                    game.players[2].roundWins = 2;
                    game.state.MatchScore[1] = 1230;
                    game.state.MatchScore[2] = 40;
                    ShowMatchResults(game);
                    returned = true;
                } catch (const GameError& e) {
                    ReportError(game, e.code, e.cause);
                }
            } catch (const platform::ProcessEnd& end) {
                status = end.status;
            }
            limit.reset();
            text = Rows(session.Machine());
        }
        EXPECT_FALSE(returned);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(LogLines(log.str(), "error "), std::vector<std::string>{"error " + std::to_string(fault.code)});
        ExpectReport(text, fault, "level02.txt");
        EXPECT_EQ(Snapshot(data), before);
        EXPECT_EQ(Read(data / "system/level02.txt"), kOldLevel);
    }
}

} // namespace
} // namespace kalo::testing
