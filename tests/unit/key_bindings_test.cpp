// The controls file: plain lines as they have always read, the quoted form for keys a
// plain line cannot hold, and every key the controls screen takes coming back unchanged.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "controls/key_bindings.h"
#include "error_code.h"
#include "platform/game_error.h"
#include "platform/keyboard.h"
#include "test_folder.h"

namespace kalo {
namespace {

namespace fs = std::filesystem;
namespace keys = platform::keys;

using test_support::CodeOf;

// Builds the zero character by count, because a string made from a C literal would end at it.
// Nul("G") is two characters, zero and G, the plain form of an extended key.
std::string Nul(std::string rest) { return std::string(1, '\0') + rest; }

// The eight entries in file order: player 1 up, down, left, right, then player 2's.
KeySlots InFileOrder(const KeyBindings& k) {
    // The arrays are indexed by player number, 1 and 2, not from 0.
    return {k.up[1], k.down[1], k.left[1], k.right[1], k.up[2], k.down[2], k.left[2], k.right[2]};
}

// Keeps one controls file in a new folder. Tests write its bytes with Put or through
// WriteControlsFile, and Load returns the eight keys in file order, so they compare directly with
// a KeySlots list.
class ControlsFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = test_support::FreshTestFolder("controls");
        fs::create_directories(root / "system");
        files = platform::FileSystem(root);
    }
    void TearDown() override { fs::remove_all(root); }
    // Opening for output empties the file first, so a case in a loop sees nothing of the case
    // before it.
    void Put(const std::string& contents) { std::ofstream(root / "system/controls.txt", std::ios::binary) << contents; }
    std::string Get() const {
        std::ifstream in(root / "system/controls.txt", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    KeySlots Load() {
        // Each load starts from new bindings, so a key left over from an earlier load cannot hide
        // a missing one.
        KeyBindings k;
        LoadKeyBindings(k, files);
        return InFileOrder(k);
    }
    fs::path root;
    // Starts on the current folder and is pointed at root by SetUp before a test body runs.
    platform::FileSystem files{"."};
};

TEST_F(ControlsFileTest, PlainLayoutReadsAsItAlwaysHas) {
    struct Case {
        const char* what;
        std::string file;
        KeySlots keys;
    };
    // The glyph bytes are 0x18 up, 0x19 down, 0x11 left and 0x10 right, and they become arrow keys
    // in whichever entry they stand. Zero followed by H also reads as the up arrow, while zero
    // followed by G stays as it is.
    const Case cases[] = {
        {"arrow glyphs for player 1, letters for player 2",
         "\x18\r\n\x19\r\n\x11\r\n\x10\r\nW\r\nS\r\nA\r\nD\r\n",
         {keys::kUp, keys::kDown, keys::kLeft, keys::kRight, "W", "S", "A", "D"}},
        {"any arrow in any entry; Ctrl+X and friends are the arrows",
         "\x10\r\n\x11\r\n\x19\r\n\x18\r\n8\r\n2\r\n4\r\n6\r\n",
         {keys::kRight, keys::kLeft, keys::kDown, keys::kUp, "8", "2", "4", "6"}},
        {"lower case stays lower case",
         "w\r\ns\r\na\r\nd\r\nI\r\nk\r\nJ\r\nl\r\n",
         {"w", "s", "a", "d", "I", "k", "J", "l"}},
        {"an empty line is an empty key",
         "W\r\n\r\nA\r\nD\r\nI\r\nK\r\nJ\r\nL\r\n",
         {"W", "", "A", "D", "I", "K", "J", "L"}},
        {"leading blanks are skipped",
         "  W\r\n\tS\r\nA\r\nD\r\nI\r\nK\r\nJ\r\nL\r\n",
         {"W", "S", "A", "D", "I", "K", "J", "L"}},
        {"items end at commas too", "W,S,A,D\r\nI,K,J,L\r\n", {"W", "S", "A", "D", "I", "K", "J", "L"}},
        {"an extended key in its plain two characters",
         Nul("G") + "\r\n" + Nul("H") + "\r\nA\r\nD\r\nI\r\nK\r\nJ\r\nL\r\n",
         {Nul("G"), keys::kUp, "A", "D", "I", "K", "J", "L"}},
        {"a lone double quote and a lone backslash are plain keys",
         "\"\r\n\\\r\nA\r\nD\r\nI\r\nK\r\nJ\r\nL\r\n",
         {"\"", "\\", "A", "D", "I", "K", "J", "L"}},
        {"lines after the eighth are ignored",
         "W\r\nS\r\nA\r\nD\r\nI\r\nK\r\nJ\r\nL\r\nX\r\nY\r\n",
         {"W", "S", "A", "D", "I", "K", "J", "L"}},
        {"the last line without its line end",
         "W\r\nS\r\nA\r\nD\r\nI\r\nK\r\nJ\r\nL",
         {"W", "S", "A", "D", "I", "K", "J", "L"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Put(c.file);
        EXPECT_EQ(Load(), c.keys);
    }
}

TEST_F(ControlsFileTest, MissingOrShortFilesEndTheGame) {
    // Seven items: the line end after J closes the seventh and does not open an empty eighth, so
    // the eighth read fails with 62.
    Put("W\r\nS\r\nA\r\nD\r\nI\r\nK\r\nJ\r\n");
    EXPECT_EQ(CodeOf([&] { Load(); }), 62);
    Put("");
    EXPECT_EQ(CodeOf([&] { Load(); }), 62);
    // The file goes first while its folder stays, which gives 53; only then is the folder removed,
    // which gives 76.
    fs::remove(root / "system/controls.txt");
    EXPECT_EQ(CodeOf([&] { Load(); }), 53);
    fs::remove_all(root / "system");
    EXPECT_EQ(CodeOf([&] { Load(); }), 76);
}

TEST(StoredKeyForm, QuotedItemsAndWhatIsNotOne) {
    struct Case {
        std::string item;
        std::string key;
    };
    // An item that breaks the quoted form at any point comes back whole, quotes included, and
    // raises no error. So "A" in quotes followed by blanks gives A, but followed by B it gives all
    // four characters.
    const Case cases[] = {
        {"\"\\x0D\"", "\r"},
        {"\"\\x20\"", " "},
        {"\"\\x2C\"", ","},
        {"\"\\x22\"", "\""},
        {"\"\\x00;\"", Nul(";")},
        {"\"\\x00\\x2c\"", Nul(",")}, // lower-case hex digits too
        {"\"\\X41\"", "A"},
        {"\"A\"", "A"}, // any other character stands for itself
        {"\" \"", " "},
        {"\"\"", ""},
        {"\"A\"  ", "A"}, // blanks after the closing quote
        {"\"A\"B", "\"A\"B"}, // anything else after it: not a quoted form
        {"\"abc", "\"abc"}, // no closing quote
        {"\"\\x4\"", "\"\\x4\""}, // a short escape
        {"\"\\xZZ\"", "\"\\xZZ\""}, // not hex
        {"\"\\n\"", "\"\\n\""}, // only \xHH is an escape
        {"\"\\", "\"\\"},
        {"\"\\x", "\"\\x"},
        {"\"\\x4", "\"\\x4"},
        {"\"", "\""},
        {"W", "W"},
        {"", ""},
        {"\x18", "\x18"}, // glyphs become arrows afterwards, in LoadKeyBindings
    };
    for (const Case& c : cases) EXPECT_EQ(KeyFromStoredItem(c.item), c.key) << c.item;
}

TEST(StoredKeyForm, PlainWhereThePlainRuleGivesTheKeyBack) {
    struct Case {
        std::string key;
        std::string line;
    };
    // A comma or a line end would cut a plain item short and a leading blank would be dropped, so
    // such keys are quoted and escaped. A backslash alone is plain, but after a zero it sits
    // inside quotes, where it would begin an escape, and so becomes \x5C. Arrow keys are written
    // as their glyph bytes.
    const Case cases[] = {
        {"W", "W"},
        {"w", "w"},
        {"\\", "\\"},
        {"~", "~"},
        {keys::kUp, "\x18"},
        {keys::kDown, "\x19"},
        {keys::kLeft, "\x11"},
        {keys::kRight, "\x10"},
        {"\x18", "\x18"},
        {"", ""},
        {",", "\"\\x2C\""},
        {" ", "\"\\x20\""},
        {"\r", "\"\\x0D\""},
        {"\"", "\"\\x22\""},
        {"\t", "\"\\x09\""},
        {"\b", "\"\\x08\""},
        {"\x1b", "\"\\x1B\""},
        {"\x7f", "\"\\x7F\""},
        {"\xe9", "\"\\xE9\""},
        {std::string(1, '\0'), "\"\\x00\""},
        {Nul(";"), "\"\\x00;\""},
        {Nul("\""), "\"\\x00\\x22\""},
        {Nul("\\"), "\"\\x00\\x5C\""},
    };
    for (const Case& c : cases) EXPECT_EQ(StoredKeyLine(c.key), c.line) << c.line;
}

TEST_F(ControlsFileTest, EveryKeyTheControlsScreenTakesComesBackUnchanged) {
    // The slots as the controls screen holds them: upper case, arrows as glyphs.
    std::vector<std::string> awkward = {",",       " ",       "\r",        "\n",        "\"",
                                        "\\",      "\t",      "\b",        "\x1b",      "\x7f",
                                        "\x01",    "\x1f",    "\xe9",      "\xff",      std::string(1, '\0'),
                                        Nul(";"),  Nul("D"),  Nul("G"),    Nul("S"),    Nul(","),
                                        Nul("\r"), Nul("\""), Nul(" "),    Nul("\x85"), Nul(std::string(1, '\0')),
                                        "\x18",    "\x19",    "\x11",      "\x10",      "W",
                                        "1",       "~",       "\"\\x41\"", "\"A\"",     ",A",
                                        " A"};
    for (int c = 0x21; c < 0x7F; ++c) awkward.emplace_back(1, static_cast<char>(c));
    for (std::size_t i = 0; i < awkward.size(); ++i) {
        // The other seven slots hold different plain letters, so a key that spilled over its line
        // would shift its neighbours and show up.
        KeySlots slots = {"Q", "R", "T", "Y", "U", "O", "P", "Z"};
        // The position moves with the index, so the awkward keys pass through all eight lines;
        // number 9, for example, goes to slot 1.
        slots[i % 8] = awkward[i];
        SCOPED_TRACE(StoredKeyLine(awkward[i]));
        WriteControlsFile(files, slots);
        KeyBindings k;
        LoadKeyBindings(k, files);
        KeySlots back = InFileOrder(k);
        // Loading turns glyph bytes into arrow keys, while the slots hold glyphs. "\x18" comes
        // back as keys::kUp and has to become "\x18" again before the comparison.
        for (auto& slot : back) slot = ToArrowGlyph(slot);
        EXPECT_EQ(back, slots);
    }
}

TEST_F(ControlsFileTest, TheWrittenFileIsEightLinesInTheirForms) {
    // Arrows are given both as keys and as glyphs; both forms are written as the one glyph byte
    // and load as the arrow key.
    WriteControlsFile(files, {keys::kUp, "\x19", keys::kLeft, "\x10", "W", ",", " ", "\r"});
    EXPECT_EQ(Get(), "\x18\r\n\x19\r\n\x11\r\n\x10\r\nW\r\n\"\\x2C\"\r\n\"\\x20\"\r\n\"\\x0D\"\r\n");
    const KeySlots back = Load();
    EXPECT_EQ(back, (KeySlots{keys::kUp, keys::kDown, keys::kLeft, keys::kRight, "W", ",", " ", "\r"}));
}

TEST_F(ControlsFileTest, AFailedWriteKeepsTheOldKeys) {
    const std::string old = "\x18\r\n\x19\r\n\x11\r\n\x10\r\nW\r\nS\r\nA\r\nD\r\n";
    Put(old);
    for (const int16_t code : std::array<int16_t, 2>{61, 70}) {
        files.SetWriteFault([code](std::string_view) { return std::optional<int16_t>(code); });
        // None of the new keys occurs in the old file, so even a partly written set would show in
        // the comparison.
        EXPECT_EQ(CodeOf([&] { WriteControlsFile(files, {"1", "2", "3", "4", "5", "6", "7", "8"}); }), code);
        EXPECT_EQ(Get(), old);
    }
}

TEST(StoredKeyForm, AnyItemReadsWithoutHarmAndAnyKeyRoundTrips) {
    // The seed is fixed so that a failing round comes up again on the next run with the same
    // library.
    std::mt19937 random(20240611);
    // Weighted towards quotes, escapes, hex digits and separators, where reading can go wrong. The
    // zero is added as a character because a literal would end there.
    const std::string alphabet = std::string("\"\\xX0aF9,\r\n \t;H") + '\0' + "\x18\xff";
    // Both bounds are inclusive, hence the size less one.
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1), length(0, 12);
    std::uniform_int_distribution<int> byte(0, 255), keyLength(0, 3);
    for (int round = 0; round < 3000; ++round) {
        // Any bytes as a file: eight items or code 62, never a crash or a hang.
        std::string file;
        // Between 0 and 48 bytes in steps of four, so files too short for eight items are common
        // and the empty one occurs too.
        for (std::size_t n = length(random) * 4; n > 0; --n) file.push_back(alphabet[pick(random)]);
        platform::TextReader reader(file);
        try {
            for (int i = 0; i < 8; ++i) (void)KeyFromStoredItem(reader.ReadItem());
        } catch (const GameError& e) {
            // Running out of items is the one failure allowed; another code fails here, and an
            // exception of another type escapes and fails the test.
            EXPECT_EQ(e.code, 62);
        }
        // Any key text, written and read by the file's rules, comes back.
        std::string key;
        for (int n = keyLength(random); n > 0; --n) key.push_back(static_cast<char>(byte(random)));
        // The NEXT line shows where reading stopped. Were a key such as "a,b" written plainly, the
        // first read would give "a" and the second "b" instead of NEXT.
        platform::TextReader line(StoredKeyLine(key) + "\r\nNEXT\r\n");
        // An arrow may be drawn as its glyph or as its two-character key, and the stored line
        // keeps no difference between them. Both sides are therefore brought to the key form
        // before they are compared.
        EXPECT_EQ(FromArrowGlyph(KeyFromStoredItem(line.ReadItem())), FromArrowGlyph(ToArrowGlyph(key)));
        EXPECT_EQ(line.ReadItem(), "NEXT");
    }
}

} // namespace
} // namespace kalo
