// Start-up on the text screen, the title screen fading in, and the error reports.
#include "sim_fixture.h"

#include <set>

namespace kalo::testing {
namespace {

using StartUp = SimTest;

// The boot text is taken 0.05 s in, while the loading steps are still on the text screen. The log
// must hold exactly two mode changes, text and then graphics, so a stray switch between them fails
// the test too.
TEST_F(StartUp, TheTextScreenShowsTheBannerAndEveryLoadingStep) {
    Result r = Run("shot blank\nwait 0.05\ntext boot\nwait 3\nshot title\n");
    EXPECT_EQ(r.status, 0);
    auto lines = TextLines("boot");
    ASSERT_EQ(lines.size(), 25u);
    // Rows count from 0 and come back without their trailing blanks: row 1 ends at the banner's
    // last letter although its coloured bar runs on in spaces. The fixed indexes below also pin
    // the order of the loading steps.
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "                 Vornix");
    EXPECT_EQ(lines[2], "             Z A N T O R !");
    EXPECT_EQ(lines[3], "           LOADING PROCEDURE.");
    EXPECT_EQ(lines[4], "Setting Up Default Controls...DONE");
    EXPECT_EQ(lines[5], "Initializing Sound...DONE");
    EXPECT_EQ(lines[6], "Initializing Palette Info...DONE");
    EXPECT_EQ(lines[7], "Loading Sprites (From /SPRITES/)...DONE");
    EXPECT_EQ(lines[8], "Initializing Player Variables...DONE");
    EXPECT_EQ(SimTest::LogLines(r.log, "mode"), (std::vector<std::string>{"mode text", "mode graphics"}));
}

// The bars are made of coloured spaces, which the text dump cannot show, so the cells are read
// from the machine itself. Columns 0 to 38 make the thirty-nine cells, and column 39 is the first
// one past the bar.
TEST_F(StartUp, TheBannerBarsCoverTheirThirtyNineCellsInTheirColours) {
    std::array<platform::TextCell, 4> cells{};
    SimOptions o = Options();
    Run("wait 0.05\n", o, [&](SimSession& s) {
        // The probe at 40,000 us must come before the script ends at 50,000 us, or the cells would
        // keep their initial values.
        s.Backend().At(40'000, [&](platform::Machine& m) {
            cells = {m.Text().Cell(1, 0), m.Text().Cell(1, 38), m.Text().Cell(1, 39), m.Text().Cell(3, 38)};
        });
    });
    EXPECT_EQ(cells[0], (platform::TextCell{' ', 2, 4}));
    EXPECT_EQ(cells[1], (platform::TextCell{' ', 2, 4}));
    EXPECT_EQ(cells[2].bg, 0);
    EXPECT_EQ(cells[3], (platform::TextCell{' ', 15, 1}));
}

TEST_F(StartUp, TheSoundSwitchIsOnOnlyForValuesThatRoundToOne) {
    const std::pair<const char*, const char*> cases[] = {
        {"1\r\n", "DONE"},       {"  1\r\n", "DONE"},      {"1.2\r\n", "DONE"},
        {"1.4,0\r\n", "DONE"},   {"0\r\n", "DISABLED"},    {"2\r\n", "DISABLED"},
        {"1.5\r\n", "DISABLED"}, {"word\r\n", "DISABLED"}, {"\r\n", "DISABLED"}};
    for (const auto& [contents, word] : cases) {
        Write(data / "system/sound.txt", contents);
        Result r = Run("wait 0.05\ntext boot\nwait 8\nkey Enter\nwait 1\n");
        EXPECT_EQ(TextLines("boot")[5], std::string("Initializing Sound...") + word) << contents;
        // Both sides must agree: cues are logged exactly when the screen says DONE. The script
        // runs past the intro and presses Enter so that there is something to cue when sound is
        // on.
        EXPECT_EQ(SimTest::LogLines(r.log, "cue ").empty(), std::string(word) == "DISABLED") << contents;
    }
}

