// Failed writes of the level files and the controls file: whether the seam refuses the
// write or the system does part-way, the old file stays whole and readable, the failure's
// code comes out, and nothing else in the data folder changes.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "controls/key_bindings.h"
#include "error_code.h"
#include "fault_support.h"
#include "levels/level_file.h"
#include "platform/game_error.h"
#include "platform/sim/sim_backend.h"
#include "round/match.h"
#include "test_folder.h"

namespace kalo {
namespace {

namespace fs = std::filesystem;

using test_support::CodeOf;
using test_support::FileSizeLimit;

using Snapshot = test_support::FolderSnapshot;

class FaultWrites : public ::testing::Test {
protected:
    void SetUp() override {
        root = test_support::FreshTestFolder("faults");
        for (const char* sub : {"system", "bmp", "sprites", "sounds"}) fs::create_directories(root / sub);
        for (int n = 1; n <= 5; ++n)
            Put("system/level0" + std::to_string(n) + ".txt",
                "arena" + std::to_string(n) + ".bmp,0" + std::to_string(n) + ",4,100,100,3,280,150\r\n");
        Put("system/controls.txt", "\x18\r\n\x19\r\n\x11\r\n\x10\r\nW\r\nS\r\nA\r\nD\r\n");
        Put("system/sound.txt", "1\r\n");
        Put("system/kalo!.pal", std::string(768, '\x2A'));
        Put("bmp/title.bmp", std::string(300, '\x07'));
        Put("sprites/n0.awd", std::string("\x02\x00\x02\x00\x10\x00\x02\x00\x01\x02\x03\x04", 12));
        Put("sounds/go.wav", std::string(500, '\x80'));
        files = platform::FileSystem(root);
    }
    // A fresh folder for the next case of a table.
    void Renew() {
        TearDown();
        SetUp();
    }
    void TearDown() override {
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(root, ec))
            fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root, ec);
    }

    void Put(const std::string& path, const std::string& contents) const {
        std::ofstream(root / path, std::ios::binary) << contents;
    }
    Snapshot Take() const { return test_support::SnapshotOf(root); }

public:
    fs::path root;
    platform::FileSystem files{"."};
};

// One writer of the game: what it rewrites, how it writes, and what the file reads as.
struct Writer {
    const char* what;
    const char* path;
    std::function<void(const platform::FileSystem&)> write;
    std::function<std::string(const platform::FileSystem&)> read;
};

std::string LevelAsText(const platform::FileSystem& files) {
    platform::SimBackend backend{platform::SimBackend::Options{}};
    platform::Machine machine{backend};
    platform::FileSystem copy = files;
    Game game{machine, copy, MakeSilentSound()};
    ReadLevelFile(game, "level03.txt");
    const LevelRecord& l = game.state.CurrentLevel;
    std::string text = l.backgroundBitmap + " " + std::to_string(l.bestScore);
    for (int p = 1; p <= 2; ++p)
        text += " " + std::to_string(l.startDirection[p]) + " " + std::to_string(l.startX[p]) + " " +
                std::to_string(l.startY[p]);
    return text;
}

std::string KeysAsText(const platform::FileSystem& files) {
    KeyBindings keys;
    LoadKeyBindings(keys, files);
    std::string text;
    for (int p = 1; p <= 2; ++p)
        text += keys.up[p] + "|" + keys.down[p] + "|" + keys.left[p] + "|" + keys.right[p] + "|";
    return text;
}

const Writer kWriters[] = {
    {"a new best score", "system/level03.txt",
     [](const platform::FileSystem& f) { WriteBestScore(f, "level03.txt", 4321); }, LevelAsText},
    {"new keys", "system/controls.txt",
     [](const platform::FileSystem& f) {
         WriteControlsFile(f, {"I", "K", "J", "L", "8", "2", "4", "6"});
     },
     KeysAsText},
};

// One way for the write to fail, made in the folder or through the seam.
struct Fault {
    const char* what;
    std::function<void(FaultWrites&, const Writer&)> arrange;
    int16_t code;
    bool limitFileSize = false;
};

