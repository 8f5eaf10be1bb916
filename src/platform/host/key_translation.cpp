// The host's key presses and typed text as the texts ReadKey returns.
#include "platform/host/key_translation.h"

#include "platform/host/code_page.h"
#include "platform/keyboard.h"

namespace kalo::platform {

namespace {

// The scan-code character of an extended key, or 0 when the press gives no key of its own.
char ScanCode(HostKey key, bool numLock) {
    switch (key) {
    case HostKey::Up: return 'H';
    case HostKey::Down: return 'P';
    case HostKey::Left: return 'K';
    case HostKey::Right: return 'M';
    case HostKey::Home: return 'G';
    case HostKey::End: return 'O';
    case HostKey::PageUp: return 'I';
    case HostKey::PageDown: return 'Q';
    case HostKey::Insert: return 'R';
    case HostKey::Delete: return 'S';
    case HostKey::F1: return ';';
    case HostKey::F2: return '<';
    case HostKey::F3: return '=';
    case HostKey::F4: return '>';
    case HostKey::F5: return '?';
    case HostKey::F6: return '@';
    case HostKey::F7: return 'A';
    case HostKey::F8: return 'B';
    case HostKey::F9: return 'C';
    case HostKey::F10: return 'D';
    case HostKey::F11: return static_cast<char>(133);
    case HostKey::F12: return static_cast<char>(134);
    default: break;
    }
    // Without Num Lock the keypad is the cursor block; with it, the digits come as text.
    if (numLock) return 0;
    switch (key) {
    case HostKey::Keypad8: return 'H';
    case HostKey::Keypad2: return 'P';
    case HostKey::Keypad4: return 'K';
    case HostKey::Keypad6: return 'M';
    case HostKey::Keypad7: return 'G';
    case HostKey::Keypad1: return 'O';
    case HostKey::Keypad9: return 'I';
    case HostKey::Keypad3: return 'Q';
    case HostKey::Keypad0: return 'R';
    case HostKey::KeypadPeriod: return 'S';
    default: return 0;
    }
}

std::string KeyOf(const KeyPress& press) {
    switch (press.key) {
    case HostKey::Enter:
    case HostKey::KeypadEnter: return keys::kEnter;
    case HostKey::Escape: return keys::kEsc;
    case HostKey::Backspace: return "\b";
    case HostKey::Tab: return "\t";
    case HostKey::Letter:
        if (press.ctrl && !press.alt && press.letter >= 'a' && press.letter <= 'z')
            return std::string(1, static_cast<char>(press.letter - 'a' + 1));
        return {};
    default: break;
    }
    const char scan = ScanCode(press.key, press.numLock);
    return scan ? keys::Extended(scan) : std::string{};
}

} // namespace

KeyAction KeyTranslator::Press(const KeyPress& press) {
    lastRepeat_ = press.repeat;
    KeyAction action;
    action.repeat = press.repeat;
    const bool enter = press.key == HostKey::Enter || press.key == HostKey::KeypadEnter;
    if (press.alt && enter) {
        // Alt+Enter belongs to the window, not to the game.
        action.toggleFullScreen = !press.repeat;
        pressTaken_ = true;
        return action;
    }
    std::string key = KeyOf(press);
    pressTaken_ = !key.empty();
    if (pressTaken_) action.keys.push_back(std::move(key));
    return action;
}

KeyAction KeyTranslator::Text(std::string_view utf8) {
    KeyAction action;
    action.repeat = lastRepeat_;
    if (pressTaken_) return action;
    for (char32_t ch : DecodeUtf8(utf8)) {
        if (auto byte = UnicodeToCp437(ch)) action.keys.emplace_back(1, static_cast<char>(*byte));
    }
    return action;
}

} // namespace kalo::platform
