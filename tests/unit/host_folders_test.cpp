// Where the game looks for its two folders: the player's folder by the XDG rules, the
// shipped data set among the places it may be installed.
#include <gtest/gtest.h>

#include <filesystem>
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

} // namespace
} // namespace kalo