// The switch file is removed first because the build with sound stops with error 53 without it. A
// zero status therefore shows that the silent build never needs the file, and the palette line
// moves up from row 6 to row 5.
TEST_F(StartUp, TheSilentBuildShowsNoSoundLineAndPlaysNoCue) {
    fs::remove(data / "system/sound.txt");
    Result r = Run("wait 0.05\ntext boot\nwait 8\nkey Enter\nwait 1\n", true);
    EXPECT_EQ(r.status, 0);
    auto lines = TextLines("boot");
    EXPECT_EQ(lines[5], "Initializing Palette Info...DONE");
    EXPECT_TRUE(SimTest::LogLines(r.log, "cue ").empty());
}

TEST_F(StartUp, TheTitleScreenFadesIn) {
    Result r = Run("wait 0.5\nshot dark\nwait 4\nshot title\n");
    const auto dark = Read(out / "dark.png");
    const auto title = ShotPixels("title");
    ASSERT_FALSE(title.empty());
    // The title picture is on the screen, and its colours have come up from black.
    const std::string bmp = Read(out / "title.bmp");
    const std::string pal = Read(data / "system/kalo!.pal");
    // A BMP's colour table starts at byte 54 and holds blue, green, red and a spare byte per
    // entry, so + 2 picks the red. The palette file holds three bytes per entry with red first, in
    // 6-bit values that are scaled up to compare. For i = 8, byte 88 of the picture is checked
    // against byte 24 of the palette.
    for (int i : {8, 40, 100}) {
        EXPECT_EQ(static_cast<uint8_t>(bmp[54 + i * 4 + 2]), platform::Scale6To8(static_cast<uint8_t>(pal[i * 3])))
            << i;
    }
    EXPECT_FALSE(dark.empty());
}

