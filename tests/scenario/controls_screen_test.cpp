// The controls screen: typing eight keys, saving a valid set, refusing a repeated key, Esc.
#include "sim_fixture.h"

#include <functional>

#include "common/image_write.h"
#include "controls/key_caps.h"
#include "platform/font8x8.h"

namespace kalo::testing {
namespace {

using Frame = std::vector<uint8_t>;

uint8_t ControlsPixel(int x, int y) { return static_cast<uint8_t>(10 + (x * 3 + y) % 80); }
bool WarningFigure(int x, int y) { return x >= 2 && x <= 48 && y >= 2 && y <= 11; }
constexpr uint8_t kWarning = 220;

const std::string kStartFile = "I\r\nK\r\nJ\r\nL\r\n8\r\n2\r\n4\r\n6\r\n";
const std::string kArrowsAndWsad = "\x18\r\n\x19\r\n\x11\r\n\x10\r\nW\r\nS\r\nA\r\nD\r\n";

// Slots 1 to 8: player 1 up, down, left, right, then player 2's; (row, column).
constexpr int kCells[8][2] = {{7, 10}, {12, 10}, {12, 5}, {12, 15}, {7, 30}, {12, 30}, {12, 25}, {12, 35}};

enum class Warning { Never, Shown, Erased, Other };

class ControlsScreen : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        Frame px(320 * 200);
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 320; ++x) px[static_cast<std::size_t>(y * 320 + x)] = ControlsPixel(x, y);
        const auto bmp = EncodeBmp8(320, 200, px, std::array<uint32_t, 256>{});
        Write(data / "bmp/controls.bmp", std::string(bmp.begin(), bmp.end()));
        WriteSprite("inv", 51, 14, [](int x, int y) { return WarningFigure(x, y) ? kWarning : uint8_t(0); });
        WriteSprite("invmask", 51, 14, [](int x, int y) { return WarningFigure(x, y) ? uint8_t(0) : uint8_t(255); });
        Write(data / "system/controls.txt", kStartFile);
    }

    struct Outcome {
        Result result;
        KeyBindings keys; // as the game holds them at the end
        platform::PadKeyMap padKeys; // what the players' controllers give then
        std::vector<Frame> ticks; // the screen at the middle of every tick asked for
    };

    Outcome RunControls(const std::string& afterOpening, double recordFrom = 0, double recordTo = 0) {
        Outcome o;
        // Past the intro, then item 3; the controls screen has faded in by 5 s.
        const std::string script = "wait 2.5\nkey Space\nwait 0.3\nkey Down Down Enter\nwait 2.2\n" + afterOpening;
        o.result = Run(script, Options(), [&](SimSession& s) {
            for (int64_t t : MidTicks(recordFrom, recordTo))
                s.Backend().At(
                    t, [&o](platform::Machine& m) { o.ticks.emplace_back(m.Screen().begin(), m.Screen().end()); });
            s.Backend().At(
                60'000'000,
                [&o, &s](platform::Machine& m) {
                    o.keys = s.GameObject().keys;
                    o.padKeys = PadKeysOf(m);
                },
                false, true);
        });
        return o;
    }

    // Whether a text cell shows the character in the colour (on black).
    static bool CellShows(const Frame& px, int row, int column, char ch, int colour) {
        const platform::Glyph& glyph = platform::FontGlyph(static_cast<uint8_t>(ch));
        for (int dy = 0; dy < 8; ++dy)
            for (int dx = 0; dx < 8; ++dx) {
                const bool on = (glyph[static_cast<std::size_t>(dy)] >> (7 - dx)) & 1;
                const int x = (column - 1) * 8 + dx, y = (row - 1) * 8 + dy;
                if (px[static_cast<std::size_t>(y * 320 + x)] != (on ? colour : 0)) return false;
            }
        return true;
    }

    // Whether a slot's whole cap shows the key and nothing else: its character in the text
    // cell, or its name written across the cap, in the colour, on black.
    static bool CapShows(const Frame& px, int slot, const std::string& key, int colour) {
        const layout::Cell cell = layout::kControlSlots[static_cast<std::size_t>(slot)];
        const layout::Area inside = layout::KeyCapInside(cell);
        Frame expected(px.size(), 0);
        const std::string name = KeyCapName(key);
        if (name.empty()) {
            const platform::Glyph& glyph = platform::FontGlyph(static_cast<uint8_t>(key.at(0)));
            for (int dy = 0; dy < 8; ++dy)
                for (int dx = 0; dx < 8; ++dx)
                    if ((glyph[static_cast<std::size_t>(dy)] >> (7 - dx)) & 1)
                        expected[static_cast<std::size_t>(((cell.row - 1) * 8 + dy) * 320 + (cell.column - 1) * 8 +
                                                          dx)] = static_cast<uint8_t>(colour);
        } else {
            const layout::Point at = KeyCapNameAt(cell, name);
            ForEachSmallTextPixel(name, at.x, at.y, [&](int x, int y) {
                expected[static_cast<std::size_t>(y * 320 + x)] = static_cast<uint8_t>(colour);
            });
        }
        for (int y = inside.top; y <= inside.bottom; ++y)
            for (int x = inside.left; x <= inside.right; ++x)
                if (px[static_cast<std::size_t>(y * 320 + x)] != expected[static_cast<std::size_t>(y * 320 + x)])
                    return false;
        return true;
    }

    // The warning's area: the picture, the warning (over the picture the first time, over
    // its erased area later), or erased.
    static Warning WarningState(const Frame& px) {
        bool overPicture = true, overBlack = true, erased = true, picture = true;
        for (int y = 60; y <= 73; ++y)
            for (int x = 135; x <= 185; ++x) {
                const int c = px[static_cast<std::size_t>(y * 320 + x)];
                const bool figure = WarningFigure(x - 135, y - 60);
                overPicture &= c == (figure ? kWarning : ControlsPixel(x, y));
                overBlack &= c == (figure ? kWarning : 0);
                erased &= c == 0;
                picture &= c == ControlsPixel(x, y);
            }
        if (overPicture || overBlack) return Warning::Shown;
        if (erased) return Warning::Erased;
        return picture ? Warning::Never : Warning::Other;
    }
};

