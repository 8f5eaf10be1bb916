// The host's key presses and typed text as the texts ReadKey returns.
#include "platform/host/key_translation.h"

#include "platform/host/code_page.h"
#include "platform/key_table.h"
#include "platform/keyboard.h"

namespace kalo::platform {

namespace {

// The scan-code character of an extended key, or 0 when the press gives no key of its own.
char ScanCode(HostKey key, bool numLock) {
    // These keys give the same scan code with Num Lock on or off, so they are settled before it is
    // looked at.
    switch (key) {
    case HostKey::Up: return ScanCodeOf("Up");
    case HostKey::Down: return ScanCodeOf("Down");
    case HostKey::Left: return ScanCodeOf("Left");
    case HostKey::Right: return ScanCodeOf("Right");
    case HostKey::Home: return ScanCodeOf("Home");
    case HostKey::End: return ScanCodeOf("End");
    case HostKey::PageUp: return ScanCodeOf("PgUp");
    case HostKey::PageDown: return ScanCodeOf("PgDn");
    case HostKey::Insert: return ScanCodeOf("Ins");
    case HostKey::Delete: return ScanCodeOf("Del");
    case HostKey::F1: return ScanCodeOf("F1");
    case HostKey::F2: return ScanCodeOf("F2");
    case HostKey::F3: return ScanCodeOf("F3");
    case HostKey::F4: return ScanCodeOf("F4");
    case HostKey::F5: return ScanCodeOf("F5");
    case HostKey::F6: return ScanCodeOf("F6");
    case HostKey::F7: return ScanCodeOf("F7");
    case HostKey::F8: return ScanCodeOf("F8");
    case HostKey::F9: return ScanCodeOf("F9");
    case HostKey::F10: return ScanCodeOf("F10");
    case HostKey::F11: return ScanCodeOf("F11");
    case HostKey::F12: return ScanCodeOf("F12");
    default: break;
    }
    // Without Num Lock the keypad is the cursor block; with it, the digits come as text.
    if (numLock) return 0;
    // Keypad5 has no case here, so it falls to the default and gives no key of its own even with
    // Num Lock off.
    switch (key) {
    case HostKey::Keypad8: return ScanCodeOf("Up");
    case HostKey::Keypad2: return ScanCodeOf("Down");
    case HostKey::Keypad4: return ScanCodeOf("Left");
    case HostKey::Keypad6: return ScanCodeOf("Right");
    case HostKey::Keypad7: return ScanCodeOf("Home");
    case HostKey::Keypad1: return ScanCodeOf("End");
    case HostKey::Keypad9: return ScanCodeOf("PgUp");
    case HostKey::Keypad3: return ScanCodeOf("PgDn");
    case HostKey::Keypad0: return ScanCodeOf("Ins");
    case HostKey::KeypadPeriod: return ScanCodeOf("Del");
    default: return 0;
    }
}

// An empty result means the press gives no key itself, which leaves the character to the text that
// follows: Keypad8 with Num Lock on comes back empty here and enters as "8" through Text.
std::string KeyOf(const KeyPress& press) {
    switch (press.key) {
    case HostKey::Enter:
    case HostKey::KeypadEnter: return keys::kEnter;
    case HostKey::Escape: return keys::kEsc;
    case HostKey::Backspace: return "\b";
    case HostKey::Tab: return "\t";
    case HostKey::Letter:
        // Ctrl+C gives 'c' - 'a' + 1 = 3. The range check keeps a press with no letter (0) out of
        // the subtraction, and with Alt also down the press gives nothing, so what the layout
        // types counts instead.
        if (press.ctrl && !press.alt && press.letter >= 'a' && press.letter <= 'z')
            return std::string(1, static_cast<char>(press.letter - 'a' + 1));
        return {};
    default: break;
    }
    const char scan = ScanCode(press.key, press.numLock);
    return scan ? keys::Extended(scan) : std::string{};
}

} // namespace

// Must run before the Text of the same key, since it leaves behind the repeat flag and whether
// that text is still wanted.
KeyAction KeyTranslator::Press(const KeyPress& press) {
    lastRepeat_ = press.repeat;
    KeyAction action;
    action.repeat = press.repeat;
    const bool enter = press.key == HostKey::Enter || press.key == HostKey::KeypadEnter;
    if (press.alt && enter) {
        // Alt+Enter belongs to the window, not to the game.
        action.toggleFullScreen = !press.repeat;
        // Set although no key is returned, so that text coming with Alt+Enter is dropped too. A
        // held Alt+Enter toggles once, as its repeats leave the switch off.
        pressTaken_ = true;
        return action;
    }
    std::string key = KeyOf(press);
    pressTaken_ = !key.empty();
    if (pressTaken_) action.keys.push_back(std::move(key));
    return action;
}

// The taken flag is not cleared here: after a press that gave its key, each further text is
// dropped until the next press.
KeyAction KeyTranslator::Text(std::string_view utf8) {
    KeyAction action;
    action.repeat = lastRepeat_;
    if (pressTaken_) return action;
    for (char32_t ch : DecodeUtf8(utf8)) {
        // Each character becomes a key of its own, and one the character set lacks is skipped: "é"
        // arrives as two UTF-8 bytes and leaves as the single byte 0x82.
        if (auto byte = UnicodeToCp437(ch)) action.keys.emplace_back(1, static_cast<char>(*byte));
    }
    return action;
}

} // namespace kalo::platform
