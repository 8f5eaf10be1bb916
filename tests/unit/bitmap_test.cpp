// Full-screen bitmaps: the layout read, short and tiny files, and the missing-file path.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/image_write.h"
#include "error_code.h"
#include "gfx/bitmap.h"
#include "gfx/display.h"
#include "gfx/palette.h"
#include "platform/backend/machine_access.h"
#include "platform/sim/sim_backend.h"
#include "test_folder.h"

namespace kalo {
namespace {

namespace fs = std::filesystem;
using test_support::CodeOf;

// Runs the bitmap loader against files written on the spot and checks the simulated machine's
// screen afterwards. Each test points `files` at its own scratch folder, puts a file in the `bmp`
// subfolder and loads it by bare name. Tests that look for blanking or printed text first fill the
// screen with colour 77, so that untouched pixels can be told from written ones.
class BitmapTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = test_support::FreshTestFolder("bitmap");
        fs::create_directories(root / "bmp");
        SetGraphicsMode(machine);
    }
    void TearDown() override { fs::remove_all(root); }

    // A picture whose every pixel tells its place: row y, column x -> (x + 3y) mod 256.
    static std::vector<uint8_t> Picture() {
        std::vector<uint8_t> px(platform::kFrameBytes);
        // The cast wraps: column 10 of row 100 gives 310, stored as 54. Rows y and 199 - y differ
        // by an odd amount in every column, so an upside-down picture matches nowhere.
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 320; ++x) px[static_cast<std::size_t>(y * 320 + x)] = static_cast<uint8_t>(x + 3 * y);
        return px;
    }
    void Put(const std::string& name, const std::vector<uint8_t>& bytes) {
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before a test loads it.
        std::ofstream(root / "bmp" / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    void Load(const std::string& name) { LoadBitmap(machine, files, rows, name); }

    fs::path root;
    // Declared before `machine`, which is built from it.
    platform::SimBackend backend{platform::SimBackend::Options{}};
    platform::Machine machine{backend};
    platform::FileSystem files{fs::temp_directory_path()};
    RowBuffer rows{};
};

TEST_F(BitmapTest, ACompleteFileShowsUprightWhateverItsColourTable) {
    files = platform::FileSystem(root);
    std::array<uint32_t, 256> table{};
    for (auto& c : table) c = 0x123456; // nothing like the display's colours
    Put("p.bmp", EncodeBmp8(320, 200, Picture(), table));
    // A colour set by hand: a load that reset the palette or took over the file's table would
    // change the registers compared below.
    WritePaletteEntry(machine, 9, 1, 2, 3);
    const auto registers = DacOf(machine).Registers();
    Load("p.bmp");
    const auto expected = Picture();
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), machine.Screen().begin()));
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), rows.begin()));
    EXPECT_EQ(DacOf(machine).Registers(), registers);
}

TEST_F(BitmapTest, AShortFileShowsWhatItHoldsAndColourZeroAbove) {
    files = platform::FileSystem(root);
    auto bytes = EncodeBmp8(320, 200, Picture(), {});
    // 54 bytes of headers and 1024 of colour table come before the pixels. BMP rows run from the
    // bottom up, so the cut loses screen rows 0 to 49.
    bytes.resize(1078 + 320 * 150); // the bottom 150 rows only
    Put("short.bmp", bytes);
    DrawBox(machine, 0, 0, 319, 199, 77, true);
    Load("short.bmp");
    const auto expected = Picture();
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 320; x += 37) {
            const auto at = static_cast<std::size_t>(y * 320 + x);
            EXPECT_EQ(machine.Screen()[at], y < 50 ? 0 : expected[at]) << x << "," << y;
        }
    }
}

TEST_F(BitmapTest, ATwoByteFileBlanksTheScreen) {
    files = platform::FileSystem(root);
    Put("two.bmp", {'B', 'M'});
    DrawBox(machine, 0, 0, 319, 199, 77, true);
    Load("two.bmp");
    for (uint8_t p : machine.Screen()) ASSERT_EQ(p, 0);
}

TEST_F(BitmapTest, AMissingOrOneByteFileSaysFileNotFoundAndEndsWith55) {
    files = platform::FileSystem(root);
    Put("one.bmp", {'B'});
    for (const char* name : {"missing.bmp", "one.bmp"}) {
        DrawBox(machine, 0, 0, 319, 199, 77, true);
        // Back to the top left for each name, since the pixel checks below expect the message
        // there.
        Locate(machine, 1, 1);
        EXPECT_EQ(CodeOf([&] { Load(name); }), 55) << name;
        // "Error:" then "File not found." on one line: 21 cells of text from the top left.
        EXPECT_EQ(machine.Text().CursorRow(), 1) << name;
        EXPECT_NE(GetPixel(machine, 0, 0), 77) << name;
        // The text covers x 0 to 167; x 172 lies in the next cell, where the fill must survive.
        EXPECT_EQ(GetPixel(machine, 21 * 8 + 4, 4), 77) << name;
    }
    // Reading it creates nothing.
    EXPECT_FALSE(fs::exists(root / "bmp/missing.bmp"));
}

} // namespace
} // namespace kalo