void PrintTo(Warning w, std::ostream* os) {
    static const char* const names[] = {"Never", "Shown", "Erased", "Other"};
    *os << names[static_cast<int>(w)];
}

TEST_F(ControlsScreen, SavesAValidSetWithArrowGlyphsAndCapitals) {
    // Four keys, a look at the screen, then the other four.
    Outcome o = RunControls("key Up Down Left Right w\nwait 0.6\nshot typing\nkey s a d\nwait 3\n");
    EXPECT_EQ(Read(data / "system/controls.txt"), kArrowsAndWsad);
    EXPECT_EQ(LogLines(o.result.log, "write "), std::vector<std::string>{"write system/controls.txt"});
    EXPECT_EQ(LogLines(o.result.log, "cue select.wav").size(), 2u);
    EXPECT_TRUE(LogLines(o.result.log, "cue escback.wav").empty());
    // The bindings come back from the file.
    EXPECT_EQ(o.keys.up[1], platform::keys::kUp);
    EXPECT_EQ(o.keys.down[1], platform::keys::kDown);
    EXPECT_EQ(o.keys.left[1], platform::keys::kLeft);
    EXPECT_EQ(o.keys.right[1], platform::keys::kRight);
    EXPECT_EQ(o.keys.up[2], "W");
    EXPECT_EQ(o.keys.down[2], "S");
    EXPECT_EQ(o.keys.left[2], "A");
    EXPECT_EQ(o.keys.right[2], "D");
    // The controllers give the new keys too.
    EXPECT_EQ(o.padKeys.player[1], (platform::PadPlayerKeys{platform::keys::kUp, platform::keys::kDown,
                                                            platform::keys::kLeft, platform::keys::kRight}));
    EXPECT_EQ(o.padKeys.player[2], (platform::PadPlayerKeys{"W", "S", "A", "D"}));

    const Frame typing = ShotPixels("typing");
    ASSERT_FALSE(typing.empty());
    const char typed[] = {24, 25, 17, 16, 'W'};
    for (int slot = 0; slot < 5; ++slot)
        EXPECT_TRUE(CellShows(typing, kCells[slot][0], kCells[slot][1], typed[slot], 3)) << "slot " << slot + 1;
    // Slot 6 is asked for: its old key in player 2's colour; the rest keep theirs in colour 3.
    EXPECT_TRUE(CellShows(typing, kCells[5][0], kCells[5][1], '2', 2));
    EXPECT_TRUE(CellShows(typing, kCells[6][0], kCells[6][1], '4', 3));
    EXPECT_TRUE(CellShows(typing, kCells[7][0], kCells[7][1], '6', 3));
    EXPECT_EQ(WarningState(typing), Warning::Never);
}

