// The title menu: moving the highlight, the screens it opens and the quit box.
#include "sim_fixture.h"

#include <functional>

#include "common/image_write.h"

namespace kalo::testing {
namespace {

// The probe has to lie under the menu image and clear of the quit box, whose top row is 120, so
// the highlight can be read with the box open too. The title picture has index 28 at this point (8
// + (1050 + 1170) % 200), outside the 41 to 45 of the menu images. At a point where the pattern
// falls into that range, ShownItem would report an item with no menu image there.
constexpr int kMenuProbeX = 150, kMenuProbeY = 90;

// A title picture with a pattern, so a rectangle put back in the wrong place shows.
uint8_t TitlePixel(int x, int y) { return static_cast<uint8_t>(8 + (x * 7 + y * 13) % 200); }

// Puts generated pictures in place of the title, menu and quit box images, so a test can tell from
// the palette index of a pixel which picture was drawn there.
class TitleMenu : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        std::vector<uint8_t> px(320 * 200);
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 320; ++x) px[static_cast<std::size_t>(y * 320 + x)] = TitlePixel(x, y);
        // The bitmap's own colour table stays all zero. ShownInFileColour expects the colours of
        // kalo!.pal on the screen, not these.
        std::array<uint32_t, 256> colours{};
        Write(data / "bmp/title.bmp", ToText(EncodeBmp8(320, 200, px, colours)));
        // Each menu image in its own colour: 41 for item 1 ... 45 for item 5.
        for (int m = 1; m <= 5; ++m)
            WriteSprite("menu" + std::to_string(m), 52, 40, [m](int, int) { return uint8_t(40 + m); });
        // Two cut-out boxes whose figures lie apart, so a box drawn over the other shows.
        WriteCutOut("pres", 60, [](int x, int y) { return x >= 2 && x <= 20 && y >= 3 && y <= 19; });
        WriteCutOut("pqui", 61, [](int x, int y) { return x >= 22 && x <= 40 && y >= 3 && y <= 19; });
    }

    static std::string ToText(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

    // Writes a picture and its mask as a pair: colour and 0 inside the figure, 0 and 255 around
    // it. Combined as background AND mask, then OR picture, a title pixel of 28 stays 28 around
    // the figure and becomes 60 inside the one of "pres".
    void WriteCutOut(const std::string& name, uint8_t colour, const std::function<bool(int, int)>& figure) {
        WriteSprite(name, 43, 23, [&](int x, int y) { return figure(x, y) ? colour : uint8_t(0); });
        WriteSprite(name + "mask", 43, 23, [&](int x, int y) { return figure(x, y) ? uint8_t(0) : uint8_t(255); });
    }

    // The highlighted item as the menu shows it, 0 when no menu image is there.
    int ShownItem(const std::string& shot) {
        // A shot without pixels gives -1, so it can't pass for a screen without a menu image,
        // which gives 0.
        const auto px = ShotPixels(shot);
        if (px.empty()) return -1;
        const int c = px[kMenuProbeY * 320 + kMenuProbeX];
        return c >= 41 && c <= 45 ? c - 40 : 0;
    }
    // Whether colour index c shows in the palette file's colour in a shot (faded in).
    bool ShownInFileColour(const std::string& shot, int c) {
        // The colour table of an 8-bit BMP follows 54 bytes of headers, with four bytes per entry
        // in the order blue, green, red, unused; the palette file has three per colour, red first,
        // in 6-bit steps. For c = 41 the red byte is at 54 + 164 + 2 = 220 in the shot and at 123
        // in the palette file. In the middle of a fade the two differ, so the result is false.
        const std::string bmp = Read(out / (shot + ".bmp"));
        const std::string pal = Read(data / "system/kalo!.pal");
        for (int k = 0; k < 3; ++k) {
            const auto shown = static_cast<uint8_t>(bmp[static_cast<std::size_t>(54 + c * 4 + 2 - k)]);
            if (shown != platform::Scale6To8(static_cast<uint8_t>(pal[static_cast<std::size_t>(c * 3 + k)])))
                return false;
        }
        return true;
    }
};

// The intro runs on the first title screen until a key; the menu follows.
const std::string kPastIntro = "wait 2.5\nkey Space\nwait 0.3\n";

// The keys go into one "key" line of the script, and clicks is the number of bclick.wav cues they
// must cause. A key that leaves the highlight where it is adds none: six times Down from item 1
// gives four clicks.
struct NavigationCase {
    const char* name;
    const char* keys;
    int item;
    std::size_t clicks;
};

class MenuNavigation : public TitleMenu, public ::testing::WithParamInterface<NavigationCase> {};

TEST_P(MenuNavigation, MovesTheHighlightWithinItemsOneToFive) {
    const NavigationCase& c = GetParam();
    std::string script = kPastIntro;
    // Without keys the line is left out, as a bare "key " would name no key.
    if (*c.keys) script += std::string("key ") + c.keys + "\n";
    script += "wait 0.5\nshot menu\n";
    Result r = Run(script);
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.ended);
    EXPECT_EQ(ShownItem("menu"), c.item);
    EXPECT_EQ(LogLines(r.log, "cue bclick.wav").size(), c.clicks);
    // Nothing here confirms an item.
    EXPECT_TRUE(LogLines(r.log, "cue select.wav").empty());
}

