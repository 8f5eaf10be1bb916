// The level select: the frame and markers over the five slots, the previews, the practice
// mark, player 2's seat and its switch, and the start animation.
#include "sim_fixture.h"

#include <array>
#include <functional>

#include "common/image_write.h"

namespace kalo::testing {
namespace {

using Frame = std::vector<uint8_t>;

int SlotLeft(int level) { return 3 + 63 * (level - 1); }

bool OnAnyFrame(int x, int y) {
    for (int level = 1; level <= 5; ++level) {
        const int x1 = SlotLeft(level), x2 = x1 + 61;
        const bool inside = x >= x1 && x <= x2 && y >= 108 && y <= 155;
        if (inside && (x == x1 || x == x2 || y == 108 || y == 155)) return true;
    }
    return false;
}

// The background: a pattern, black where the slot frames go.
uint8_t LevelsPixel(int x, int y) { return static_cast<uint8_t>(OnAnyFrame(x, y) ? 0 : 8 + (x * 5 + y * 11) % 180); }
uint8_t MarkerA(int x, int y) { return static_cast<uint8_t>((x + 2 * y) % 7 + 1); }
uint8_t MarkerB(int x, int y) { return static_cast<uint8_t>((3 * x + y) % 5 + 9); }
uint8_t PreviewColour(int level, int quarter) { return static_cast<uint8_t>(100 + level * 4 + quarter); }
bool PracticeFigure(int x, int y) { return x >= 3 && x <= 26 && y >= 1 && y <= 5; }
// Player 2's seat: a picture of its own for each, drawn whole at (6, 186).
constexpr std::array<const char*, 4> kSeatMarks{"p2person", "p2easy", "p2normal", "p2hard"};
constexpr int kSeatW = 12, kSeatH = 5;
uint8_t SeatPixel(int seat, int x, int y) { return static_cast<uint8_t>(200 + seat * 5 + (x + y) % 5); }

constexpr int kPreviewW = 50, kPreviewH = 43;
constexpr int kPreviewCorners[4][2] = {{15, 15}, {65, 15}, {15, 65}, {65, 65}};

class LevelSelect : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        Frame px(320 * 200);
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 320; ++x) px[static_cast<std::size_t>(y * 320 + x)] = LevelsPixel(x, y);
        const std::vector<uint8_t> bmp = EncodeBmp8(320, 200, px, std::array<uint32_t, 256>{});
        Write(data / "bmp/levels.bmp", std::string(bmp.begin(), bmp.end()));
        WriteSprite("sla", 30, 46, MarkerA);
        WriteSprite("slb", 30, 46, MarkerB);
        for (int level = 1; level <= 5; ++level)
            for (int q = 0; q < 4; ++q)
                WriteSprite(std::string("0").append(std::to_string(level)) + static_cast<char>('a' + q), kPreviewW,
                            kPreviewH, [=](int, int) { return PreviewColour(level, q); });
        WriteSprite("prac", 30, 7, [](int x, int y) { return PracticeFigure(x, y) ? uint8_t(77) : uint8_t(0); });
        WriteSprite("pracmask", 30, 7, [](int x, int y) { return PracticeFigure(x, y) ? uint8_t(0) : uint8_t(255); });
        for (int seat = 0; seat < 4; ++seat)
            WriteSprite(kSeatMarks[static_cast<std::size_t>(seat)], kSeatW, kSeatH,
                        [seat](int x, int y) { return SeatPixel(seat, x, y); });
    }

    // The screen as it must look with a level highlighted; markers shown or hidden; player
    // 2's seat (0 a person ... 3 hard) outside practice.
    static Frame Expected(int level, bool practice, bool markers = true, int seat = 0) {
        Frame px(320 * 200);
        auto at = [&](int x, int y) -> uint8_t& { return px[static_cast<std::size_t>(y * 320 + x)]; };
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 320; ++x) at(x, y) = LevelsPixel(x, y);
        if (practice)
            for (int y = 0; y < 7; ++y)
                for (int x = 0; x < 30; ++x)
                    if (PracticeFigure(x, y)) at(260 + x, 190 + y) = 77;
        if (!practice)
            for (int y = 0; y < kSeatH; ++y)
                for (int x = 0; x < kSeatW; ++x) at(6 + x, 186 + y) = SeatPixel(seat, x, y);
        for (int q = 0; q < 4; ++q)
            for (int y = 0; y < kPreviewH; ++y)
                for (int x = 0; x < kPreviewW; ++x)
                    at(kPreviewCorners[q][0] + x, kPreviewCorners[q][1] + y) = PreviewColour(level, q);
        const int x1 = SlotLeft(level);
        for (int y = 108; y <= 155; ++y)
            for (int x = x1; x <= x1 + 61; ++x)
                if (x == x1 || x == x1 + 61 || y == 108 || y == 155) at(x, y) = 3;
        if (markers)
            for (int y = 0; y < 46; ++y)
                for (int x = 0; x < 30; ++x) {
                    at(x1 + 1 + x, 109 + y) ^= MarkerA(x, y);
                    at(x1 + 31 + x, 109 + y) ^= MarkerB(x, y);
                }
        return px;
    }

    // The first pixel where two frames differ, for a readable failure.
    static std::string FirstDifference(const Frame& a, const Frame& b) {
        if (a.size() != b.size()) return "sizes differ";
        for (std::size_t i = 0; i < a.size(); ++i)
            if (a[i] != b[i])
                return "at " + std::to_string(i % 320) + "," + std::to_string(i / 320) + ": " + std::to_string(a[i]) +
                       " vs " + std::to_string(b[i]);
        return "same";
    }
};

