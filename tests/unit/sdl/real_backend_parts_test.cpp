// The real backend's decisions that need no window: key translation, the terminal's text,
// the picture's place in the window and its sharp scaling.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/backend/machine_access.h"
#include "platform/host/code_page.h"
#include "platform/host/key_translation.h"
#include "platform/host/view_fit.h"
#include "platform/key_table.h"
#include "platform/keyboard.h"
#include "platform/sdl/desktop.h"
#include "platform/sdl/frame_changes.h"
#include "platform/sdl/sharp_scaler.h"
#include "platform/sdl/terminal_text.h"

namespace kalo::platform {
namespace {

// --- keyboard ---

// One host event: a press, or the text it typed.
struct HostEvent {
    // For a text event this stays at its default and is not passed on.
    KeyPress press;
    std::string text;
    // Chooses which of the translator's two entry points, Text or Press, the event goes to.
    bool isText = false;
};

HostEvent Press(HostKey key) { return {KeyPress{key}, {}, false}; }
HostEvent Ctrl(char letter) { return {KeyPress{HostKey::Letter, letter, true}, {}, false}; }
// A letter's press carries no character by itself; a test that expects one adds the matching Text
// event after it.
HostEvent Letter(char letter) { return {KeyPress{HostKey::Letter, letter}, {}, false}; }
HostEvent Text(std::string text) { return {KeyPress{}, std::move(text), true}; }
HostEvent Keypad(HostKey key, bool numLock) {
    KeyPress p{key};
    p.numLock = numLock;
    return {p, {}, false};
}
HostEvent Repeat(HostEvent e) {
    // For a text event the mark is not passed to the translator, which has to know from the press
    // before it that the text is a repeat.
    e.press.repeat = true;
    return e;
}
HostEvent Alt(HostEvent e) {
    e.press.alt = true;
    return e;
}

// The keys the game would read after the events, in order.
std::vector<std::string> Queue(const std::vector<HostEvent>& events, Keyboard& keyboard, int* toggles = nullptr) {
    // One translator serves the whole list, because what a text event gives depends on the press
    // before it.
    KeyTranslator translator;
    for (const HostEvent& e : events) {
        const KeyAction action = e.isText ? translator.Text(e.text) : translator.Press(e.press);
        // The toggle is counted apart from the keys; callers that don't care about it pass null.
        if (toggles && action.toggleFullScreen) ++*toggles;
        // Everything is pushed before anything is read, as when the game is slow to ask. Whether a
        // repeat is dropped therefore depends on the keys still waiting in the queue.
        for (const std::string& key : action.keys) keyboard.Push(key, action.repeat);
    }
    std::vector<std::string> read;
    while (!keyboard.Empty()) read.push_back(keyboard.Pop());
    return read;
}

std::vector<std::string> Queue(const std::vector<HostEvent>& events) {
    Keyboard keyboard;
    return Queue(events, keyboard);
}

std::string Ext(char scan) { return keys::Extended(scan); }

TEST(KeyTranslation, EveryKeyGivesTheTextReadKeyReturns) {
    const std::vector<std::pair<std::vector<HostEvent>, std::string>> cases = {
        // Printable characters come as typed: Shift, Caps Lock and the layout already applied.
        {{Letter('a'), Text("a")}, "a"},
        {{Letter('a'), Text("A")}, "A"},
        {{Press(HostKey::Other), Text(" ")}, " "},
        {{Press(HostKey::Other), Text("!")}, "!"},
        {{Letter('u'), Text("\xC3\xBC")}, "\x81"}, // u with diaeresis, 129 on the PC
        {{Letter('e'), Text("\xC3\xA9")}, "\x82"},
        {{Press(HostKey::Enter)}, "\r"},
        {{Press(HostKey::KeypadEnter)}, "\r"},
        {{Press(HostKey::Escape)}, "\x1b"},
        {{Press(HostKey::Backspace)}, "\b"},
        {{Press(HostKey::Tab)}, "\t"},
        {{Ctrl('a')}, "\x01"},
        {{Ctrl('x')}, "\x18"},
        {{Ctrl('z')}, "\x1a"},
        {{Press(HostKey::Up)}, Ext('H')},
        {{Press(HostKey::Down)}, Ext('P')},
        {{Press(HostKey::Left)}, Ext('K')},
        {{Press(HostKey::Right)}, Ext('M')},
        {{Press(HostKey::Home)}, Ext('G')},
        {{Press(HostKey::End)}, Ext('O')},
        {{Press(HostKey::PageUp)}, Ext('I')},
        {{Press(HostKey::PageDown)}, Ext('Q')},
        {{Press(HostKey::Insert)}, Ext('R')},
        {{Press(HostKey::Delete)}, Ext('S')},
        {{Press(HostKey::F1)}, Ext(';')},
        {{Press(HostKey::F2)}, Ext('<')},
        {{Press(HostKey::F5)}, Ext('?')},
        {{Press(HostKey::F9)}, Ext('C')},
        {{Press(HostKey::F10)}, Ext('D')},
        {{Press(HostKey::F11)}, Ext(static_cast<char>(133))},
        {{Press(HostKey::F12)}, Ext(static_cast<char>(134))},
        // The keypad is the cursor block without Num Lock and digits (as text) with it.
        {{Keypad(HostKey::Keypad8, false)}, Ext('H')},
        {{Keypad(HostKey::Keypad2, false)}, Ext('P')},
        {{Keypad(HostKey::Keypad4, false)}, Ext('K')},
        {{Keypad(HostKey::Keypad6, false)}, Ext('M')},
        {{Keypad(HostKey::Keypad7, false)}, Ext('G')},
        {{Keypad(HostKey::Keypad1, false)}, Ext('O')},
        {{Keypad(HostKey::Keypad9, false)}, Ext('I')},
        {{Keypad(HostKey::Keypad3, false)}, Ext('Q')},
        {{Keypad(HostKey::Keypad0, false)}, Ext('R')},
        {{Keypad(HostKey::KeypadPeriod, false)}, Ext('S')},
        {{Keypad(HostKey::Keypad8, true), Text("8")}, "8"},
    };
    // Comparing with a list of one also catches a key that arrives twice, for example once from
    // the press and again from its text.
    for (const auto& [events, expected] : cases) {
        // The message gives the length and first byte as numbers since many of these keys are
        // control characters or start with a zero byte.
        EXPECT_EQ(Queue(events), std::vector<std::string>{expected})
            << "expected key of " << expected.size() << " bytes, first "
            << static_cast<int>(static_cast<unsigned char>(expected[0]));
    }
}

TEST(KeyTranslation, KeysThatTypeNothingTheGameKnowsGiveNoKey) {
    const std::vector<std::pair<std::vector<HostEvent>, std::vector<std::string>>> cases = {
        {{Letter('a')}, {}}, // the letter comes with its text, not its press
        {{Press(HostKey::Other)}, {}}, // Shift, Caps Lock and the like
        {{Keypad(HostKey::Keypad5, false)}, {}}, // the keypad's middle key moves nothing
        {{Press(HostKey::Other), Text("\xE2\x82\xAC")}, {}}, // the euro sign is not in the PC's set
        {{Ctrl('x'), Text("x")}, {"\x18"}}, // a system that also sends the letter: not typed twice
        {{Alt(Ctrl('x')), Text("@")}, {"@"}}, // AltGr seen as Ctrl+Alt types its character
    };
    // The case number stands in for a name, as most of these events have no readable text.
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(Queue(cases[i].first), cases[i].second) << "case " << i;
}

TEST(KeyTranslation, AltEnterSwitchesFullScreenAndNeverReachesTheGame) {
    Keyboard keyboard;
    int toggles = 0;
    // The first Alt+Enter and the keypad's one each toggle. The repeated one neither toggles nor
    // gives a key, and just the last Enter, without Alt, reaches the queue.
    const auto read = Queue({Alt(Press(HostKey::Enter)), Repeat(Alt(Press(HostKey::Enter))),
                             Alt(Press(HostKey::KeypadEnter)), Press(HostKey::Enter)},
                            keyboard, &toggles);
    EXPECT_EQ(toggles, 2) << "a held Alt+Enter switches once";
    EXPECT_EQ(read, std::vector<std::string>{"\r"});
}

TEST(KeyTranslation, RepeatsOfAHeldKeyOnlyEnterAnEmptyQueue) {
    // Player 2 holds Down (repeating) while player 1 presses W and D: the presses are not
    // kept waiting behind a pile of repeats.
    const std::vector<HostEvent> events = {
        Press(HostKey::Down),
        Repeat(Press(HostKey::Down)),
        Repeat(Press(HostKey::Down)),
        Letter('w'),
        Text("W"),
        Repeat(Press(HostKey::Down)),
        Repeat(Letter('d')),
        Repeat(Text("D")),
        Letter('d'),
        Text("D"),
    };
    // Down enters the empty queue and its repeats find it waiting, so they are dropped. The first
    // D is dropped too, as it belongs to a repeated press, and the D in the result comes from the
    // fresh press after it.
    EXPECT_EQ(Queue(events), (std::vector<std::string>{Ext('P'), "W", "D"}));
    // On an empty queue a repeat does enter, typed text included.
    EXPECT_EQ(Queue({Repeat(Letter('s')), Repeat(Text("s"))}), std::vector<std::string>{"s"});
}

TEST(KeyTranslation, TextOfSeveralCharactersQueuesEachInOrder) {
    // One text event can hold several characters. The last two bytes are a single UTF-8 character,
    // so three keys come out, not four.
    EXPECT_EQ(Queue({Press(HostKey::Other), Text("ab\xC3\xA4")}), (std::vector<std::string>{"a", "b", "\x84"}));
}

// The keys the window (and the page, through the same translator) gives are exactly the
// keyboard's table that the recording's reader and the controls screen hold keys to: every
// press with every modifier and every character the PC's set can type.
TEST(KeyTranslation, GivesExactlyTheKeysOfTheKeyboardsTable) {
    std::set<std::string> given;
    KeyTranslator translator;
    // The loop walks the enumerators by number, so it covers all keys only while Other stays the
    // first and KeypadPeriod the last of HostKey.
    for (int key = static_cast<int>(HostKey::Other); key <= static_cast<int>(HostKey::KeypadPeriod); ++key)
        for (int modifiers = 0; modifiers < 8; ++modifiers)
            for (char letter = 'a' - 1; letter <= 'z'; ++letter) {
                // The character before 'a' stands for "no letter" and is passed as zero. The three
                // low bits of modifiers give every combination of the three flags.
                KeyPress press{static_cast<HostKey>(key), letter < 'a' ? '\0' : letter, (modifiers & 1) != 0,
                               (modifiers & 2) != 0, (modifiers & 4) != 0};
                for (std::string& k : translator.Press(press).keys) given.insert(std::move(k));
            }
    for (uint32_t ch = 0; ch < 0x10000; ++ch) {
        std::string text;
        AppendUtf8(text, static_cast<char32_t>(ch));
        // A blank press goes before each text because the translator remembers the last press:
        // after Ctrl+X, for instance, it swallows the letter that follows.
        translator.Press(KeyPress{});
        for (std::string& k : translator.Text(text).keys) given.insert(std::move(k));
    }
    std::set<std::string> table;
    // The table is read back by asking about all one-byte and all two-byte strings, so an entry
    // that no key gives is found as well as a key the table lacks.
    for (int a = 0; a < 256; ++a) {
        const std::string one(1, static_cast<char>(a));
        if (IsKeyboardKey(one)) table.insert(one);
        for (int b = 0; b < 256; ++b) {
            // The braces make a string of these two characters; parentheses would mean a count and
            // a fill character.
            const std::string two{static_cast<char>(a), static_cast<char>(b)};
            if (IsKeyboardKey(two)) table.insert(two);
        }
    }
    // Set equality alone would still hold if both sides lost the same key, which is why the size
    // is checked too. The 22 scan codes are ten cursor block keys and F1 to F12.
    EXPECT_EQ(given, table);
    // Ctrl+A to Esc (1 to 27), 32 to 126, the upper half, and 22 scan codes.
    EXPECT_EQ(table.size(), 27u + 95u + 128u + 22u);
}

TEST(CodePage, TheUpperHalfAndTheArrowsRoundTripThroughUnicode) {
    // Each of the 128 upper codes must have a Unicode character of its own, or the way back would
    // give a different code.
    for (int c = 128; c < 256; ++c) {
        const char32_t u = Cp437ToUnicode(static_cast<uint8_t>(c));
        EXPECT_EQ(UnicodeToCp437(u), std::optional<uint8_t>(static_cast<uint8_t>(c))) << c;
    }
    EXPECT_EQ(Cp437ToUnicode(24), U'\u2191');
    EXPECT_EQ(Cp437ToUnicode(25), U'\u2193');
    EXPECT_EQ(Cp437ToUnicode(16), U'\u25BA');
    EXPECT_EQ(Cp437ToUnicode(17), U'\u25C4');
    // The pictures of control characters are shown, but typing them gives no key.
    EXPECT_EQ(UnicodeToCp437(U'\u2191'), std::nullopt);
    // The input has characters of one, two, three and four bytes, so every UTF-8 length is decoded
    // once.
    EXPECT_EQ(DecodeUtf8("a\xC3\xBC\xE2\x86\x91\xF0\x9F\x98\x80"),
              (std::vector<char32_t>{U'a', U'\u00FC', U'\u2191', U'\U0001F600'}));
    // A lead byte without its continuation becomes one replacement character and the "a" after it
    // is kept. A stray continuation byte gets its own. The literal is split because "\xC3a" would
    // read the a as a further hex digit.
    EXPECT_EQ(DecodeUtf8("\xC3"
                         "a\x80"),
              (std::vector<char32_t>{U'\uFFFD', U'a', U'\uFFFD'}));
}

// --- the terminal ---

class TerminalTextTest : public ::testing::Test {
protected:
    void Print(int row, uint8_t fg, uint8_t bg, std::string_view text) {
        // Printing starts at the left edge of the row, so leading blanks in the text show up as
        // such in the output.
        screen.SetCursor(row, 0);
        screen.SetColours(fg, bg);
        screen.Write(text);
        // The colours go back to 7 on 0, so the next Clear or Write in a test does not inherit
        // those of this line.
        screen.SetColours(7, 0);
    }
    // The fixture is built anew for each test, so no text or colour carries over from one to the
    // next.
    TextScreen screen;
};

TEST_F(TerminalTextTest, PlainTextTrimsTrailingBlanksAndEmptyLines) {
    screen.Clear();
    Print(1, 2, 4, "  Vornix   ");
    Print(2, 7, 0, "GAME OVER");
    // Row 0 is blank but stays as an empty line, since text follows below it. The blanks after the
    // name go even though they have a red background, because without colours they show nothing.
    EXPECT_EQ(TerminalText(screen, false), "\n  Vornix\nGAME OVER\n");
    screen.Clear();
    // A blank screen gives no text at all, not even a line end.
    EXPECT_EQ(TerminalText(screen, false), "");
}

TEST_F(TerminalTextTest, ColoursBecomeAnsiSequencesWithRedAndBlueSwapped) {
    screen.Clear();
    Print(0, 2, 4, "AB "); // green on red, the blank still shows its red
    Print(1, 15, 1, "C"); // bright white on blue
    Print(2, 7, 0, "plain");
    Print(3, 14, 0, "Y"); // yellow
    // The PC counts blue as 1 and red as 4, ANSI the other way round. So background 4 becomes 41
    // and background 1 becomes 44, and foreground 14, bright 6, becomes bright 3, written 93.
    // Colours 7 on 0 get no sequence at all.
    EXPECT_EQ(TerminalText(screen, true),
              "\x1b[0;32;41mAB \x1b[0m\n"
              "\x1b[0;97;44mC\x1b[0m\n"
              "plain\n"
              "\x1b[0;93;40mY\x1b[0m\n");
}

TEST_F(TerminalTextTest, ThePcCharactersAreShownAsUnicode) {
    screen.Clear();
    // These bytes are control characters, but on the screen they are the PC's pictures: two arrows
    // and two triangles. Sent to a terminal unchanged they would not be shown that way.
    Print(0, 7, 0, std::string{'\x18', '\x19', '\x10', '\x11', ' ', '\x81'});
    EXPECT_EQ(TerminalText(screen, false), "\xE2\x86\x91\xE2\x86\x93\xE2\x96\xBA\xE2\x97\x84 \xC3\xBC\n");
}

// --- the picture in the window ---

TEST(ViewFitting, ThePictureIsFourByThreeCentredWithWholePreScales) {
    struct Case {
        int w, h;
        ViewFit fit;
    };
    // For 1280x1024 the largest 4:3 picture is 1280x960, leaving 64 rows, 32 of them above. The
    // pre-scales are the scales rounded up: 1280 / 320 is 4, and 960 / 200 is 4.8 and becomes 5.
    // An odd remainder is rounded down, so 333 spare columns put the picture at 166.
    const Case cases[] = {
        {960, 720, {{0, 0, 960, 720}, 3, 4}},       {1280, 1024, {{0, 32, 1280, 960}, 4, 5}},
        {1920, 1080, {{240, 0, 1440, 1080}, 5, 6}}, {1000, 500, {{166, 0, 667, 500}, 3, 3}},
        {700, 1000, {{0, 237, 700, 525}, 3, 3}},    {320, 240, {{0, 0, 320, 240}, 1, 2}},
        {640, 400, {{53, 0, 533, 400}, 2, 2}},
    };
    for (const Case& c : cases) EXPECT_EQ(FitView(c.w, c.h, 0), c.fit) << c.w << "x" << c.h;
    // The text screen's 640x400 picture takes the same place with its own pre-scales.
    const Case text[] = {
        {960, 720, {{0, 0, 960, 720}, 2, 2}},
        {1280, 960, {{0, 0, 1280, 960}, 2, 3}},
        {1920, 1080, {{240, 0, 1440, 1080}, 3, 3}},
    };
    for (const Case& c : text) EXPECT_EQ(FitView(c.w, c.h, 0, 640, 400), c.fit) << c.w << "x" << c.h;
}

TEST(SharpScaling, TheTextScreensPictureShowsEveryPixelAtItsCentre) {
    // Where every text pixel spans two window pixels or more each way.
    std::vector<uint32_t> picture(640 * 400);
    // Neighbouring pixels differ in their grey, so a picture shifted by one pixel would not pass.
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x)
            picture[static_cast<std::size_t>(y * 640 + x)] = static_cast<uint32_t>((x * 31 + y * 17) % 251) * 0x010101;
    // The smallest of these windows gives 2 window pixels across and 2.4 down for each text pixel.
    for (auto [w, h] : {std::pair{1280, 960}, std::pair{1920, 1440}, std::pair{2560, 1440}}) {
        SharpScaler scaler(640, 400);
        scaler.SetWindow(w, h);
        scaler.Draw(picture, {0, 0, 0, 0});
        const ViewRect d = scaler.Fit().dest;
        int wrong = 0;
        for (int y = 0; y < 400; ++y)
            for (int x = 0; x < 640; ++x) {
                // The centre of pixel x is (x + 1/2) * width / 640, doubled above and below to
                // stay in whole numbers. At 1280x960 the first pixel's centre is window pixel (1,
                // 1).
                const int wx = d.x + (2 * x + 1) * d.w / 1280, wy = d.y + (2 * y + 1) * d.h / 800;
                wrong += scaler.Image()[static_cast<std::size_t>(wy * w + wx)] !=
                         picture[static_cast<std::size_t>(y * 640 + x)];
            }
        EXPECT_EQ(wrong, 0) << w << "x" << h;
    }
}

TEST(TextWindow, TheTextScreensShowInTheWindowOnlyWithNoTerminal) {
    // (Whether the program allows it, from KALO_NO_DIALOG, is the program's: ProgramEnvironment.)
    const std::tuple<bool, bool, bool> cases[] = {
        {false, true, true}, {false, false, false}, {true, true, false}, {true, false, false}};
    // Each case is terminal, allowed, wanted. A terminal rules the window out even when it is
    // allowed.
    for (const auto& [terminal, allowed, wanted] : cases)
        EXPECT_EQ(WantsTextWindow(terminal, allowed), wanted) << terminal << " " << allowed;
}

TEST(TextWindow, OutputsAreOneWhenTheyAreTheSameFile) {
    // The standard output and error both on one pipe (or terminal), or on two.
    int ends[2], other[2];
    // The test must stop if this fails, as the descriptors would then be uninitialised.
    ASSERT_EQ(::pipe(ends), 0);
    ASSERT_EQ(::pipe(other), 0);
    // The copy has another number but refers to the same pipe, so comparing the descriptor numbers
    // would not be enough.
    const int copy = ::dup(ends[1]);
    EXPECT_TRUE(SameOutput(ends[1], copy));
    EXPECT_FALSE(SameOutput(ends[1], other[1]));
    // An invalid descriptor is not the same output as anything; the answer is false.
    EXPECT_FALSE(SameOutput(ends[1], -1));
    for (int fd : {ends[0], ends[1], copy, other[0], other[1]}) ::close(fd);
}

// A picture of one-pixel columns and rows of two colours: the trails the game draws.
std::vector<uint32_t> Stripes(uint32_t a, uint32_t b) {
    std::vector<uint32_t> picture(320 * 200);
    // The colour depends on x + y, so it alternates along each row and each column and one picture
    // serves the checks of both axes.
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) picture[static_cast<std::size_t>(y * 320 + x)] = ((x + y) % 2) ? b : a;
    return picture;
}