INSTANTIATE_TEST_SUITE_P(TitleMenu, MenuNavigation,
                         ::testing::Values(NavigationCase{"Start", "", 1, 0},
                                           NavigationCase{"UpOnItemOne", "Up Up", 1, 0},
                                           NavigationCase{"Down", "Down", 2, 1},
                                           NavigationCase{"DownToFive", "Down Down Down Down", 5, 4},
                                           NavigationCase{"DownOnItemFive", "Down Down Down Down Down Down", 5, 4},
                                           NavigationCase{"DownAndUp", "Down Down Down Down Up", 4, 5},
                                           NavigationCase{"EscIgnored", "Esc", 1, 0},
                                           NavigationCase{"OtherKeysIgnored", "Down Esc Left Right Tab Space a", 2, 1}),
                         [](const ::testing::TestParamInfo<NavigationCase>& p) { return std::string(p.param.name); });

TEST_F(TitleMenu, CancellingTheQuitBoxPutsBackExactlyThePixelsItCovered) {
    Result r = Run(kPastIntro +
                   "key Down Down Down Down\nwait 0.3\nshot before\n"
                   "key Enter\nwait 0.3\nshot stay\n"
                   "key Down\nwait 0.3\nshot quit\n"
                   "key Up\nwait 0.3\nshot stayAgain\n"
                   "key Esc\nwait 0.3\nshot after\n");
    EXPECT_FALSE(r.ended);
    const auto before = ShotPixels("before"), stay = ShotPixels("stay"), quit = ShotPixels("quit");
    // Two missing shots would compare equal below, and the loop indexes into this one.
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(ShotPixels("after"), before);
    // Moving back to the first choice shows the box exactly as it first came up.
    EXPECT_EQ(ShotPixels("stayAgain"), stay);
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 320; ++x) {
            const std::size_t i = static_cast<std::size_t>(y * 320 + x);
            // The box is 43 by 23 pixels with its corner at 134,120, so it covers columns 134 to
            // 176 and rows 120 to 142. On the screen the first figure takes columns 136 to 154 and
            // the second 156 to 174, both in rows 123 to 139.
            const int bx = x - 134, by = y - 120;
            const bool inBox = bx >= 0 && bx < 43 && by >= 0 && by < 23;
            const bool stayFigure = inBox && bx >= 2 && bx <= 20 && by >= 3 && by <= 19;
            const bool quitFigure = inBox && bx >= 22 && bx <= 40 && by >= 3 && by <= 19;
            // Around each figure its mask lets the title picture through.
            ASSERT_EQ(stay[i], stayFigure ? 60 : before[i]) << x << "," << y;
            ASSERT_EQ(quit[i], quitFigure ? 61 : before[i]) << x << "," << y;
        }
    }
    EXPECT_EQ(ShownItem("after"), 5);
    // The whole cue list is compared, so an extra or misplaced cue fails as well: two for the
    // intro, four for the way to item 5, one for opening the box, two for moving inside it and one
    // for Esc.
    EXPECT_EQ(LogLines(r.log, "cue "),
              (std::vector<std::string>{"cue intro1.wav 11025", "cue intro2.wav 22050", "cue bclick.wav 22050",
                                        "cue bclick.wav 22050", "cue bclick.wav 22050", "cue bclick.wav 22050",
                                        "cue select.wav 22050", "cue bclick.wav 22050", "cue bclick.wav 22050",
                                        "cue escback.wav 22050"}));
}

// The keys are pressed once the box is open, and closingCue is the last cue the run may log.
struct BoxCase {
    const char* name;
    const char* keys;
    const char* closingCue;
};

class QuitBoxStays : public TitleMenu, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(QuitBoxStays, WithEscOnEitherChoiceOrEnterOnTheFirst) {
    const BoxCase& c = GetParam();
    Result r = Run(kPastIntro + "key Down Down Down Down Enter\nwait 0.3\nkey " + c.keys + "\nwait 0.5\nshot after\n");
    EXPECT_FALSE(r.ended);
    // In the EnterOnFirst case the Enter that opened the box gave select.wav too, so this line
    // alone doesn't show that the box closed; the pixel comparison below does.
    EXPECT_EQ(LogLines(r.log, "cue ").back(), std::string("cue ") + c.closingCue + " 22050");
    EXPECT_TRUE(LogLines(r.log, "cue gb.wav").empty());
    EXPECT_EQ(ShownItem("after"), 5);
    const auto after = ShotPixels("after");
    for (int y = 120; y <= 142; ++y)
        for (int x = 134; x <= 176; ++x) ASSERT_EQ(after[static_cast<std::size_t>(y * 320 + x)], TitlePixel(x, y));
}