// Past the intro, then item 1; the level select has faded in by 6 s.
const std::string kToLevelSelect = "wait 2.5\nkey Space\nwait 0.3\nkey Enter\nwait 3.2\n";
const std::string kToPracticeSelect = "wait 2.5\nkey Space\nwait 0.3\nkey Down Enter\nwait 3.2\n";

TEST_F(LevelSelect, TheFrameCrossesAllFiveSlotsAndBackWithoutATrace) {
    std::string script = kToLevelSelect + "shot at1\n";
    for (int level = 2; level <= 5; ++level) script += "key Right\nwait 0.2\nshot at" + std::to_string(level) + "\n";
    for (int level = 4; level >= 1; --level) script += "key Left\nwait 0.2\nshot back" + std::to_string(level) + "\n";
    Result r = Run(script);
    EXPECT_FALSE(r.ended);
    for (int level = 1; level <= 5; ++level)
        EXPECT_EQ(FirstDifference(ShotPixels("at" + std::to_string(level)), Expected(level, false)), "same") << level;
    for (int level = 4; level >= 1; --level)
        EXPECT_EQ(FirstDifference(ShotPixels("back" + std::to_string(level)), Expected(level, false)), "same") << level;
    EXPECT_EQ(ShotPixels("back1"), ShotPixels("at1"));
    EXPECT_EQ(LogLines(r.log, "cue bclick.wav").size(), 8u);
}

struct KeysCase {
    const char* name;
    const char* keys;
    int level;
    std::size_t clicks;
};

class LevelKeys : public LevelSelect, public ::testing::WithParamInterface<KeysCase> {};