TEST_F(ControlsScreen, OpensWithTheBoundKeysAndSlotOneHighlighted) {
    Write(data / "system/controls.txt", kArrowsAndWsad);
    Outcome o = RunControls("shot open\nkey Esc\nwait 3\n");
    const Frame open = ShotPixels("open");
    const char shown[] = {24, 25, 17, 16, 'W', 'S', 'A', 'D'};
    for (int slot = 0; slot < 8; ++slot)
        EXPECT_TRUE(CellShows(open, kCells[slot][0], kCells[slot][1], shown[slot], slot == 0 ? 1 : 3))
            << "slot " << slot + 1;
}

struct RefusedCase {
    const char* name;
    const char* keys;
    char first, second; // the keys shown in slots 1 and 2
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedSet : public ControlsScreen, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedSet, ShowsTheBlinkingWarningAndAsksFromSlotOneAgain) {
    const RefusedCase& c = GetParam();
    Outcome o =
        RunControls(std::string("key ") + c.keys + "\nwait 0.5\nshot refused\nwait 2.2\nkey Esc\nwait 3\n", 5.0, 7.5);
    const Frame refused = ShotPixels("refused");
    ASSERT_FALSE(refused.empty());
    EXPECT_EQ(WarningState(refused), Warning::Shown);
    EXPECT_TRUE(CellShows(refused, kCells[0][0], kCells[0][1], c.first, 1));
    EXPECT_TRUE(CellShows(refused, kCells[1][0], kCells[1][1], c.second, 3));

    // The warning as it changes from tick to tick: up at the refusal, then away and back
    // twice, four ticks each, and away for good.
    std::vector<std::pair<Warning, int>> runs;
    for (const Frame& px : o.ticks) {
        const Warning w = WarningState(px);
        if (!runs.empty() && runs.back().first == w) {
            ++runs.back().second;
        } else {
            runs.emplace_back(w, 1);
        }
    }
    ASSERT_EQ(runs.size(), 7u);
    EXPECT_EQ(runs[0].first, Warning::Never);
    const std::vector<std::pair<Warning, int>> blinks(runs.begin() + 1, runs.end() - 1);
    EXPECT_EQ(blinks, (std::vector<std::pair<Warning, int>>{{Warning::Shown, 4},
                                                            {Warning::Erased, 4},
                                                            {Warning::Shown, 4},
                                                            {Warning::Erased, 4},
                                                            {Warning::Shown, 4}}));
    EXPECT_EQ(runs.back().first, Warning::Erased);
    EXPECT_GT(runs.back().second, 10);

    // Esc leaves without saving anything.
    EXPECT_EQ(Read(data / "system/controls.txt"), kStartFile);
    EXPECT_TRUE(LogLines(o.result.log, "write ").empty());
    EXPECT_EQ(LogLines(o.result.log, "cue escback.wav").size(), 1u);
    EXPECT_EQ(o.keys.up[1], "I");
}

INSTANTIATE_TEST_SUITE_P(ControlsScreen, RefusedSet,
                         ::testing::Values(RefusedCase{"AcrossThePlayers", "Up Down Left Right W Up A D", 24, 25},
                                           RefusedCase{"WithinPlayerOne", "Up Up Left Right W S A D", 24, 24},
                                           RefusedCase{"WithinPlayerTwo", "Down Up Left Right W S D D", 25, 24},
                                           RefusedCase{"SameLetterInOtherCase", "Up Down Left Right W S A w", 24, 25}),
                         [](const ::testing::TestParamInfo<RefusedCase>& p) { return std::string(p.param.name); });

TEST_F(ControlsScreen, AfterARefusalTheWholeSetIsTypedAgain) {
    Outcome o = RunControls("key Up Up Left Right W S A D\nwait 1\nkey Up Down Left Right W S A D\nwait 3\n");
    EXPECT_EQ(Read(data / "system/controls.txt"), kArrowsAndWsad);
    EXPECT_EQ(LogLines(o.result.log, "write ").size(), 1u);
    EXPECT_EQ(o.keys.down[1], platform::keys::kDown);
}

TEST_F(ControlsScreen, EscLeavesWithoutSavingWhateverWasTyped) {
    const std::string before = Read(data / "system/controls.txt");
    Outcome o = RunControls("key Up Down Left Right Esc\nwait 3\n");
    EXPECT_EQ(Read(data / "system/controls.txt"), before);
    EXPECT_TRUE(LogLines(o.result.log, "write ").empty());
    EXPECT_EQ(LogLines(o.result.log, "cue escback.wav").size(), 1u);
    EXPECT_EQ(o.keys.up[1], "I");
    EXPECT_EQ(o.keys.right[2], "6");
    EXPECT_EQ(o.padKeys.player[1], (platform::PadPlayerKeys{"I", "K", "J", "L"}));
    EXPECT_EQ(o.padKeys.player[2], (platform::PadPlayerKeys{"8", "2", "4", "6"}));
}