std::vector<uint32_t> Pattern() {
    // The colours are scattered but fixed, so a failure comes back the same on every run. The
    // product is unsigned and may wrap, and the mask keeps the 24 colour bits.
    std::vector<uint32_t> picture(320 * 200);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x)
            picture[static_cast<std::size_t>(y * 320 + x)] =
                static_cast<uint32_t>((x * 7919 + y * 104729) * 2654435761u) & 0xFFFFFF;
    return picture;
}

// The sizes mix whole and fractional scales, with bars at the sides (1000x500), above and below
// (700x1000) or none (960x720).
const std::pair<int, int> kWindowSizes[] = {{960, 720},  {1280, 1024}, {1920, 1080}, {641, 481},
                                            {1000, 500}, {700, 1000},  {2560, 1440}, {800, 600}};

TEST(SharpScaling, EveryPixelShowsItsOwnColourAtItsCentreAndTheBarsAreBlack) {
    const auto picture = Pattern();
    for (auto [w, h] : kWindowSizes) {
        SharpScaler scaler;
        scaler.SetWindow(w, h);
        // The rectangle of changes is empty, yet a scaler that has not drawn at this window size
        // must paint the whole window, bars included.
        EXPECT_EQ(scaler.Draw(picture, {0, 0, 0, 0}), (PixelRect{0, 0, w, h})) << "the first draw paints everything";
        const ViewRect d = scaler.Fit().dest;
        int wrong = 0;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 320; ++x) {
                // At 960x720, where a pixel is 3 wide, pixel 133 covers window columns 399 to 401
                // and this gives 267 * 960 / 640 = 400, the middle one.
                const int wx = d.x + (2 * x + 1) * d.w / 640, wy = d.y + (2 * y + 1) * d.h / 400;
                wrong += scaler.Image()[static_cast<std::size_t>(wy * w + wx)] !=
                         picture[static_cast<std::size_t>(y * 320 + x)];
            }
        EXPECT_EQ(wrong, 0) << w << "x" << h;
        // Counting keeps a failure to one message for each window size instead of one for each
        // pixel.
        int lit = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const bool inside = x >= d.x && x < d.x + d.w && y >= d.y && y < d.y + d.h;
                if (!inside) lit += scaler.Image()[static_cast<std::size_t>(y * w + x)] != 0;
            }
        EXPECT_EQ(lit, 0) << w << "x" << h;
    }
}

