// The data set as a whole: built the same every time, complete, and previewable.
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "data_set_fixture.h"
#include "programs/mkdata/catalogue.h"
#include "programs/mkdata/script.h"

namespace kalo {
namespace {

namespace fs = std::filesystem;

// A folder of this process's own, removed again at the end of the test.
class ScratchFolder {
public:
    // Any folder left at this path by an earlier process with the same id is cleared first, so
    // ReadTree sees files from this test alone. The name part keeps two folders of one test apart,
    // such as "first" and "second".
    explicit ScratchFolder(const std::string& name)
        : path_(fs::path(testing::TempDir()) / ("mkdata-" + name + "-" + std::to_string(::getpid()))) {
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~ScratchFolder() {
        // The error_code overload reports failure through its argument. The throwing overload
        // could end the whole test program, since a destructor is noexcept by default.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    // A copy would hold the same path, and whichever object died first would delete the folder
    // under the other.
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const fs::path& Path() const { return path_; }
    // The quotes keep a path with spaces as one argument once the shell splits the command line.
    std::string Quoted() const { return std::string("\"").append(path_.string()) + "\""; }

private:
    fs::path path_;
};

// Returns the raw status from std::system. Zero means the program ran and succeeded; other values
// are not plain exit codes on POSIX, so callers compare with 0 only.
int RunMkdata(const std::string& arguments) {
    std::string command = std::string("\"") + KALO_MKDATA_PROGRAM + "\" " + arguments;
    return std::system(command.c_str());
}

// Keys are relative to the folder and use forward slashes, as in "system/sound.txt", so the result
// compares directly with DataSet::files. Directories are skipped, so an empty one goes unnoticed.
std::map<std::string, std::vector<uint8_t>> ReadTree(const fs::path& folder) {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        // The extra parentheses around the first iterator stop the line from being parsed as a
        // function declaration.
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        files[fs::relative(entry.path(), folder).generic_string()] = bytes;
    }
    return files;
}

TEST(DataSetBuild, TwoRunsOfMkdataWriteTheSameBytes) {
    ScratchFolder first("first"), second("second");
    ASSERT_EQ(RunMkdata(first.Quoted()), 0);
    ASSERT_EQ(RunMkdata(second.Quoted()), 0);
    auto a = ReadTree(first.Path()), b = ReadTree(second.Path());
    // Two empty trees would compare equal, so without this check a run that wrote nothing could
    // pass the next line.
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a, b);
    // ... and exactly what the generator builds in memory.
    EXPECT_EQ(a, TheDataSet().files);
}

TEST(DataSetBuild, BuiltInSourcesAreTheDataFolder) {
    EXPECT_EQ(EmbeddedSources(), ReadSourceFolder(KALO_DATA_SOURCE_DIR));
}

TEST(DataSetBuild, HoldsEveryFileTheGameOpensAndNothingElse) {
    std::set<std::string> expected{"system/kalo!.pal", "system/sound.txt", "system/controls.txt",
                                   "system/computer.txt"};
    for (int level = 1; level <= 5; ++level) expected.insert("system/level0" + std::to_string(level) + ".txt");
    for (const std::string& name : ScreenBitmaps()) expected.insert("bmp/" + name);
    for (const LevelSource& level : TheDataSet().levels) expected.insert("bmp/" + level.bitmap);
    for (const std::string& name : SpriteLoadOrder()) expected.insert("sprites/" + name + ".awd");
    for (const std::string& name : SeatMarkSprites()) expected.insert("sprites/" + name + ".awd");
    for (const SoundCue& cue : SoundCues()) expected.insert("sounds/" + cue.file);

    // Comparing whole sets catches a missing file and a surplus one alike.
    std::set<std::string> actual;
    for (const auto& [path, bytes] : TheDataSet().files) actual.insert(path);
    EXPECT_EQ(actual, expected);
    // The expected names come from these same lists, so an entry dropped from a list could vanish
    // from both sides unnoticed. The fixed counts catch that.
    EXPECT_EQ(SpriteLoadOrder().size(), 97u);
    EXPECT_EQ(TheDataSet().levels.size(), 5u);
}

TEST(DataSetBuild, PreviewShowsEveryBitmapAndASheetOfSprites) {
    ScratchFolder scratch("preview");
    const fs::path& folder = scratch.Path();
    ASSERT_EQ(RunMkdata("--preview " + scratch.Quoted()), 0);
    std::vector<std::string> pictures{"sprites.png"};
    // Only the part after the last dot is replaced: "extra.bmp" is looked for as "extra.png".
    for (const std::string& name : TheDataSet().artwork.pictureNames)
        pictures.push_back(name.substr(0, name.rfind('.')) + ".png");
    for (const std::string& name : pictures) {
        std::ifstream in(folder / name, std::ios::binary);
        // Zeroed so that a missing or short file leaves zeros behind and fails the signature
        // comparison.
        char signature[8] = {};
        in.read(signature, 8);
        EXPECT_EQ(std::string(signature, 8), "\x89PNG\r\n\x1a\n") << name;
    }
    EXPECT_FALSE(fs::is_empty(folder / "screens"));
}

// A broken source stops the build with the file and line at fault.
struct BrokenSource {
    std::string path;
    std::string text;
    std::string expected;
};

class DataSetBuildFaults : public testing::TestWithParam<BrokenSource> {};

TEST_P(DataSetBuildFaults, NameTheFileAndLine) {
    SourceTree sources = EmbeddedSources();
    // Replaces the source at that path, or adds it if there is none. The other sources stay
    // intact, so the error comes from this one text.
    sources[GetParam().path] = GetParam().text;
    try {
        BuildDataSet(sources);
        // Reached only when BuildDataSet returns normally. An exception of another type is not
        // caught here and fails the test through the framework.
        FAIL() << "built from a broken source";
    } catch (const SourceError& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().expected), std::string::npos) << e.what();
    }
}

