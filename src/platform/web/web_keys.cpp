// The page's key events as presses and typed text.
#include "platform/web/web_keys.h"

#include <array>
#include <utility>

#include "platform/host/code_page.h"

namespace kalo::platform {

namespace {

// The keys that reach the game as presses, by their place on the keyboard.
constexpr std::array<std::pair<std::string_view, HostKey>, 38> kPressKeys = {{
    {"Enter", HostKey::Enter},
    {"Escape", HostKey::Escape},
    {"Backspace", HostKey::Backspace},
    {"Tab", HostKey::Tab},
    {"ArrowUp", HostKey::Up},
    {"ArrowDown", HostKey::Down},
    {"ArrowLeft", HostKey::Left},
    {"ArrowRight", HostKey::Right},
    {"Home", HostKey::Home},
    {"End", HostKey::End},
    {"PageUp", HostKey::PageUp},
    {"PageDown", HostKey::PageDown},
    {"Insert", HostKey::Insert},
    {"Delete", HostKey::Delete},
    {"F1", HostKey::F1},
    {"F2", HostKey::F2},
    {"F3", HostKey::F3},
    {"F4", HostKey::F4},
    {"F5", HostKey::F5},
    {"F6", HostKey::F6},
    {"F7", HostKey::F7},
    {"F8", HostKey::F8},
    {"F9", HostKey::F9},
    {"F10", HostKey::F10},
    {"F11", HostKey::F11},
    {"F12", HostKey::F12},
    {"NumpadEnter", HostKey::KeypadEnter},
    {"Numpad0", HostKey::Keypad0},
    {"Numpad1", HostKey::Keypad1},
    {"Numpad2", HostKey::Keypad2},
    {"Numpad3", HostKey::Keypad3},
    {"Numpad4", HostKey::Keypad4},
    {"Numpad5", HostKey::Keypad5},
    {"Numpad6", HostKey::Keypad6},
    {"Numpad7", HostKey::Keypad7},
    {"Numpad8", HostKey::Keypad8},
    {"Numpad9", HostKey::Keypad9},
    {"NumpadDecimal", HostKey::KeypadPeriod},
}};

HostKey PressKey(std::string_view code) {
    for (const auto& [name, key] : kPressKeys)
        if (name == code) return key;
    return HostKey::Other;
}

// One character typed, or nothing: names such as "Enter" or "Dead" are longer than one.
bool TypesOneCharacter(std::string_view key) { return !key.empty() && DecodeUtf8(key).size() == 1; }

} // namespace

HostKeyEvent FromDom(const DomKeyEvent& event) {
    HostKeyEvent out;
    KeyPress& press = out.press;
    press.ctrl = event.ctrl;
    press.alt = event.alt;
    press.numLock = event.numLock;
    press.repeat = event.repeat;
    press.key = PressKey(event.code);
    if (press.key == HostKey::Other && event.key.size() == 1) {
        // Letters by what the layout puts on the key, as SDL's key symbols name them.
        char c = event.key[0];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c >= 'a' && c <= 'z') {
            press.key = HostKey::Letter;
            press.letter = c;
        }
    }
    // Text comes as SDL's text input gives it: not with Ctrl or Alt alone, but with both
    // (AltGr), which types a layout's third character.
    const bool shortcut = (event.ctrl != event.alt) || event.meta;
    if (TypesOneCharacter(event.key) && !shortcut) out.text = event.key;
    return out;
}

KeyAction TranslateDomKey(KeyTranslator& translator, const DomKeyEvent& event) {
    const HostKeyEvent host = FromDom(event);
    KeyAction action = translator.Press(host.press);
    if (!host.text.empty()) {
        KeyAction typed = translator.Text(host.text);
        for (std::string& key : typed.keys) action.keys.push_back(std::move(key));
    }
    return action;
}

bool KeepsBrowserAction(const DomKeyEvent& event) {
    if (event.code == "F5" || event.code == "F11" || event.code == "F12") return true;
    // Ctrl or Meta held: a shortcut of the browser's (Ctrl with Alt is AltGr, which types).
    return event.meta || (event.ctrl && !event.alt);
}

} // namespace kalo::platform