TEST(SharpScaling, OnePixelTrailsStayCrispAndEven) {
    // Along a row of one-pixel stripes every pixel shows as a run of its pure colour, all
    // runs within one window pixel of the same length, with at most one blended window
    // pixel between two runs.
    const uint32_t a = 0x0000FF, b = 0xFFFF00;
    const auto picture = Stripes(a, b);
    for (auto [w, h] : kWindowSizes) {
        SharpScaler scaler;
        scaler.SetWindow(w, h);
        scaler.Draw(picture, {});
        const ViewRect d = scaler.Fit().dest;
        // Walks one line of window pixels along either axis; pixelAt hides which one it is. The
        // line is split into runs of pure colour and the blended pixels between them.
        auto check = [&](auto pixelAt, int length, const char* axis) {
            std::vector<int> runs;
            int run = 0, blended = 0, maxBlended = 0;
            for (int i = 0; i < length; ++i) {
                const uint32_t c = pixelAt(i);
                // The first pixel is its own predecessor, so it does not count as a change of
                // colour.
                const uint32_t previous = i > 0 ? pixelAt(i - 1) : c;
                if (c == a || c == b) {
                    // A run ends at a change of colour or at a blended pixel, whichever separates
                    // it from the next one.
                    if (c != previous || blended) {
                        if (run) runs.push_back(run);
                        run = 0;
                    }
                    ++run;
                    // The longest blend is brought up to date when a pure colour returns, so just
                    // the blends between runs count.
                    maxBlended = std::max(maxBlended, blended);
                    blended = 0;
                } else {
                    ++blended;
                }
            }
            // The last run has no pixel after it to end it, so it is added here.
            runs.push_back(run);
            // One run for each picture pixel means none was lost or merged. It must stop the check
            // on failure, since the next line steps in from both ends of the list.
            ASSERT_EQ(runs.size(), axis[0] == 'x' ? 320u : 200u) << w << "x" << h << " along " << axis;
            // The first and last runs are left out: they lie at the picture's edge and have a
            // neighbour on one side only.
            const auto [shortest, longest] = std::minmax_element(runs.begin() + 1, runs.end() - 1);
            EXPECT_LE(*longest - *shortest, 1) << w << "x" << h << " along " << axis;
            EXPECT_LE(maxBlended, 1) << w << "x" << h << " along " << axis;
        };
        // Half the size falls on the border between two picture pixels, where the window may show
        // a blend. One further is inside a pixel: at 960x720, row 361 lies in picture row 100,
        // which starts at 360.
        const int midY = d.y + d.h / 2 + 1, midX = d.x + d.w / 2 + 1;
        check([&](int i) { return scaler.Image()[static_cast<std::size_t>(midY * w + d.x + i)]; }, d.w, "x");
        check([&](int i) { return scaler.Image()[static_cast<std::size_t>((d.y + i) * w + midX)]; }, d.h, "y");
    }
}

