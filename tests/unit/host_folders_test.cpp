// Where the game looks for its two folders: the player's folder by the XDG rules, the
// shipped data set among the places it may be installed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "assembly/host_folders.h"
#include "test_folder.h"

namespace kalo {
namespace {

namespace fs = std::filesystem;

TEST(DefaultUserFolder, FollowsTheXdgDataHomeElseTheHomeFolder) {
    struct Case {
        std::map<std::string, std::string> environment;
        fs::path expected;
    };
    const Case cases[] = {
        {{{"XDG_DATA_HOME", "/data/home"}, {"HOME", "/home/ann"}}, "/data/home/vornix"},
        {{{"HOME", "/home/ann"}}, "/home/ann/.local/share/vornix"},
        // An empty or relative XDG_DATA_HOME is passed over.
        {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/ann"}}, "/home/ann/.local/share/vornix"},
        {{{"XDG_DATA_HOME", "relative/share"}, {"HOME", "/home/ann"}}, "/home/ann/.local/share/vornix"},
    };
    for (const Case& c : cases) {
        const auto lookup = [&](std::string_view name) -> std::optional<std::string> {
            auto it = c.environment.find(std::string(name));
            if (it == c.environment.end()) return std::nullopt;
            return it->second;
        };
        EXPECT_EQ(DefaultUserFolder(lookup), c.expected);
    }
}

TEST(FindDataFolder, TakesTheFirstPlaceThatHoldsADataSet) {
    const fs::path root = test_support::FreshTestFolder("data-places");
    fs::create_directories(root / "installed"); // an empty folder is not a data set
    fs::create_directories(root / "built/system");
    fs::create_directories(root / "other/system");
    EXPECT_EQ(FindDataFolder({root / "missing", root / "installed", root / "built", root / "other"}), root / "built");
    // With none, the first place: the game's error report then says what is missing there.
    EXPECT_EQ(FindDataFolder({root / "missing", root / "installed"}), root / "missing");
    fs::remove_all(root);
}

// The player's folder and its replays/ are the player's alone, whatever umask says, and a
// folder that is there keeps its mode.
TEST(MakePrivateFolders, MakesEveryMissingFolderForItsOwnerAlone) {
    const fs::path root = test_support::FreshTestFolder("private-folders");
    fs::create_directories(root / "share");
    fs::permissions(root / "share", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    const mode_t mask = ::umask(0);
    const std::error_code made = MakePrivateFolders(root / "share/vornix/replays");
    ::umask(mask);
    EXPECT_FALSE(made) << made.message();
    EXPECT_EQ(fs::status(root / "share/vornix").permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(root / "share/vornix/replays").permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(root / "share").permissions(),
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    EXPECT_FALSE(MakePrivateFolders(root / "share/vornix/replays"));
    std::ofstream(root / "file") << "x";
    EXPECT_EQ(MakePrivateFolders(root / "file/replays"), std::make_error_code(std::errc::not_a_directory));
    EXPECT_EQ(MakePrivateFolders(root / "file"), std::make_error_code(std::errc::not_a_directory));
    fs::remove_all(root);
}

} // namespace
} // namespace kalo