std::function<void(FaultWrites&, const Writer&)> Seam(int16_t code) {
    return [code](FaultWrites& t, const Writer& w) {
        // Only the writer's own file is refused: a write elsewhere would go through.
        const std::string target = w.path;
        t.files.SetWriteFault([code, target](std::string_view path) -> std::optional<int16_t> {
            if (path == target) return code;
            return std::nullopt;
        });
    };
}

const Fault kFaults[] = {
    {"the disk is full", Seam(61), 61},
    {"access is refused", Seam(70), 70},
    {"a device fails", Seam(57), 57},
    {"the disk is not ready", Seam(71), 71},
    {"the file is write-protected",
     [](FaultWrites& t, const Writer& w) {
         fs::permissions(t.root / w.path, fs::perms::owner_read | fs::perms::group_read);
     },
     70},
    {"the disk fills up part-way through", [](FaultWrites&, const Writer&) {}, 61, true},
};

TEST_F(FaultWrites, AFailedWriteKeepsTheOldFileAndTouchesNothingElse) {
    for (const Writer& writer : kWriters) {
        for (const Fault& fault : kFaults) {
            SCOPED_TRACE(std::string(writer.what) + ", " + fault.what);
            Renew();
            const std::string oldRecord = writer.read(files);
            fault.arrange(*this, writer);
            const Snapshot before = Take();
            int16_t code = 0;
            if (fault.limitFileSize) {
                FileSizeLimit limit(8); // smaller than either file
                code = CodeOf([&] { writer.write(files); });
            } else {
                code = CodeOf([&] { writer.write(files); });
            }
            EXPECT_EQ(code, fault.code);
            EXPECT_EQ(Take(), before);
            files.SetWriteFault({});
            EXPECT_EQ(writer.read(files), oldRecord);
        }
    }
}

TEST_F(FaultWrites, AfterAFailureTheNextWriteChangesOnlyItsFile) {
    for (const Writer& writer : kWriters) {
        SCOPED_TRACE(writer.what);
        Renew();
        const std::string oldRecord = writer.read(files);
        Seam(61)(*this, writer);
        EXPECT_EQ(CodeOf([&] { writer.write(files); }), 61);
        files.SetWriteFault({});
        Snapshot expected = Take();
        writer.write(files);
        Snapshot after = Take();
        EXPECT_NE(after.at(writer.path), expected.at(writer.path));
        expected.at(writer.path) = after.at(writer.path);
        EXPECT_EQ(after, expected);
        EXPECT_NE(writer.read(files), oldRecord);
    }
}

// A write killed before its rename leaves its half-written new file beside the old one (an
// older version of the game named it "X.new"). The old file still reads, the next write
// goes through and clears the leftovers, and what only looks like one stays.
TEST_F(FaultWrites, WhatAKilledWriteLeftBesideTheFileDoesNoHarm) {
    struct Leftover {
        const char* what;
        std::string suffix;
        bool folder;
        bool cleared;
    };
    const Leftover leftovers[] = {
        {"an older version's new file", ".new", false, true},
        {"a new file of a copy that was killed", ".new-4194305-0", false, true},
        {"a folder where an older version put its new file", ".new", true, false},
        {"a file of the player's that only looks like one", ".new-mine", false, false},
    };
    for (const Writer& writer : kWriters) {
        for (const Leftover& leftover : leftovers) {
            SCOPED_TRACE(std::string(writer.what) + ", " + leftover.what);
            Renew();
            const std::string oldRecord = writer.read(files);
            const std::string left = std::string(writer.path) + leftover.suffix;
            if (leftover.folder) {
                fs::create_directories(root / left);
            } else {
                Put(left, "half,writ");
            }
            EXPECT_EQ(writer.read(files), oldRecord);
            Snapshot expected = Take();
            writer.write(files);
            Snapshot after = Take();
            EXPECT_NE(writer.read(files), oldRecord);
            expected.at(writer.path) = after.at(writer.path);
            if (leftover.cleared) expected.erase(left);
            EXPECT_EQ(after, expected);
        }
    }
}

} // namespace
} // namespace kalo
