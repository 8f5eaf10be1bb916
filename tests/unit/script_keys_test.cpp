// kalo-sim's key names and typed text: the keyboard's table, nothing beyond it.
#include <gtest/gtest.h>

#include "platform/key_table.h"
#include "platform/sim/script.h"

namespace kalo::platform {
namespace {

// Names are matched without regard to case, as "esc", "UP" and "ctrl+z" show, but a single
// character stands for itself. Names just outside the table, such as F0 and F13, give no key.
TEST(ScriptKeys, NamesAreTheKeyboardsKeys) {
    const struct {
        const char* name;
        std::string key; // empty: no such key
    } cases[] = {
        {"Enter", "\r"},
        {"esc", "\x1b"},
        {"Space", " "},
        {"Backspace", "\b"},
        {"UP", std::string("\0H", 2)},
        {"PgDn", std::string("\0Q", 2)},
        {"F1", std::string("\0;", 2)},
        {"F10", std::string("\0D", 2)},
        {"f12", std::string("\0\x86", 2)},
        {"Ctrl+A", "\x01"},
        {"ctrl+z", "\x1a"},
        {"a", "a"},
        {"~", "~"},
        {"F13", ""},
        {"F0", ""},
        {"Ctrl+1", ""},
        {"Numpad5", ""},
        {"ab", ""},
    };
    for (const auto& c : cases) {
        const std::optional<std::string> key = KeyFromName(c.name);
        if (c.key.empty()) {
            EXPECT_FALSE(key) << c.name;
            continue;
        }
        // This has to stop the test on failure, because the next lines dereference the optional.
        ASSERT_TRUE(key) << c.name;
        EXPECT_EQ(*key, c.key) << c.name;
        EXPECT_TRUE(IsKeyboardKey(*key)) << c.name;
    }
    // Going through the table itself covers the names the cases above leave out.
    for (const NamedKey& named : kNamedKeys) EXPECT_EQ(KeyFromName(named.name), std::string(named.text));
}

TEST(ScriptKeys, TypedTextIsKeyboardCharactersOnly) {
    // Each byte after the blank becomes a key of its own, control characters and the upper half
    // included.
    EXPECT_EQ(ParseScript("type a\xe9\x01\n").commands.at(0).keys, (std::vector<std::string>{"a", "\xe9", "\x01"}));
    // The explicit length 9 keeps the zero byte inside the third script; without it the string
    // would end after the "a".
    for (const std::string& odd :
         {std::string("type a\x7f\n"), std::string("type \x1c\n"), std::string("type a\0b\n", 9)}) {
        try {
            ParseScript(odd);
            // Reached when ParseScript accepts the line, which would otherwise pass unnoticed.
            ADD_FAILURE() << "taken";
        } catch (const ScriptError& e) {
            EXPECT_NE(std::string(e.what()).find("no key gives the character \\x"), std::string::npos) << e.what();
        }
    }
}

// A script's bad line is quoted with its control characters escaped.
TEST(ScriptKeys, BadLinesAreQuotedEscaped) {
    // Raw escape bytes would be acted on by a terminal that prints the message, so the quote must
    // hold them as visible \x text.
    const struct {
        std::string script, quoted;
    } cases[] = {
        {"\x1b]0;x\x07 1\n", "unknown command '\\x1b]0;x\\x07'"},
        {"key \x1b[2J\n", "unknown key '\\x1b[2J'"},
    };
    for (const auto& c : cases) {
        try {
            ParseScript(c.script);
            ADD_FAILURE() << c.quoted << ": taken";
        } catch (const ScriptError& e) {
            EXPECT_NE(std::string(e.what()).find(c.quoted), std::string::npos) << e.what();
        }
    }
}

} // namespace
} // namespace kalo::platform