TEST(SharpScaling, AChangedPixelRepaintsOnlyItsNeighbourhoodAndMatchesAFullRepaint) {
    auto picture = Pattern();
    for (auto [w, h] : kWindowSizes) {
        SharpScaler scaler;
        scaler.SetWindow(w, h);
        scaler.Draw(picture, {});
        // Inverting all 24 bits is sure to change the pixel. The change stays in the picture for
        // the next window size, where a new scaler first draws it in full.
        picture[static_cast<std::size_t>(77 * 320 + 133)] ^= 0xFFFFFF;
        // The second corner is exclusive, so this rectangle is the single pixel (133, 77).
        const PixelRect painted = scaler.Draw(picture, {133, 77, 134, 78});
        const ViewRect d = scaler.Fit().dest;
        const double sx = d.w / 320.0, sy = d.h / 200.0;
        // The limit allows the pixel and its blended edges: at 960x720 the scales are 3 and 3.6,
        // so at most 6 window pixels each way.
        EXPECT_LE(painted.x1 - painted.x0, static_cast<int>(sx) + 3) << w << "x" << h;
        EXPECT_LE(painted.y1 - painted.y0, static_cast<int>(sy) + 3) << w << "x" << h;
        // The painted part must also reach far enough: at 960x720 it starts at column 400 or
        // before and ends at 402 or later.
        EXPECT_LE(painted.x0, d.x + static_cast<int>(133 * sx) + 1);
        EXPECT_GE(painted.x1, d.x + static_cast<int>(134 * sx));
        SharpScaler fresh;
        fresh.SetWindow(w, h);
        fresh.Draw(picture, {});
        // Comparing the whole image shows both that the changed pixel was blended as in a full
        // draw and that nothing outside it was touched.
        EXPECT_TRUE(scaler.Image() == fresh.Image()) << w << "x" << h;
        EXPECT_TRUE(scaler.Draw(picture, {}).Empty()) << "nothing changed, nothing painted";
    }
}