TEST_P(LevelKeys, MoveTheChoiceBetweenOneAndFiveOnly) {
    const KeysCase& c = GetParam();
    Result r = Run(kToLevelSelect + "key " + c.keys + "\nwait 0.5\nshot choice\n");
    EXPECT_EQ(FirstDifference(ShotPixels("choice"), Expected(c.level, false)), "same");
    EXPECT_EQ(LogLines(r.log, "cue bclick.wav").size(), c.clicks);
    // Only the title menu's confirmation so far: no start animation.
    EXPECT_EQ(LogLines(r.log, "cue select.wav").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(LevelSelect, LevelKeys,
                         ::testing::Values(KeysCase{"LeftOnLevelOne", "Left", 1, 0},
                                           KeysCase{"RightToFive", "Right Right Right Right", 5, 4},
                                           KeysCase{"RightOnLevelFive", "Right Right Right Right Right Right", 5, 4},
                                           KeysCase{"UpDownAndOthersIgnored", "Up Down Tab Space a 3", 1, 0},
                                           KeysCase{"RightLeftRight", "Right Left Right Right", 3, 4}),
                         [](const ::testing::TestParamInfo<KeysCase>& p) { return std::string(p.param.name); });

class PracticeMark : public LevelSelect, public ::testing::WithParamInterface<bool> {};

TEST_P(PracticeMark, ShowsInTheCornerOnlyInPracticeMode) {
    const bool practice = GetParam();
    Run((practice ? kToPracticeSelect : kToLevelSelect) + "shot shown\n");
    EXPECT_EQ(FirstDifference(ShotPixels("shown"), Expected(1, practice)), "same");
}

INSTANTIATE_TEST_SUITE_P(LevelSelect, PracticeMark, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Practice" : "Match"; });

// C (either case) goes round player 2's seats, a click each, shows the seat, keeps it in
// system/computer.txt and tells the machine; the level stays as it was. Practice has no
// player 2 to choose: there C does nothing.
struct SeatCase {
    const char* name;
    const char* keys;
    bool practice;
    int seat; // 0 a person ... 3 hard
    std::size_t clicks;
};

class SeatSwitch : public LevelSelect, public ::testing::WithParamInterface<SeatCase> {};

TEST_P(SeatSwitch, GoesRoundPersonEasyNormalHardAndIsKept) {
    const SeatCase& c = GetParam();
    const std::string before = Read(data / "system/computer.txt");
    platform::Seat told = platform::Seat::Person;
    Result r = Run(
        (c.practice ? kToPracticeSelect : kToLevelSelect) + "key " + c.keys + "\nwait 0.5\nshot seat\n", Options(),
        [&](SimSession& s) { s.Backend().At(6'400'000, [&](platform::Machine& m) { told = m.Seats().playing[2]; }); });
    EXPECT_EQ(FirstDifference(ShotPixels("seat"), Expected(1, c.practice, true, c.seat)), "same");
    // The way to practice passes the title menu's second item: one click of its own.
    EXPECT_EQ(LogLines(r.log, "cue bclick.wav").size(), c.clicks + (c.practice ? 1 : 0));
    EXPECT_EQ(LogLines(r.log, "write system/computer.txt").size(), c.clicks);
    const char* names[] = {"person", "easy", "normal", "hard"};
    if (c.clicks > 0) {
        EXPECT_EQ(Read(data / "system/computer.txt"), std::string(names[c.seat]) + "\r\n");
    } else {
        EXPECT_EQ(Read(data / "system/computer.txt"), before);
    }
    EXPECT_EQ(told, static_cast<platform::Seat>(c.seat));
}

INSTANTIATE_TEST_SUITE_P(LevelSelect, SeatSwitch,
                         ::testing::Values(SeatCase{"OnceIsEasy", "C", false, 1, 1},
                                           SeatCase{"LowerCaseToo", "c c", false, 2, 2},
                                           SeatCase{"ThreeTimesIsHard", "C C C", false, 3, 3},
                                           SeatCase{"FourTimesIsAPersonAgain", "C c C c", false, 0, 4},
                                           SeatCase{"NothingInPractice", "C C", true, 0, 0}),
                         [](const ::testing::TestParamInfo<SeatCase>& p) { return std::string(p.param.name); });

// The seat kept from last time is the one shown, and the one the machine is told, from the
// start; an unknown word in the file is a person.
TEST_F(LevelSelect, TheKeptSeatIsShownAtTheNextStart) {
    for (const auto& [text, seat] :
         {std::pair<std::string, int>{"normal\r\n", 2}, {"hard", 3}, {"HARD\r\n", 0}, {"", 0}, {"easy,hard\r\n", 1}}) {
        Write(data / "system/computer.txt", text);
        platform::Seat told = platform::Seat::Person;
        Run(kToLevelSelect + "shot kept\n", Options(), [&](SimSession& s) {
            s.Backend().At(5'000'000, [&](platform::Machine& m) { told = m.Seats().playing[2]; });
        });
        EXPECT_EQ(FirstDifference(ShotPixels("kept"), Expected(1, false, true, seat)), "same") << text;
        EXPECT_EQ(told, static_cast<platform::Seat>(seat)) << text;
    }
}

TEST_F(LevelSelect, EscGoesBackToTheTitleAndTheNextVisitStartsOnLevelOne) {
    Result r = Run(kToLevelSelect + "key Right Right\nwait 0.3\nkey Esc\nwait 3\nkey Enter\nwait 3.2\nshot again\n");
    EXPECT_EQ(FirstDifference(ShotPixels("again"), Expected(1, false)), "same");
    EXPECT_EQ(LogLines(r.log, "cue escback.wav").size(), 1u);
    // Two confirmations on the title menu; Esc showed no start animation.
    EXPECT_EQ(LogLines(r.log, "cue select.wav").size(), 2u);
}

// The display at the middle of every clock tick between two times.
struct Snapshot {
    Frame frame;
    int dimSteps; // how far colour 1's red has sunk from the palette file's value
};

class StartAnimation : public LevelSelect {
protected:
    std::vector<Snapshot> RunRecording(const std::string& script, double from, double to) {
        std::vector<Snapshot> shots;
        // Colour 1 at full red, so its red counts the steps down to black.
        std::string palette = Read(data / "system/kalo!.pal");
        palette[3] = 63;
        Write(data / "system/kalo!.pal", palette);
        constexpr int kRed = 63;
        Run(script, Options(), [&](SimSession& s) {
            for (int64_t t : MidTicks(from, to))
                s.Backend().At(t, [&shots](platform::Machine& m) {
                    shots.push_back({Frame(m.Screen().begin(), m.Screen().end()), kRed - DacOf(m).Registers()[1].r});
                });
        });
        return shots;
    }
};

TEST_F(StartAnimation, RunsSixtyFourStepsWithTheMarkersBlinkingEveryFour) {
    const auto shots = RunRecording(kToLevelSelect + "key Right Enter\nwait 6\n", 6.0, 11.0);
    const Frame shown = Expected(2, false, true), hidden = Expected(2, false, false);
    int lastStep = 0;
    for (const Snapshot& s : shots) {
        if (s.dimSteps < 1) continue;
        // Black from step 63 on; then the screen is cleared.
        if (s.dimSteps > 62) break;
        // Hidden from step 1, shown again from step 5, and so on.
        const bool markers = ((s.dimSteps - 1) / 4) % 2 == 1;
        EXPECT_EQ(FirstDifference(s.frame, markers ? shown : hidden), "same") << "step " << s.dimSteps;
        EXPECT_EQ(s.dimSteps, lastStep + 1) << "one step a tick";
        lastStep = s.dimSteps;
    }
    EXPECT_EQ(lastStep, 62);
}

TEST_F(StartAnimation, AnyKeyCutsItShort) {
    const std::string enter = kToLevelSelect + "key Enter\nwait 0.3\n";
    const auto full = RunRecording(enter + "wait 2\n", 6.6, 6.7);
    const auto cut = RunRecording(enter + "key Space\nwait 2\n", 6.6, 6.7);
    ASSERT_FALSE(full.empty());
    ASSERT_FALSE(cut.empty());
    // Uncut, the level select is still sinking to black a third of a second later...
    EXPECT_EQ(FirstDifference(full[0].frame, Expected(1, false, (full[0].dimSteps - 1) / 4 % 2 == 1)), "same");
    EXPECT_GT(full[0].dimSteps, 5);
    // ...cut short, it has faded out and the screen has been cleared.
    EXPECT_EQ(std::count(cut[0].frame.begin(), cut[0].frame.end(), 0), 64000);
}

} // namespace
} // namespace kalo::testing