TEST_F(ControlsScreen, EveryKeyButEscCountsAsAKey) {
    Outcome o = RunControls("key Enter Space F1 Tab 1 2 3 4\nwait 3\n");
    EXPECT_EQ(LogLines(o.result.log, "write ").size(), 1u);
    EXPECT_EQ(o.keys.up[1], "\r");
    EXPECT_EQ(o.keys.down[1], " ");
    EXPECT_EQ(o.keys.left[1], platform::keys::Extended(';'));
    EXPECT_EQ(o.keys.right[1], "\t");
    EXPECT_EQ(o.keys.up[2], "1");
    EXPECT_EQ(o.keys.right[2], "4");
}

// Only keys a keyboard gives are stored: a text no keyboard gives (which only a damaged
// source could queue) is taken as no key, and the slot waits on for a real one.
TEST_F(ControlsScreen, KeysNoKeyboardGivesAreNotStored) {
    const std::string script = "wait 2.5\nkey Space\nwait 0.3\nkey Down Down Enter\nwait 2.2\n";
    const std::vector<std::string> odd = {std::string(1, '\0'), "AB", "\x7f", std::string("\0\x01", 2), "\x1c", ""};
    const std::vector<std::string> real = {"a", "b", "c", "d", "e", "f", "g", "h"};
    Result r = Run(script + "wait 4\n", Options(), [&](SimSession& s) {
        int64_t at = 5'000'000;
        for (std::size_t i = 0; i < real.size(); ++i) {
            for (const std::string& key : odd)
                s.Backend().At(
                    at, [key](platform::Machine& m) { KeyQueueOf(m).Push(key); }, true);
            at += 200'000;
            s.Backend().KeyAt(at, real[i]);
            at += 200'000;
        }
    });
    EXPECT_EQ(Read(data / "system/controls.txt"), "A\r\nB\r\nC\r\nD\r\nE\r\nF\r\nG\r\nH\r\n");
    EXPECT_EQ(LogLines(r.log, "write ").size(), 1u);
}

// A hand-edited controls file may name a key no keyboard gives: the player's controller does
// not give it either, so it never reaches the key queue (nor a recording).
TEST_F(ControlsScreen, AControllerGivesNoKeyAKeyboardDoesNot) {
    Write(data / "system/controls.txt", "AB\r\nK\r\nJ\r\nL\r\n8\r\n2\r\n4\r\n\"\\x00\"\r\n");
    Outcome o = RunControls("key Esc\nwait 3\n");
    EXPECT_EQ(o.keys.up[1], "AB");
    EXPECT_EQ(o.keys.right[2], std::string(1, '\0'));
    EXPECT_EQ(o.padKeys.player[1], (platform::PadPlayerKeys{"", "K", "J", "L"}));
    EXPECT_EQ(o.padKeys.player[2], (platform::PadPlayerKeys{"8", "2", "4", ""}));
}

// A cap shows its key alone: a key typed over a longer one leaves nothing of it, and a key
// that is no sign of its own (a function key, Tab, Insert, the space bar) shows by its name,
// never as a stray character.
TEST_F(ControlsScreen, EachCapShowsItsKeyAloneAndKeysWithoutASignByName) {
    // F1, Tab, Insert and Space, then four keys with a repeat: the set is refused, and W
    // goes where F1 was.
    Outcome o = RunControls(
        "key F1 Tab Ins Space 1 2 3 1\nwait 0.6\nshot named\nkey W\nwait 0.6\nshot typed\n"
        "key Esc\nwait 2\n");
    const Frame named = ShotPixels("named"), typed = ShotPixels("typed");
    ASSERT_FALSE(named.empty());
    ASSERT_FALSE(typed.empty());
    using platform::keys::Extended;
    // After the refusal slot 1 is asked for again, in player 1's colour.
    EXPECT_TRUE(CapShows(named, 0, Extended(';'), 1));
    EXPECT_TRUE(CapShows(named, 1, "\t", 3));
    EXPECT_TRUE(CapShows(named, 2, Extended('R'), 3));
    EXPECT_TRUE(CapShows(named, 3, " ", 3));
    EXPECT_TRUE(CapShows(named, 4, "1", 3));
    EXPECT_TRUE(CapShows(typed, 0, "W", 3)) << "something of F1 is left beside the W";
    EXPECT_TRUE(CapShows(typed, 1, "\t", 1));
    // The file keeps the keys as they were.
    EXPECT_EQ(Read(data / "system/controls.txt"), kStartFile);
}

} // namespace
} // namespace kalo::testing
