// The keys a PC keyboard gives the game.
#include "platform/key_table.h"

#include <cctype>

namespace kalo::platform {

namespace {

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

} // namespace

bool IsKeyboardKey(std::string_view key) {
    if (key.size() == 1) {
        // Unsigned, so that the characters 128 to 255 pass the test for 32 and up; as a signed
        // char they would be negative and refused.
        const auto c = static_cast<unsigned char>(key[0]);
        // 1 to 27 takes in Ctrl+A to Ctrl+Z and Esc, with Enter (13), Tab (9) and Backspace (8)
        // among them, so the table is searched only for two-character texts.
        return (c >= 1 && c <= 27) || (c >= 32 && c != 127);
    }
    if (key.size() != 2 || key[0] != '\0') return false;
    for (const NamedKey& named : kNamedKeys)
        if (named.text == key) return true;
    return false;
}

std::optional<std::string> KeyOfName(std::string_view name) {
    if (name.size() == 1 && name[0] > 32 && name[0] < 127) return std::string(name);
    for (const NamedKey& key : kNamedKeys)
        if (EqualsNoCase(name, key.name)) return std::string(key.text);
    if (name.size() == 6 && EqualsNoCase(name.substr(0, 5), "Ctrl+")) {
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(name[5])));
        // Ctrl+C gives 3; Ctrl+M gives 13, the same text as Enter.
        if (c >= 'A' && c <= 'Z') return std::string(1, static_cast<char>(c - 'A' + 1));
    }
    return std::nullopt;
}

} // namespace kalo::platform
