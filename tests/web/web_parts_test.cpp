// The web backend's decisions that need no browser: the page's key events as the keys the
// game reads, which keys keep the browser's own action, the polled controllers and touch
// buttons as presses, and the text screen as HTML.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/keyboard.h"
#include "platform/web/web_keys.h"
#include "platform/web/web_pads.h"
#include "platform/web/web_text.h"

namespace kalo::platform {
namespace {

DomKeyEvent Dom(std::string key, std::string code) {
    DomKeyEvent e;
    e.key = std::move(key);
    e.code = std::move(code);
    return e;
}
DomKeyEvent With(bool DomKeyEvent::*flag, DomKeyEvent e) {
    e.*flag = true;
    return e;
}
DomKeyEvent Ctrl(DomKeyEvent e) { return With(&DomKeyEvent::ctrl, std::move(e)); }
DomKeyEvent Alt(DomKeyEvent e) { return With(&DomKeyEvent::alt, std::move(e)); }
DomKeyEvent NumLock(DomKeyEvent e) { return With(&DomKeyEvent::numLock, std::move(e)); }
DomKeyEvent Repeat(DomKeyEvent e) { return With(&DomKeyEvent::repeat, std::move(e)); }

// The keys the game would read after the events, in order.
std::vector<std::string> Queue(const std::vector<DomKeyEvent>& events) {
    KeyTranslator translator;
    Keyboard keyboard;
    for (const DomKeyEvent& e : events) {
        const KeyAction action = TranslateDomKey(translator, e);
        for (const std::string& key : action.keys) keyboard.Push(key, action.repeat);
    }
    std::vector<std::string> read;
    while (!keyboard.Empty()) read.push_back(keyboard.Pop());
    return read;
}

std::string Ext(char scan) { return keys::Extended(scan); }

TEST(WebKeys, EveryKeydownGivesTheTextReadKeyReturns) {
    const std::vector<std::pair<DomKeyEvent, std::vector<std::string>>> cases = {
        {Dom("a", "KeyA"), {"a"}},
        {Dom("A", "KeyA"), {"A"}}, // Shift or Caps Lock already applied
        {Dom("q", "KeyA"), {"q"}}, // the layout's letter, not the key's place
        {Dom(" ", "Space"), {" "}},
        {Dom("!", "Digit1"), {"!"}},
        {Dom("\xC3\xBC", "BracketLeft"), {"\x81"}}, // u with diaeresis, 129 on the PC
        {Dom("Enter", "Enter"), {"\r"}},
        {Dom("Enter", "NumpadEnter"), {"\r"}},
        {Dom("Escape", "Escape"), {"\x1b"}},
        {Dom("Backspace", "Backspace"), {"\b"}},
        {Dom("Tab", "Tab"), {"\t"}},
        {Dom("ArrowUp", "ArrowUp"), {Ext('H')}},
        {Dom("ArrowDown", "ArrowDown"), {Ext('P')}},
        {Dom("ArrowLeft", "ArrowLeft"), {Ext('K')}},
        {Dom("ArrowRight", "ArrowRight"), {Ext('M')}},
        {Dom("Home", "Home"), {Ext('G')}},
        {Dom("Delete", "Delete"), {Ext('S')}},
        {Dom("F1", "F1"), {Ext(';')}},
        {Dom("F10", "F10"), {Ext('D')}},
        {Dom("F12", "F12"), {Ext(static_cast<char>(134))}},
        {Ctrl(Dom("x", "KeyX")), {"\x18"}},
        {Ctrl(Dom("X", "KeyX")), {"\x18"}}, // with Shift too
        {Alt(Ctrl(Dom("@", "KeyQ"))), {"@"}}, // AltGr types the layout's third character
        {Alt(Dom("x", "KeyX")), {}},
        // The keypad: the cursor block without Num Lock, digits with it.
        {Dom("ArrowUp", "Numpad8"), {Ext('H')}},
        {Dom("PageDown", "Numpad3"), {Ext('Q')}},
        {Dom("Delete", "NumpadDecimal"), {Ext('S')}},
        {NumLock(Dom("8", "Numpad8")), {"8"}},
        {Dom("Clear", "Numpad5"), {}},
        // Keys that type nothing the game knows.
        {Dom("Shift", "ShiftLeft"), {}},
        {Dom("Dead", "BracketRight"), {}},
        {Dom("\xE2\x82\xAC", "KeyE"), {}}, // the euro sign is not in the PC's set
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(Queue({cases[i].first}), cases[i].second)
            << "case " << i << ": " << cases[i].first.key << " / " << cases[i].first.code;
    }
}

TEST(WebKeys, AltEnterSwitchesFullScreenAndRepeatsOnlyEnterAnEmptyQueue) {
    KeyTranslator translator;
    const KeyAction full = TranslateDomKey(translator, Alt(Dom("Enter", "Enter")));
    EXPECT_TRUE(full.toggleFullScreen);
    EXPECT_TRUE(full.keys.empty());
    // Player 2 holds S (repeating) while player 1 presses the arrows.
    EXPECT_EQ(Queue({Dom("s", "KeyS"), Repeat(Dom("s", "KeyS")), Dom("ArrowUp", "ArrowUp"), Repeat(Dom("s", "KeyS")),
                     Dom("ArrowLeft", "ArrowLeft")}),
              (std::vector<std::string>{"s", Ext('H'), Ext('K')}));
    EXPECT_EQ(Queue({Repeat(Dom("s", "KeyS"))}), std::vector<std::string>{"s"});
}

TEST(WebKeys, TheBrowserKeepsItsOwnKeys) {
    const std::vector<std::pair<DomKeyEvent, bool>> cases = {
        {Dom("F5", "F5"), true},
        {Dom("F11", "F11"), true},
        {Dom("F12", "F12"), true},
        {Ctrl(Dom("r", "KeyR")), true},
        {Ctrl(Dom("Tab", "Tab")), true},
        {Dom("ArrowDown", "ArrowDown"), false},
        {Dom(" ", "Space"), false},
        {Dom("Backspace", "Backspace"), false},
        {Dom("Tab", "Tab"), false},
        {Dom("F1", "F1"), false},
        {Ctrl(Dom("l", "KeyL")), true},
        {Ctrl(Dom("t", "KeyT")), true},
        {Ctrl(Dom("w", "KeyW")), true},
        {Ctrl(Dom("I", "KeyI")), true},
        {Ctrl(Dom("x", "KeyX")), true},
        {Ctrl(Dom("ArrowUp", "ArrowUp")), true},
        {Alt(Ctrl(Dom("@", "KeyQ"))), false},
        {Alt(Dom("ArrowLeft", "ArrowLeft")), false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(KeepsBrowserAction(cases[i].first), cases[i].second) << "case " << i << ": " << cases[i].first.code;
        EXPECT_TRUE(KeepsBrowserAction(With(&DomKeyEvent::meta, cases[i].first))) << "case " << i << " with Meta";
    }
}

// Polls of the Gamepad API one after the other, as the page makes them, and the presses each
// gives: the controllers take their seats as the window's do, a button or the D-pad is one
// press when it goes down, the stick a press when it leans into a direction, a held direction
// repeats, and the touch buttons are player 1's.
TEST(WebPads, PollsBecomeTheControllersPresses) {
    struct Poll {
        const char* what;
        int64_t at;
        std::vector<WebPadState> pads;
        uint32_t touch;
        std::vector<PadPlayerPress> presses;
    };
    const WebPadState a{0, "pad A", 0, 0, 0}, b{1, "pad B", 0, 0, 0};
    auto with = [](WebPadState pad, uint32_t buttons, double x = 0, double y = 0) {
        pad.buttons = buttons;
        pad.x = x;
        pad.y = y;
        return pad;
    };
    auto press = [](int player, PadKey key, bool repeat = false) { return PadPlayerPress{player, {key, repeat}}; };
    const std::vector<Poll> polls = {
        {"nothing connected", 0, {}, 0, {}},
        {"the first controller steers player 1", 1000, {with(a, kWebPadDown)}, 0, {press(1, PadKey::Down)}},
        {"held, no repeat before half a second", 400'000, {with(a, kWebPadDown)}, 0, {}},
        {"held half a second: a repeat", 501'000, {with(a, kWebPadDown)}, 0, {press(1, PadKey::Down, true)}},
        {"let go; the second steers player 2", 520'000, {a, with(b, kWebPadSouth)}, 0, {press(2, PadKey::Enter)}},
        {"East is Esc", 530'000, {with(a, kWebPadEast), b}, 0, {press(1, PadKey::Esc)}},
        {"the stick past half way", 540'000, {with(a, 0, -0.6), b}, 0, {press(1, PadKey::Left)}},
        {"falling back, not yet under a third", 550'000, {with(a, 0, -0.4), b}, 0, {}},
        {"leaning down along the other axis", 560'000, {with(a, 0, 0, 0.9), b}, 0, {press(1, PadKey::Down)}},
        {"two buttons at once, the D-pad's in order",
         570'000,
         {a, with(b, kWebPadUp | kWebPadRight)},
         0,
         {press(2, PadKey::Up), press(2, PadKey::Right)}},
        {"the touch buttons are player 1's", 580'000, {a, b}, kWebPadLeft, {press(1, PadKey::Left)}},
        {"pulled out, player 1's seat is free", 590'000, {b}, 0, {}},
        {"the same controller again takes player 1 back",
         600'000,
         {b, with(WebPadState{2, "pad A"}, kWebPadDown)},
         0,
         {press(1, PadKey::Down)}},
        {"a third controller steers nobody",
         610'000,
         {b, WebPadState{2, "pad A"}, with(WebPadState{3, "pad C"}, kWebPadSouth | kWebPadUp)},
         0,
         {press(0, PadKey::Enter), press(0, PadKey::Up)}},
    };
    WebPads pads;
    for (const Poll& poll : polls) {
        SCOPED_TRACE(poll.what);
        EXPECT_EQ(pads.Poll(poll.pads, poll.touch, poll.at), poll.presses);
    }
}

TEST(WebText, TheTextScreenBecomesEscapedLinesWithColourRuns) {
    TextScreen screen;
    screen.Clear();
    screen.SetCursor(0, 0);
    screen.Write("a<b & c>");
    screen.SetCursor(1, 2);
    screen.SetColours(14, 1);
    screen.Write("HI");
    screen.SetColours(7, 0);
    screen.Write("!");
    screen.SetCursor(2, 0);
    screen.Write("\x18\xDB"); // an arrow and a full block of the PC's set
    screen.SetCursor(3, 0);
    screen.SetColours(7, 4);
    screen.Write("  "); // blanks on red still show
    const std::string html = TextScreenHtml(screen);
    std::string expected =
        "a&lt;b &amp; c&gt;\n  <span class=\"f14 b1\">HI</span>!\n\xE2\x86\x91\xE2\x96\x88\n"
        "<span class=\"f7 b4\">  </span>\n";
    for (int row = 4; row < TextScreen::kRows; ++row) expected += "\n";
    EXPECT_EQ(html, expected);
}

} // namespace
} // namespace kalo::platform