TEST(SimStart, TheTimeOfDayIsGivenToTheMicrosecond) {
    // A real run's start can be given to kalo-sim exactly, so its clock ticks where the
    // real one did.
    const std::pair<const char*, std::optional<int64_t>> cases[] = {
        {"12:00:00", 43'200'000'000},        {"00:00:00.5", 500'000},     {"23:59:59.999999", 86'399'999'999},
        {"08:30:15.000042", 30'615'000'042}, {"12:00:00.", std::nullopt}, {"12:00:00.1234567", std::nullopt},
        {"12:00:00.12a", std::nullopt},      {"24:00:00", std::nullopt},  {"12:00", std::nullopt},
        {"12:00:00x", std::nullopt},
    };
    for (const auto& [text, micros] : cases) EXPECT_EQ(ParseTimeOfDay(text), micros) << text;
}

// What the report shows beneath "GAME OVER": the cause's file and folder (inside the data
// folder) and what to do.
using CauseLines = std::vector<std::string>;
// The leading empty string is the blank row between "GAME OVER" and the cause.
CauseLines Missing(const char* file, const char* folder) {
    return {"", std::string("Missing file: ") + file, std::string("In the folder: ") + folder,
            "Reinstall the game to put the file back."};
}
CauseLines Damaged(const char* file, const char* folder) {
    return {"", std::string("Damaged file: ") + file, std::string("In the folder: ") + folder,
            "Reinstall the game to replace the file."};
}
CauseLines MissingFolder(const char* folder) {
    return {"", std::string("Missing folder: ") + folder, "Reinstall the game to put the folder back."};
}

struct ErrorCase {
    const char* name;
    std::function<void(const fs::path&)> damage;
    const char* message;
    // The code is checked in the event log, not on the screen, since several messages do not show
    // their number.
    int16_t code;
    // The cause's lines, DATA standing for the data folder.
    CauseLines cause;
};

// The parameter is an index into ErrorCases(), not the case itself.
class ErrorReports : public SimTest, public ::testing::WithParamInterface<int> {};

// The table is built on the first call, which comes when the suite below is instantiated, before
// any test runs. Some cases differ only in their cause: NoTitle and OneByteTitle share a message
// and code 55, but one reports a missing file and the other a damaged one.
const std::vector<ErrorCase>& ErrorCases() {
    static const std::vector<ErrorCase> cases{
        {"NoSystemFolder", [](const fs::path& d) { fs::remove_all(d / "system"); },
         "Directory/Folder structure corrupt, reinstall...", 76, MissingFolder("DATA/system")},
        {"NoSoundSwitch", [](const fs::path& d) { fs::remove(d / "system/sound.txt"); },
         "Can't find one of the files needed to play ...", 53, Missing("sound.txt", "DATA/system")},
        {"EmptySoundSwitch", [](const fs::path& d) { std::ofstream(d / "system/sound.txt", std::ios::trunc); },
         "Error # 62 has occured.", 62, Damaged("sound.txt", "DATA/system")},
        {"HugeSoundSwitch",
         [](const fs::path& d) { std::ofstream(d / "system/sound.txt", std::ios::binary) << "40000\r\n"; },
         "Error # 6 has occured.", 6, Damaged("sound.txt", "DATA/system")},
        {"NoControls", [](const fs::path& d) { fs::remove(d / "system/controls.txt"); },
         "Can't find one of the files needed to play ...", 53, Missing("controls.txt", "DATA/system")},
        {"ShortControls",
         [](const fs::path& d) { std::ofstream(d / "system/controls.txt", std::ios::binary) << "W\r\nS\r\n"; },
         "Error # 62 has occured.", 62, Damaged("controls.txt", "DATA/system")},
        {"NoTitle", [](const fs::path& d) { fs::remove(d / "bmp/title.bmp"); },
         "I think you're missing one of the required image-files needed to play, sorry.", 55,
         Missing("title.bmp", "DATA/bmp")},
        {"OneByteTitle", [](const fs::path& d) { std::ofstream(d / "bmp/title.bmp", std::ios::binary) << "B"; },
         "I think you're missing one of the required image-files needed to play, sorry.", 55,
         Damaged("title.bmp", "DATA/bmp")},
        {"NoBitmapFolder", [](const fs::path& d) { fs::remove_all(d / "bmp"); },
         "Directory/Folder structure corrupt, reinstall...", 76, MissingFolder("DATA/bmp")},
        {"NoSpriteFolder", [](const fs::path& d) { fs::remove_all(d / "sprites"); },
         "Directory/Folder structure corrupt, reinstall...", 76, MissingFolder("DATA/sprites")},
        {"NoPalette", [](const fs::path& d) { fs::remove(d / "system/kalo!.pal"); },
         "Can't find one of the files needed to play ...", 53, Missing("kalo!.pal", "DATA/system")},
    };
    return cases;
}

TEST_P(ErrorReports, EndInTheMessageGameOverAndTheCauseWithAFailingStatus) {
    const ErrorCase& c = ErrorCases()[static_cast<std::size_t>(GetParam())];
    c.damage(data);
    // The text is read after until-end, so it is the screen the program left behind and not one
    // caught midway.
    Result r = Run("wait 10\nuntil-end\ntext report\n");
    EXPECT_TRUE(r.ended);
    EXPECT_NE(r.status, 0);
    auto lines = TextLines("report");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], c.message);
    EXPECT_EQ(lines[1], "GAME OVER");
    // The expected path is normalised, so a data folder of /tmp/x/data turns "DATA/bmp" into
    // "/tmp/x/data/bmp".
    const std::string folder = data.lexically_normal().string();
    std::vector<std::string> cause = c.cause;
    for (std::string& line : cause)
        if (const auto at = line.find("DATA"); at != std::string::npos) line.replace(at, 4, folder);
    // A long folder path may need more than one screen row, so the checks below count rows rather
    // than cause lines.
    const std::vector<std::string> rows = ScreenRows(cause);
    ASSERT_GE(lines.size(), 2u + rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(lines[2 + i], rows[i]) << "row " << 2 + i;
    // Everything under the cause must be blank, so no loading step may remain beneath the report.
    for (std::size_t i = 2 + rows.size(); i < lines.size(); ++i) EXPECT_EQ(lines[i], "");
    EXPECT_EQ(SimTest::LogLines(r.log, "error "), std::vector<std::string>{"error " + std::to_string(c.code)});
    auto modes = SimTest::LogLines(r.log, "mode ");
    ASSERT_FALSE(modes.empty());
    EXPECT_EQ(modes.back(), "mode text");
}

// The range's end is exclusive and follows the table's size, so a new case is picked up by adding
// it there. Its name becomes part of the test's name and must be unique, with no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(StartUp, ErrorReports, ::testing::Range(0, static_cast<int>(ErrorCases().size())),
                         [](const ::testing::TestParamInfo<int>& p) {
                             return std::string(ErrorCases()[static_cast<std::size_t>(p.param)].name);
                         });