// Each expected text is a fragment of the message. Where it holds a line number, that is the line
// at fault counted from 1: "spiral" stands on the second line of its text, hence
// "data/art/zz.txt:2".
INSTANTIATE_TEST_SUITE_P(
    Sources, DataSetBuildFaults,
    testing::Values(
        BrokenSource{"art/zz.txt", "# x\nsprite bogus 4 4\n  fill 0\nend\n", "'bogus' is not one the game loads"},
        BrokenSource{"art/zz.txt", "picture extra.bmp\n  spiral 1 2\nend\n", "data/art/zz.txt:2: unknown command"},
        BrokenSource{"art/zz.txt", "picture extra.bmp\n  rect 0 0 9 9 nocolour\nend\n", "unknown colour 'nocolour'"},
        BrokenSource{"art/zz.txt", "picture extra.bmp\n  text normal 0 0 1 \"~\"\nend\n", "no letter for code 126"},
        BrokenSource{"art/zz.txt", "sprite n0 4 7 masked\nend\n", "sprite defined twice"},
        BrokenSource{"palette.txt", "colour 0 black 0 0 0\n", "colour 1 is not given"},
        BrokenSource{"sounds.txt", "loudness -13\nsound bclick.wav rate=11025\n  tone len=0.1\nend\n",
                     "plays bclick.wav at 22050"},
        BrokenSource{"sounds.txt", "sound bclick.wav rate=22050\n  tone len=0.1\nend\n",
                     "sounds.txt:1: 'loudness DB' comes before the first sound"},
        BrokenSource{"sounds.txt", "loudness -2\nsound bclick.wav rate=22050\n  tone len=0.1 wave=sine\nend\n",
                     "sounds.txt:2: sound bclick.wav would need a peak of"},
        BrokenSource{"levels.txt", "level 1 arena01.bmp 1 2 3\n", "data/levels.txt:1: level N BITMAP"},
        BrokenSource{"settings.txt", "sound 1\n", "needs a sound line, a computer line and a controls line"},
        BrokenSource{"settings.txt", "sound 1\ncomputer expert\n", "data/settings.txt:2: the computer's seat is"}));

} // namespace
} // namespace kalo
