// The BLASTER text, read the way DOS sound software reads it.
#include "common/blaster.h"

#include <algorithm>

#include "common/characters.h"

namespace kalo::platform {

namespace {

// The characters that follow the first `letter` (from the start of the text when there is
// none), read as a hexadecimal number that stops at the first other character.
int16_t HexAfter(std::string_view text, char letter, std::size_t count) {
    const std::size_t at = text.find(letter);
    const std::size_t from = at == std::string_view::npos ? 0 : at + 1;
    const std::string_view digits = text.substr(std::min(from, text.size()), count);
    int value = 0;
    for (char c : digits) {
        const int d = HexDigitValue(c);
        if (d < 0) break;
        value = value * 16 + d;
    }
    return static_cast<int16_t>(value);
}

} // namespace

BlasterSettings ReadBlasterText(std::optional<std::string_view> blaster) {
    if (!blaster || blaster->empty()) return {};
    return {HexAfter(*blaster, 'A', 3), HexAfter(*blaster, 'I', 1), HexAfter(*blaster, 'D', 1)};
}

} // namespace kalo::platform
