// The host's key presses and typed text as the texts ReadKey returns, free of SDL so the
// whole keyboard can be checked as a table.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kalo::platform {

// The keys that reach the game as presses rather than as typed text.
enum class HostKey {
    Other, // a key that gives nothing by itself (letters, digits, Space: they come as text)
    Letter, // with Ctrl: the control character of `letter`
    Enter,
    Escape,
    Backspace,
    Tab,
    Up,
    Down,
    Left,
    Right,
    Home,
    End,
    PageUp,
    PageDown,
    Insert,
    Delete,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
    KeypadEnter,
    Keypad0,
    Keypad1,
    Keypad2,
    Keypad3,
    Keypad4,
    Keypad5,
    Keypad6,
    Keypad7,
    Keypad8,
    Keypad9,
    KeypadPeriod,
};

struct KeyPress {
    HostKey key = HostKey::Other;
    char letter = 0; // 'a' to 'z' on a letter key, as the keyboard layout names it
    bool ctrl = false;
    bool alt = false;
    bool numLock = false;
    bool repeat = false; // the key's automatic repeat while it is held
};

// What one host event does: keys for the type-ahead queue, or the full-screen switch.
struct KeyAction {
    std::vector<std::string> keys;
    bool repeat = false;
    bool toggleFullScreen = false;
    bool operator==(const KeyAction&) const = default;
};

// A press comes first, then the text it typed (if any). Printable characters are taken
// from the text, so Shift, Caps Lock and the keyboard layout count as the player typed;
// keys that type nothing printable are taken from the press.
class KeyTranslator {
public:
    KeyAction Press(const KeyPress& press);
    KeyAction Text(std::string_view utf8);

private:
    bool lastRepeat_ = false;
    // The last press gave its key already (Ctrl+letter, Alt+Enter): its text is not a key.
    bool pressTaken_ = false;
};

} // namespace kalo::platform
