// Two copies of the game on one player's folder: every write has a new file of its own, the
// folder's lock keeps each read-modify-write whole, a copy waits for the other's write and
// gives up on one that never lets go.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include "assembly/station.h"
#include "controls/key_bindings.h"
#include "error_code.h"
#include "levels/level_file.h"
#include "platform/files.h"
#include "test_folder.h"

namespace kalo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::FileSystem;
using test_support::CodeOf;

// Long enough that no test fails by a slow host: a wait that should end ends by an event.
constexpr auto kEventWait = 60s;

class SharedFolder : public ::testing::Test {
protected:
    void SetUp() override {
        top = test_support::FreshTestFolder("shared");
        data = top / "data";
        user = top / "user";
        fs::create_directories(data / "system");
        Put(data / "system/controls.txt", "\x18\r\n\x19\r\n\x11\r\n\x10\r\nW\r\nS\r\nA\r\nD\r\n");
        Put(data / "system/level01.txt", "arena01.bmp\r\n0\r\n1\r\n100\r\n110\r\n2\r\n277\r\n89\r\n");
        Put(data / "system/sound.txt", "1\r\n");
    }
    void TearDown() override { fs::remove_all(top); }

    static void Put(const fs::path& path, const std::string& contents) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << contents;
    }
    static std::string Get(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Every name under the player's folder.
    std::set<std::string> Names() const {
        std::set<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(user, ec)) names.insert(fs::relative(e.path(), user));
        return names;
    }
    FileSystem Files() const { return PlayerFileSystem(data, user); }

    fs::path top, data, user;
};

