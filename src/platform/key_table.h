// The keys a PC keyboard gives the game, as ReadKey's texts: the one table that the
// window's and the page's key translation, kalo-sim's key names, the recording's reader
// and the controls screen share, so that none of them takes a key no keyboard gives.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace kalo::platform {

// A key with a name of its own, as kalo-sim's scripts name it, and its text.
struct NamedKey {
    std::string_view name;
    std::string_view text;
};

// Enter, Esc, the space bar, Tab and Backspace give one character; the cursor block and
// the function keys give a zero character and the key's scan code.
inline constexpr std::array<NamedKey, 27> kNamedKeys{{
    {"Enter", "\r"},        {"Esc", "\x1b"},        {"Space", " "},       {"Tab", "\t"},         {"Backspace", "\b"},
    {"Up", {"\0H", 2}},     {"Down", {"\0P", 2}},   {"Left", {"\0K", 2}}, {"Right", {"\0M", 2}}, {"Home", {"\0G", 2}},
    {"End", {"\0O", 2}},    {"PgUp", {"\0I", 2}},   {"PgDn", {"\0Q", 2}}, {"Ins", {"\0R", 2}},   {"Del", {"\0S", 2}},
    {"F1", {"\0;", 2}},     {"F2", {"\0<", 2}},     {"F3", {"\0=", 2}},   {"F4", {"\0>", 2}},    {"F5", {"\0?", 2}},
    {"F6", {"\0@", 2}},     {"F7", {"\0A", 2}},     {"F8", {"\0B", 2}},   {"F9", {"\0C", 2}},    {"F10", {"\0D", 2}},
    {"F11", {"\0\x85", 2}}, {"F12", {"\0\x86", 2}},
}};

// The scan code of a named key that gives one (a zero character first), or 0.
constexpr char ScanCodeOf(std::string_view name) {
    for (const NamedKey& key : kNamedKeys)
        if (key.name == name && key.text.size() == 2) return key.text[1];
    return 0;
}

// Whether a keyboard gives this text as a key: a named key; Ctrl with a letter (the control
// characters 1 to 26); a printable character of the PC's character set (32 to 126, 128 to
// 255), as typed. Nothing else: not a zero byte alone, not 28 to 31 or 127, not a scan code
// of a key the keyboard has not, not two characters.
bool IsKeyboardKey(std::string_view key);

// The key a script's name stands for: a name of kNamedKeys (in any case), Ctrl+A to Ctrl+Z,
// or one printable character (33 to 126) for itself.
std::optional<std::string> KeyOfName(std::string_view name);

} // namespace kalo::platform