INSTANTIATE_TEST_SUITE_P(TitleMenu, QuitBoxStays,
                         ::testing::Values(BoxCase{"EscOnFirst", "Esc", "escback.wav"},
                                           BoxCase{"EscOnSecond", "Down Esc", "escback.wav"},
                                           BoxCase{"EnterOnFirst", "Enter", "select.wav"},
                                           BoxCase{"EnterAfterDownAndUp", "Down Up Enter", "select.wav"}),
                         [](const ::testing::TestParamInfo<BoxCase>& p) { return std::string(p.param.name); });

TEST_F(TitleMenu, ConfirmingTheQuitEndsOnTheTextScreenWithStatusZero) {
    for (bool noSound : {false, true}) {
        Result r =
            Run(kPastIntro + "key Down Down Down Down Enter\nwait 0.3\nkey Down Enter\nwait 5\nuntil-end\ntext end\n",
                noSound);
        EXPECT_TRUE(r.ended);
        EXPECT_EQ(r.status, 0);
        const auto lines = LogLines(r.log, "");
        // With fewer than two lines, size() - 2 would wrap around and index far outside the
        // vector.
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines.back(), "end 0");
        EXPECT_EQ(lines[lines.size() - 2], "mode text");
        // The text screen is left empty.
        for (const auto& line : TextLines("end")) EXPECT_EQ(line, "");
        // A silent run has no goodbye cue to measure from, so the timing part is skipped.
        if (noSound) {
            EXPECT_TRUE(LogLines(r.log, "cue ").empty());
            continue;
        }
        const auto cues = LogLines(r.log, "cue ");
        ASSERT_GE(cues.size(), 2u);
        EXPECT_EQ(cues[cues.size() - 2], "cue select.wav 22050");
        EXPECT_EQ(cues.back(), "cue gb.wav 22050");
        // The goodbye cue, a pause of two tenths (counted in clock ticks) and the fade-out
        // (about 0.17 s) come before the text screen.
        double cueAt = 0, textAt = 0;
        // The times stand at the start of the raw log lines, where std::stod reads them; the lines
        // from LogLines come without them.
        std::istringstream in(r.log);
        for (std::string l; std::getline(in, l);) {
            if (l.find("cue gb.wav") != std::string::npos) cueAt = std::stod(l);
            if (l.find("mode text") != std::string::npos) textAt = std::stod(l);
        }
        // The pause may be off by 0.05 s either way and the fade may take 0.165 to 0.19 s, so the
        // gap must lie between 0.315 and 0.44 s.
        EXPECT_GT(textAt - cueAt, 0.15 + 0.165);
        EXPECT_LT(textAt - cueAt, 0.25 + 0.19);
    }
}

struct ReturnCase {
    const char* name;
    const char* keys; // from item 1: the item, its screen, and out again
    int item;
};

class ComingBack : public TitleMenu, public ::testing::WithParamInterface<ReturnCase> {};

TEST_P(ComingBack, ShowsTheItemThatWasConfirmedFadedInWithoutTheIntro) {
    const ReturnCase& c = GetParam();
    Result r = Run(kPastIntro + "key " + c.keys + "\nwait 3\nkey Esc\nwait 3\nshot back\n");
    EXPECT_FALSE(r.ended);
    EXPECT_EQ(ShownItem("back"), c.item);
    // ShownItem looks at the index alone and would pass on a screen still dark; this checks that
    // the colour behind the index has reached its full value.
    EXPECT_TRUE(ShownInFileColour("back", 40 + c.item));
    EXPECT_EQ(LogLines(r.log, "cue intro1.wav").size(), 1u);
    EXPECT_EQ(LogLines(r.log, "cue escback.wav").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(TitleMenu, ComingBack,
                         ::testing::Values(ReturnCase{"FromHelp", "Down Down Down Enter", 4},
                                           ReturnCase{"FromControls", "Down Down Enter", 3},
                                           ReturnCase{"FromTheLevelSelect", "Enter", 1},
                                           ReturnCase{"FromThePracticeLevelSelect", "Down Enter", 2}),
                         [](const ::testing::TestParamInfo<ReturnCase>& p) { return std::string(p.param.name); });

TEST_F(TitleMenu, WithTheSoundSwitchOffNoScreenPlaysACue) {
    // The switch is a file in the data set and has to be written before Run starts the game.
    Write(data / "system/sound.txt", "0\r\n");
    // Down and up, the help screen, the controls screen, the quit box and the quit.
    Result r = Run(kPastIntro +
                   "key Down Up Down Down Down Enter\nwait 3\nkey Esc\nwait 3\n"
                   "key Up Enter\nwait 3\nkey Esc\nwait 3\n"
                   "key Down Down Enter Down Enter\nwait 5\nuntil-end\n");
    // Reaching the end shows that the keys got as far as the quit, so the empty cue list isn't
    // that of a run stuck on an early screen. The route relies on the menu coming back on the
    // confirmed item: 4 for help, Up to 3 for the controls, then twice Down to 5.
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(LogLines(r.log, "cue ").empty());
}

} // namespace
} // namespace kalo::testing