// Four Downs reach the menu's QUIT and Enter opens the box, where Down and Enter take the second
// choice.
TEST_F(StartUp, ShotsAndTextAfterUntilEndShowTheMachineAsTheProgramLeftIt) {
    // Quit through the quit box, then read the screen the program left behind.
    Result r =
        Run("wait 2.5\nkey Space\nwait 1.5\nkey Down Down Down Down Enter\nwait 0.5\nkey Down Enter\n"
            "until-end\ntext final\nshot final\n");
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.status, 0);
    const auto lines = TextLines("final");
    ASSERT_EQ(lines.size(), 25u);
    for (const auto& line : lines) EXPECT_EQ(line, "");
    EXPECT_TRUE(fs::exists(out / "final.png"));
}

// A missing picture, sprite or sound reads as an empty file and is never created: the
// game says what it said for an empty file, and the data folder stays as it was.
TEST_F(StartUp, ReadingAMissingFileCreatesNothing) {
    struct Case {
        const char* path;
        int16_t code; // 0: the game goes on
    };
    const Case cases[] = {{"bmp/title.bmp", 55},
                          {"sprites/go.awd", 0},
                          {"sprites/pak.awd", 5},
                          {"sounds/intro2.wav", 0},
                          {"system/kalo!.pal", 53}};
    // The data folder's files, one a line, in order.
    auto listing = [&] {
        // Folder iteration has no fixed order, so the names are sorted to make two listings
        // comparable.
        std::set<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(data))
            names.insert(fs::relative(e.path(), data).string());
        std::string lines;
        for (const std::string& n : names) lines += n + "\n";
        return lines;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The contents are kept so that the file can be put back at the end of the loop; each run
        // then lacks just one file. The checks between are EXPECTs, which do not leave the test
        // early and skip that step.
        const std::string kept = Read(data / c.path);
        fs::remove(data / c.path);
        // The listing is taken after the removal, so a run that created the file again would show
        // an extra name. It holds names only; changes to contents are covered by the check that no
        // write was logged.
        const auto before = listing();
        Result r = Run("wait 5\nkey Space\nwait 1\n");
        EXPECT_EQ(
            SimTest::LogLines(r.log, "error "),
            c.code == 0 ? std::vector<std::string>{} : std::vector<std::string>{"error " + std::to_string(c.code)});
        EXPECT_TRUE(SimTest::LogLines(r.log, "write ").empty());
        EXPECT_EQ(listing(), before);
        Write(data / c.path, kept);
    }
}

// The limit is in real time, measured on the steady clock, while the hundred seconds are the
// machine's own. It holds only if idle waiting costs almost nothing to simulate, and a slow or
// busy host counts against it.
TEST_F(StartUp, AHundredSecondsOnTheTitleScreenRunInWellUnderASecond) {
    const auto t0 = std::chrono::steady_clock::now();
    Result r = Run("wait 100\n");
    const auto spent = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(r.status, 0);
    EXPECT_LT(std::chrono::duration<double>(spent).count(), 1.0);
}

} // namespace
} // namespace kalo::testing