// What another copy of the game holds: the folder's lock file, locked.
class OtherCopysLock {
public:
    explicit OtherCopysLock(const fs::path& folder) {
        fs::create_directories(folder);
        fd_ = ::open((folder / std::string(platform::kLockFileName)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_GE(fd_, 0);
        EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
    }
    ~OtherCopysLock() { LetGo(); }
    OtherCopysLock(const OtherCopysLock&) = delete;
    OtherCopysLock& operator=(const OtherCopysLock&) = delete;
    void LetGo() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

TEST(ReplacedFile, NamesTheFileANewCopyStandsFor) {
    const std::pair<const char*, const char*> cases[] = {
        {"system/controls.txt.new", "system/controls.txt"},
        {"controls.txt.new-4711-0", "controls.txt"},
        {"system/level01.txt.new-1-23", "system/level01.txt"},
        {"controls.txt", nullptr},
        {"controls.txt.newer", nullptr},
        {"controls.txt.new-abc-1", nullptr},
        {"controls.txt.new-12", nullptr},
        {"controls.txt.new-1-", nullptr},
        {"controls.txt.new-1-2x", nullptr},
        {".new", nullptr},
        {"system/.new-1-2", nullptr},
    };
    for (const auto& [name, replaced] : cases) {
        SCOPED_TRACE(name);
        const std::optional<std::string_view> got = platform::ReplacedFileOf(name);
        if (replaced) {
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(*got, replaced);
        } else {
            EXPECT_FALSE(got.has_value()) << *got;
        }
    }
}

// While a write is held up before its rename, its new file lies beside the old one under a
// name of its own, whole, with the folder's lock file beside them; afterwards only the file.
TEST_F(SharedFolder, AWriteHasANewFileOfItsOwnAndLeavesNothingBehind) {
    FileSystem files = Files();
    files.OpenText("system/controls.txt"); // copied from the shipped set
    ASSERT_EQ(Names(), (std::set<std::string>{"system", "system/controls.txt"}));
    // A lock file a killed copy left behind, locked by nobody, stops nothing.
    Put(user / std::string(platform::kLockFileName), "");
    const std::string keys = "I\r\nK\r\nJ\r\nL\r\n8\r\n2\r\n4\r\n6\r\n";
    std::set<std::string> seen;
    std::string beside;
    files.SetHoldPoint([&](std::string_view moment, std::string_view path) {
        EXPECT_EQ(moment, "write");
        EXPECT_EQ(path, "system/controls.txt");
        seen = Names();
        for (const std::string& name : seen)
            if (platform::ReplacedFileOf(name) == std::optional<std::string_view>("system/controls.txt")) beside = name;
    });
    WriteControlsFile(files, {"I", "K", "J", "L", "8", "2", "4", "6"});
    ASSERT_FALSE(beside.empty()) << "no new file beside the old one";
    EXPECT_NE(beside, "system/controls.txt.new");
    EXPECT_EQ(seen, (std::set<std::string>{"system", "system/controls.txt", beside, ".lock"}));
    EXPECT_EQ(Get(user / "system/controls.txt"), keys);
    EXPECT_EQ(Names(), (std::set<std::string>{"system", "system/controls.txt"}));
}

// One of the game's read-modify-writes of a player's file.
struct Operation {
    const char* what;
    const char* path;
    std::function<void(const FileSystem&)> run;
    const char* after; // the file's contents once it went through
};

const Operation kOperations[] = {
    {"the first start's copy from the shipped set", "system/sound.txt",
     [](const FileSystem& f) { f.OpenText("system/sound.txt"); }, "1\r\n"},
    {"new keys", "system/controls.txt",
     [](const FileSystem& f) {
         WriteControlsFile(f, {"I", "K", "J", "L", "8", "2", "4", "6"});
     },
     "I\r\nK\r\nJ\r\nL\r\n8\r\n2\r\n4\r\n6\r\n"},
    {"a new best score", "system/level01.txt", [](const FileSystem& f) { RaiseBestScore(f, "level01.txt", 65940); },
     "arena01.bmp\r\n65940\r\n1\r\n100\r\n110\r\n2\r\n277\r\n89\r\n"},
};

// A copy that holds the lock and never lets it go does not hang the other: after the wait,
// the write fails with code 70 and one line that says why, and changes nothing. Let go while
// the other waits, the write goes through.
TEST_F(SharedFolder, AWriteWaitsForTheOtherCopyAndGivesUpOnOneThatNeverLetsGo) {
    for (const Operation& op : kOperations) {
        SCOPED_TRACE(op.what);
        TearDown();
        SetUp();
        FileSystem files = Files();
        // Every player's file but the one copied from the shipped set is there already.
        for (const char* path : {"system/controls.txt", "system/level01.txt"}) files.OpenText(path);
        std::vector<std::string> notices;
        files.SetNotice([&](std::string_view line) { notices.emplace_back(line); });
        files.SetLockWait(50ms);
        {
            OtherCopysLock other(user);
            const std::set<std::string> before = Names();
            EXPECT_EQ(CodeOf([&] { op.run(files); }), 70);
            EXPECT_EQ(Names(), before);
            ASSERT_EQ(notices.size(), 1u);
            EXPECT_NE(notices[0].find(user.string()), std::string::npos) << notices[0];
            EXPECT_NE(notices[0].find("another copy"), std::string::npos) << notices[0];
        }
        {
            auto other = std::make_unique<OtherCopysLock>(user);
            std::vector<std::string> moments;
            files.SetHoldPoint([&](std::string_view moment, std::string_view path) {
                moments.push_back(std::string(moment) + " " + std::string(path));
                if (moment == "wait") other->LetGo();
            });
            op.run(files);
            EXPECT_EQ(moments,
                      (std::vector<std::string>{std::string("wait ") + op.path, std::string("write ") + op.path}));
            EXPECT_EQ(Get(user / op.path), op.after);
            EXPECT_EQ(notices.size(), 1u);
        }
        EXPECT_FALSE(fs::exists(user / std::string(platform::kLockFileName)));
    }
}

// Two copies in the interleaving that lost updates: the first has read the file and holds its
// write up before the rename; the second then reads and writes. The second waits for the
// first, reads what it wrote, and decides on that.
struct Interleaving {
    const char* what;
    const char* path;
    std::function<bool(const FileSystem&)> first, second;
    bool secondWrites;
    const char* after;
};

const Interleaving kInterleavings[] = {
    {"the other copy's better best score stays", "system/level01.txt",
     [](const FileSystem& f) { return RaiseBestScore(f, "level01.txt", 65940); },
     [](const FileSystem& f) { return RaiseBestScore(f, "level01.txt", 65900); }, false,
     "arena01.bmp\r\n65940\r\n1\r\n100\r\n110\r\n2\r\n277\r\n89\r\n"},
    {"a better best score replaces the other copy's", "system/level01.txt",
     [](const FileSystem& f) { return RaiseBestScore(f, "level01.txt", 65900); },
     [](const FileSystem& f) { return RaiseBestScore(f, "level01.txt", 65940); }, true,
     "arena01.bmp\r\n65940\r\n1\r\n100\r\n110\r\n2\r\n277\r\n89\r\n"},
    {"the last key set accepted is the file, whole", "system/controls.txt",
     [](const FileSystem& f) {
         WriteControlsFile(f, {"Q", "A", "O", "P", "T", "G", "F", "H"});
         return true;
     },
     [](const FileSystem& f) {
         WriteControlsFile(f, {"I", "K", "J", "L", "8", "2", "4", "6"});
         return true;
     },
     true, "I\r\nK\r\nJ\r\nL\r\n8\r\n2\r\n4\r\n6\r\n"},
    {"an update counts on the other copy's", "system/sound.txt",
     [](const FileSystem& f) {
         return f.UpdateWhole("system/sound.txt", [](const std::string& s) { return s + "1"; });
     },
     [](const FileSystem& f) {
         return f.UpdateWhole("system/sound.txt", [](const std::string& s) { return s + "2"; });
     },
     true, "1\r\n12"},
};

TEST_F(SharedFolder, TheSecondCopyWaitsForTheFirstsWriteAndReadsItAgain) {
    for (const Interleaving& c : kInterleavings) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        Files().OpenText("system/level01.txt");
        Files().OpenText("system/sound.txt");
        std::promise<void> firstHeld, letFirstGo, secondWaits;
        std::shared_future<void> letGo = letFirstGo.get_future().share();
        FileSystem first = Files(), second = Files();
        first.SetHoldPoint([&](std::string_view moment, std::string_view) {
            if (moment != "write") return;
            firstHeld.set_value();
            letGo.wait();
        });
        bool secondWaited = false;
        second.SetHoldPoint([&](std::string_view moment, std::string_view) {
            if (moment != "wait") return;
            secondWaited = true;
            secondWaits.set_value();
        });
        second.SetLockWait(std::chrono::duration_cast<std::chrono::milliseconds>(kEventWait));
        auto firstDone = std::async(std::launch::async, [&] { return c.first(first); });
        ASSERT_EQ(firstHeld.get_future().wait_for(kEventWait), std::future_status::ready);
        auto secondDone = std::async(std::launch::async, [&] { return c.second(second); });
        const bool waited = secondWaits.get_future().wait_for(kEventWait) == std::future_status::ready;
        letFirstGo.set_value();
        EXPECT_TRUE(firstDone.get());
        EXPECT_EQ(secondDone.get(), c.secondWrites);
        EXPECT_TRUE(waited && secondWaited) << "the second copy did not wait for the first's write";
        EXPECT_EQ(Get(user / c.path), c.after);
        std::set<std::string> names{"system", "system/level01.txt", "system/sound.txt"};
        names.insert(c.path);
        EXPECT_EQ(Names(), names);
    }
}

} // namespace
} // namespace kalo