TEST(FrameChanges, ChangedPixelsGoToTheWindowInAFewSmallRectangles) {
    using Points = std::vector<std::pair<int, int>>;
    struct Case {
        const char* name;
        Points changed;
        std::vector<PixelRect> rects;
    };
    // The grid has 16 by 10 points, 20 apart. They are too far apart to join, yet the expected
    // answer is the one rectangle around them all, not 160 small ones.
    Points grid;
    for (int y = 5; y < 200; y += 20)
        for (int x = 5; x < 320; x += 20) grid.emplace_back(x, y);
    // Rectangles come from the top row down, so the head at row 95 precedes the one at row 100. In
    // a row a gap of four unchanged pixels is joined and one of eight is not. Changes in touching
    // rows share a rectangle, but one unchanged row between them keeps them apart.
    const Case cases[] = {
        {"nothing", {}, {}},
        {"one pixel", {{133, 77}}, {{133, 77, 134, 78}}},
        {"two heads far apart", {{100, 100}, {277, 95}}, {{277, 95, 278, 96}, {100, 100, 101, 101}}},
        {"close in a row", {{10, 5}, {15, 5}}, {{10, 5, 16, 6}}},
        {"a gap of eight apart", {{10, 5}, {19, 5}}, {{10, 5, 11, 6}, {19, 5, 20, 6}}},
        {"rows next to each other", {{50, 50}, {52, 51}}, {{50, 50, 53, 52}}},
        {"a row between", {{50, 50}, {50, 52}}, {{50, 50, 51, 51}, {50, 52, 51, 53}}},
        {"scattered everywhere", grid, {{5, 5, 306, 186}}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> shown(320 * 200, 7), frame = shown;
        // The same changes are made once as bytes and once as colours, the colours differing in
        // their lowest bit alone, so both forms must find the same rectangles.
        std::vector<uint32_t> shownColours(320 * 200, 0x102030), frameColours = shownColours;
        for (auto [x, y] : c.changed) {
            frame[static_cast<std::size_t>(y * 320 + x)] = 9;
            frameColours[static_cast<std::size_t>(y * 320 + x)] = 0x102031;
        }
        // Both calls use this list, so the second must replace what the first left there, not add
        // to it.
        std::vector<PixelRect> rects;
        ChangedRects(frame, shown, rects);
        EXPECT_EQ(rects, c.rects) << c.name;
        ChangedRects(frameColours, shownColours, rects);
        EXPECT_EQ(rects, c.rects) << c.name << ", as colours";
    }
}

// A change of the colour registers repaints only where a pixel's colour changed: the round
// clock's colour is the clock's digits, not the whole window.
TEST(FrameChanges, AChangedColourRegisterRepaintsOnlyThePixelsOfThatColour) {
    std::vector<uint8_t> frame(320 * 200, 3);
    // The block is 32 by 8 pixels, which gives the exclusive corner (304, 8) expected below.
    for (int y = 0; y < 8; ++y)
        for (int x = 272; x < 304; ++x) frame[static_cast<std::size_t>(y * 320 + x)] = 255;
    frame[static_cast<std::size_t>(150 * 320 + 10)] = 254;
    std::array<Rgb6, 256> before{}, after{};
    // Every register gets a colour of its own within the range 0 to 63: the remainder by 64 and
    // the quotient by 4 together identify the index. No two colours can hide a change by being
    // equal.
    for (std::size_t i = 0; i < 256; ++i)
        before[i] = after[i] = {static_cast<uint8_t>(i % 64), static_cast<uint8_t>(i / 4), 0};
    // Turns the same frame into what would be seen with the given registers. The comparison is
    // then between colours, and the frame's own bytes, which do not change, play no part.
    auto seen = [&](const std::array<Rgb6, 256>& registers) {
        const std::array<uint32_t, 256> colours = RegisterColours(registers);
        std::vector<uint32_t> out(frame.size());
        for (std::size_t i = 0; i < frame.size(); ++i) out[i] = colours[frame[i]];
        return out;
    };
    struct Case {
        const char* what;
        std::size_t index;
        Rgb6 colour;
        std::vector<PixelRect> rects;
    };
    // Register 255 starts as {63, 63, 0} and 254 as {62, 63, 0}, so the first two cases are real
    // changes. Register 100 also changes, but no pixel has that value, and the last case writes
    // back what was there.
    const Case cases[] = {
        {"the clock's colour", 255, {63, 0, 0}, {{272, 0, 304, 8}}},
        {"a colour on one pixel", 254, {0, 63, 0}, {{10, 150, 11, 151}}},
        {"a colour nothing uses", 100, {63, 63, 63}, {}},
        {"a register written with the colour it had", 255, before[255], {}},
    };
    for (const Case& c : cases) {
        // Each case starts from the original registers, so exactly one of them can differ.
        after = before;
        after[c.index] = c.colour;
        std::vector<PixelRect> rects;
        ChangedRects(seen(after), seen(before), rects);
        EXPECT_EQ(rects, c.rects) << c.what;
    }
}

} // namespace
} // namespace kalo::platform
