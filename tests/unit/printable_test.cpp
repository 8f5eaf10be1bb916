// Bytes from outside as a message shows them: nothing a terminal takes as a command.
#include <gtest/gtest.h>

#include "common/printable.h"

namespace kalo {
namespace {

TEST(Printable, EscapesEveryControlCharacterAndBrokenUtf8) {
    const struct {
        std::string bytes, shown;
    } cases[] = {
        {"plain text, 1.0", "plain text, 1.0"},
        {"\x1b[2J", "\\x1b[2J"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"tab\tcr\rlf\n", "tab\\x09cr\\x0dlf\\x0a"},
        {"del\x7f", "del\\x7f"},
        {"caf\xc3\xa9", "caf\xc3\xa9"}, // é stays
        {"\xe2\x86\x91 \xf0\x9f\x90\x8d", "\xe2\x86\x91 \xf0\x9f\x90\x8d"}, // an arrow, a snake
        {"\xc2\x9b"
         "2J",
         "\\xc2\\x9b2J"}, // CSI as a C1 control in UTF-8
        {"\x9b"
         "2J",
         "\\x9b2J"}, // and as a lone byte
        {"\xc0\xaf", "\\xc0\\xaf"}, // an overlong slash
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"}, // a surrogate
        {"\xe2\x86", "\\xe2\\x86"}, // cut short
    };
    for (const auto& c : cases) EXPECT_EQ(Printable(c.bytes), c.shown) << c.shown;
}

} // namespace
} // namespace kalo
