// The PC's character set (code page 437) against Unicode: typed text in, the text screen out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalo::platform {

// The Unicode character the PC shows for a byte of its character set (0 shows as a blank).
char32_t Cp437ToUnicode(uint8_t ch);
// The byte of the PC's character set for a typed character, when it has one. Only
// characters a keyboard can type count: the control characters' pictures do not.
std::optional<uint8_t> UnicodeToCp437(char32_t ch);

// The characters of a UTF-8 text; a malformed sequence counts as one U+FFFD.
std::vector<char32_t> DecodeUtf8(std::string_view text);
void AppendUtf8(std::string& out, char32_t ch);

} // namespace kalo::platform
