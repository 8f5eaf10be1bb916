// The colour registers, fades, pixels, text on the graphics screen and Delay.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "error_code.h"
#include "gfx/display.h"
#include "gfx/palette.h"
#include "gfx/timing.h"
#include "platform/backend/machine_access.h"
#include "platform/files.h"
#include "platform/sim/sim_backend.h"
#include "test_folder.h"

namespace kalo {
namespace {

using platform::Machine;

// Checks colour registers, fades, pixels, boxes, text and delays by driving a simulated machine
// and reading back its registers, its screen and its clock. Each test gets its own machine,
// already in graphics mode, and its own colour table. FadeOut and DimPalette store the current
// registers in that table before darkening them, and FadeIn climbs back towards what it holds, so
// the order of these calls decides the result. Time is the machine's own microsecond count, which
// the calls themselves advance, so durations can be checked against exact bounds.
class DisplayTest : public ::testing::Test {
protected:
    // Must stay declared before machine, which is built from it; members are initialised in
    // declaration order.
    platform::SimBackend backend{platform::SimBackend::Options{}};
    Machine machine{backend};
    // Starts zeroed, which the test of a FadeIn without an earlier save relies on.
    PaletteTable table{};

    void SetUp() override { SetGraphicsMode(machine); }
    // Gives the 256 entries a varied pattern within the six-bit range. The base shifts red and
    // green only; with base 3, entry 1 becomes (4, 6, 7).
    void Fill(int base) {
        for (int i = 0; i < 256; ++i) WritePaletteEntry(machine, i, (i + base) % 64, (i * 3 + base) % 64, (i * 7) % 64);
    }
    // Returns a copy, so a result kept as "before" does not follow later register writes.
    std::array<platform::Rgb6, 256> Regs() const { return DacOf(machine).Registers(); }
};

TEST_F(DisplayTest, DacStepsThroughComponentsThenIndicesAndKeepsSixBits) {
    machine.Out(0x3C8, 255);
    // 0x41 is 65, and its low six bits leave 1. The fourth byte moves on from index 255, which
    // wraps to 0.
    for (const uint8_t v : std::array<uint8_t, 6>{0x41, 2, 3, 4, 5, 6}) machine.Out(0x3C9, v);
    EXPECT_EQ(DacOf(machine).Registers()[255], (platform::Rgb6{1, 2, 3}));
    EXPECT_EQ(DacOf(machine).Registers()[0], (platform::Rgb6{4, 5, 6}));
    machine.Out(0x3C7, 255);
    EXPECT_EQ(machine.In(0x3C9), 1);
    machine.Out(0x3C7, 255); // a new index starts again at red
    EXPECT_EQ(machine.In(0x3C9), 1);
    EXPECT_EQ(machine.In(0x3C9), 2);
    EXPECT_EQ(machine.In(0x3C9), 3);
    EXPECT_EQ(machine.In(0x3C9), 4);
}

TEST_F(DisplayTest, PixelMaskIsAppliedAtScanOut) {
    WritePaletteEntry(machine, 0x0F, 63, 0, 0);
    WritePaletteEntry(machine, 0xFF, 0, 63, 0);
    PutPixel(machine, 0, 0, 0xFF);
    // The stored pixel stays 0xFF; only the lookup changes, as 0xFF & 0x0F gives entry 0x0F, the
    // red one. Without the mask the output would be green.
    machine.Out(0x3C6, 0x0F);
    std::vector<uint32_t> out(platform::kFrameBytes);
    ScanOut(machine, std::span<uint32_t, platform::kFrameBytes>(out.data(), platform::kFrameBytes));
    EXPECT_EQ(out[0], 0xFF0000u);
}

TEST_F(DisplayTest, APaletteFileLoadsWhatItHoldsAndAMissingOneEndsTheGameWith53) {
    namespace fs = std::filesystem;
    const fs::path root = test_support::FreshTestFolder("palette");
    fs::create_directories(root / "system");
    const platform::FileSystem files(root);
    std::string whole(768, '\0');
    // Values run from 1 to 61: they fit in six bits, and none is zero, so a loaded byte can't be
    // confused with a cleared one.
    for (std::size_t i = 0; i < whole.size(); ++i) whole[i] = static_cast<char>(i % 61 + 1);
    struct Case {
        const char* name;
        std::optional<std::string> contents; // unset: no file
        int16_t code;
        std::size_t bytesLoaded;
    };
    const Case cases[] = {{"whole", whole, 0, 768},
                          {"short", whole.substr(0, 7), 0, 7},
                          {"empty", "", 0, 0},
                          {"missing", std::nullopt, 53, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's file; otherwise "missing" would find the empty one.
        fs::remove(root / "system/kalo!.pal");
        if (c.contents) std::ofstream(root / "system/kalo!.pal", std::ios::binary) << *c.contents;
        Fill(3);
        const auto before = Regs();
        EXPECT_EQ(test_support::CodeOf([&] { LoadPalette(machine, files, "kalo!.pal"); }), c.code);
        // After a successful load, components beyond the end of the file are zero rather than what
        // Fill left there.
        auto want = [&](std::size_t at) { return at < c.bytesLoaded ? static_cast<uint8_t>(whole[at]) : uint8_t{0}; };
        for (std::size_t i = 0; i < 256; ++i) {
            const platform::Rgb6 loaded{want(i * 3), want(i * 3 + 1), want(i * 3 + 2)};
            EXPECT_EQ(Regs()[i], c.code != 0 ? before[i] : loaded) << i;
        }
        // A failed load must not create the file.
        EXPECT_EQ(fs::exists(root / "system/kalo!.pal"), c.contents.has_value());
    }
    fs::remove_all(root);
}

TEST_F(DisplayTest, FadeOutThenFadeInRestoresTheColoursExactly) {
    Fill(5);
    const auto before = Regs();
    FadeOut(machine, table);
    for (const auto& c : Regs()) EXPECT_EQ(c, (platform::Rgb6{0, 0, 0}));
    FadeIn(machine, table);
    EXPECT_EQ(Regs(), before);
}

TEST_F(DisplayTest, FadeInBeforeAnySaveChangesNothing) {
    Fill(9);
    const auto before = Regs();
    // With a zeroed table no component lies below its saved value, so there is nothing to raise.
    FadeIn(machine, table);
    EXPECT_EQ(Regs(), before);
}

TEST_F(DisplayTest, FadeInLeavesAComponentAboveItsTableValue) {
    WritePaletteEntry(machine, 7, 10, 10, 10);
    // Zero steps save the colours without darkening them, leaving (10, 10, 10) in the table.
    DimPalette(machine, table, 0);
    WritePaletteEntry(machine, 7, 40, 5, 10);
    FadeIn(machine, table);
    // Red 40 is above its saved 10 and stays, green climbs from 5 to 10, and blue is already
    // there.
    EXPECT_EQ(Regs()[7], (platform::Rgb6{40, 10, 10}));
}

TEST_F(DisplayTest, RepeatedDimmingSavesTheDarkenedColours) {
    WritePaletteEntry(machine, 1, 20, 20, 20);
    DimPalette(machine, table, 1);
    // The second call saves 19, the already darkened value, and leaves 18. FadeIn can then reach
    // only 19; the original 20 is lost.
    DimPalette(machine, table, 1);
    EXPECT_EQ(Regs()[1], (platform::Rgb6{18, 18, 18}));
    FadeIn(machine, table);
    EXPECT_EQ(Regs()[1], (platform::Rgb6{19, 19, 19}));
    WritePaletteEntry(machine, 1, 20, 20, 20);
    DimPalette(machine, table, 15);
    FadeIn(machine, table);
    EXPECT_EQ(Regs()[1], (platform::Rgb6{20, 20, 20}));
}

TEST_F(DisplayTest, FadesLastWhatTheirPortAccessesCostOnThePc) {
    // Saving the registers is 256 x 5 accesses; a step is 256 x 10, at 1 us each, plus the
    // wait out of a retrace when a step begins inside one (1.5 ms at most, once a frame).
    constexpr int64_t kSave = 1280, kStep = 2560;
    // Counts the retraces a span can meet, at 70.086 frames a second, plus two for the cut-off
    // fraction and a partial frame. A full FadeOut of 165,120 us gives 11 + 2 = 13 waits.
    auto waitsAtMost = [](int64_t span) { return (span * 70086 / 1'000'000'000 + 2) * platform::kRetraceMicros; };
    struct Case {
        const char* name;
        std::function<void()> run;
        int64_t accesses;
    };
    const Case cases[] = {
        {"FadeOut", [&] { FadeOut(machine, table); }, kSave + 64 * kStep},
        {"FadeIn", [&] { FadeIn(machine, table); }, 64 * kStep},
        {"DimPalette (4)", [&] { DimPalette(machine, table, 4); }, kSave + 4 * kStep},
        {"DimPalette (15)", [&] { DimPalette(machine, table, 15); }, kSave + 15 * kStep},
    };
    for (const Case& c : cases) {
        // Runs once per case, so later offsets start from the colours the previous run left. The
        // same bounds hold for them, so the cost may not depend on the colours.
        Fill(3);
        // Every start of a fade inside a frame, retrace included.
        for (int64_t offset = 0; offset < 14'268; offset += 997) {
            Delay(machine, 0.05f);
            // Takes the frame after the current one, so that the target time is still ahead.
            const int64_t frameStart = platform::FrameStart(platform::FrameIndex(machine.NowMicros()) + 1);
            backend.IdleUntil(machine, frameStart + offset);
            const int64_t start = machine.NowMicros();
            c.run();
            const int64_t took = machine.NowMicros() - start;
            EXPECT_GE(took, c.accesses) << c.name << " from " << offset << " us into a frame";
            EXPECT_LE(took, c.accesses + waitsAtMost(c.accesses)) << c.name << " from " << offset << " us into a frame";
        }
    }
    // DimPalette (4) stays well inside one tick of the clock (54.9 ms).
    EXPECT_LT(kSave + 4 * kStep + waitsAtMost(kSave + 4 * kStep), 20'000);
}

TEST_F(DisplayTest, EachFrameShowsTheStepTheFadeHasReached) {
    // The registers as each frame begins, through a FadeOut from full white: a frame shows
    // the fade five or six steps further than the one before, never the same step twice.
    for (int i = 0; i < 256; ++i) WritePaletteEntry(machine, i, 63, 63, 63);
    std::vector<int> shown;
    const int64_t first = platform::FrameStart(platform::FrameIndex(machine.NowMicros()) + 1);
    // The probes are queued before the fade starts because they have to fire while FadeOut is
    // advancing the clock.
    for (int k = 0; k < 14; ++k)
        backend.At(platform::FrameStart(platform::FrameIndex(first) + k),
                   [&shown](Machine& m) { shown.push_back(DacOf(m).Registers()[200].r); });
    FadeOut(machine, table);
    // Runs the clock just past the fourteenth frame, so probes due after the fade's end fire too.
    backend.IdleUntil(machine, first + 14 * 14'300);
    ASSERT_GE(shown.size(), 12u);
    int black = 0;
    for (std::size_t k = 1; k < shown.size(); ++k) {
        if (shown[k] == 0 && shown[k - 1] == 0) {
            ++black;
            continue;
        }
        // Each step lowers the component by one, so the difference is the number of steps. A frame
        // of about 14,268 us holds about 5.6 steps of 2,560 us, fewer with a retrace wait; the
        // last drop to black may be shorter.
        const int steps = shown[k - 1] - shown[k];
        EXPECT_TRUE((steps >= 4 && steps <= 6) || shown[k] == 0) << "frame " << k << ": " << steps << " steps";
    }
    EXPECT_LE(black, 2);
}

TEST_F(DisplayTest, PixelsOffTheScreenReadMinusOneAndAreNotDrawn) {
    const auto before = machine.Screen();
    // One point past each edge. With 320 bytes to a row, an unchecked (320, 0) would land on (0,
    // 1) and (-1, 5) on (319, 4), which is why the whole screen is compared.
    for (auto [x, y] : {std::pair{320, 0}, {-1, 5}, {0, 200}, {5, -1}}) {
        EXPECT_EQ(GetPixel(machine, x, y), -1);
        PutPixel(machine, x, y, 9);
    }
    EXPECT_EQ(machine.Screen(), before);
    PutPixel(machine, 319, 199, 9);
    EXPECT_EQ(GetPixel(machine, 319, 199), 9);
}

TEST_F(DisplayTest, BoxesIncludeBothCorners) {
    DrawBox(machine, 10, 10, 13, 12, 3, false);
    EXPECT_EQ(GetPixel(machine, 13, 12), 3);
    EXPECT_EQ(GetPixel(machine, 10, 11), 3);
    // An unfilled box leaves its inside as it was.
    EXPECT_EQ(GetPixel(machine, 11, 11), 0);
    DrawBox(machine, 10, 10, 13, 12, 4, true);
    EXPECT_EQ(GetPixel(machine, 11, 11), 4);
    EXPECT_EQ(GetPixel(machine, 14, 11), 0);
}

TEST_F(DisplayTest, SettingGraphicsModeAgainKeepsPictureAndColours) {
    PutPixel(machine, 1, 1, 77);
    WritePaletteEntry(machine, 77, 1, 2, 3);
    SetGraphicsMode(machine);
    EXPECT_EQ(GetPixel(machine, 1, 1), 77);
    EXPECT_EQ(Regs()[77], (platform::Rgb6{1, 2, 3}));
}

TEST_F(DisplayTest, TextOnTheGraphicsScreenFillsItsCellsAndMovesTheCursor) {
    DrawBox(machine, 0, 0, 319, 199, 50, true);
    // Locate counts from 1, so column 35 starts at x = 34 * 8 = 272, and four characters of 8
    // pixels end before x = 304.
    Locate(machine, 1, 35);
    SetTextColour(machine, 255);
    PrintLine(machine, " 99 ");
    int lit = 0, cleared = 0;
    for (int y = 0; y < 8; ++y) {
        for (int x = 272; x < 304; ++x) {
            const int p = GetPixel(machine, x, y);
            if (p == 255) ++lit;
            if (p == 0) ++cleared;
        }
    }
    EXPECT_GT(lit, 10);
    // Every pixel of the four cells is either text or 0; none keeps the 50 drawn beneath.
    EXPECT_EQ(lit + cleared, 8 * 32);
    EXPECT_EQ(GetPixel(machine, 271, 0), 50);
    EXPECT_EQ(GetPixel(machine, 304, 0), 50);
    // The cursor is read back counting from 0, so row 1 is the line below the text.
    EXPECT_EQ(machine.Text().CursorRow(), 1);
    EXPECT_EQ(machine.Text().CursorColumn(), 0);
}

TEST_F(DisplayTest, DelayIsQuantisedToTheClockTicks) {
    constexpr double kTick = 65536.0 / 1193182.0;
    auto measure = [&](float tenths) {
        const int64_t t0 = machine.NowMicros();
        Delay(machine, tenths);
        return static_cast<double>(machine.NowMicros() - t0) / 1e6;
    };
    EXPECT_EQ(measure(0), 0.0);
    // Later measurements depend on this: a delay ends on a tick, so each one starts where the last
    // left off.
    Delay(machine, 0.05f); // onto a tick boundary
    EXPECT_NEAR(measure(0.05f), kTick, 0.001);
    EXPECT_NEAR(measure(10), 1.0, kTick + 0.001);
    // Two tenths of a second are 3.64 ticks, rounded up to 4, or about 0.22 s.
    EXPECT_NEAR(measure(2), 4 * kTick, 0.001);
}

TEST(DelayAcrossMidnight, EndsAfterItsTime) {
    platform::SimBackend::Options o;
    // Midnight comes 0.3 s into a delay of one second. A wait for a time of day past the end of
    // the day would never finish, while NowMicros keeps counting across midnight.
    o.startOfDayMicros = platform::kMicrosPerDay - 300'000;
    platform::SimBackend backend(o);
    Machine machine(backend);
    Delay(machine, 10);
    EXPECT_NEAR(static_cast<double>(machine.NowMicros()) / 1e6, 1.0, 0.12);
}

TEST(NumberText, PrintsLikeTheTextScreen) {
    // A number that isn't negative gets a blank where the minus would stand, and both forms end in
    // a space.
    EXPECT_EQ(NumberText(62), " 62 ");
    EXPECT_EQ(NumberText(-5), "-5 ");
}

} // namespace
} // namespace kalo
