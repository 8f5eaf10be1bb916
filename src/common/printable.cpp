// Bytes made safe to print.
#include "common/printable.h"

#include <cstdint>

namespace kalo {

namespace {

void Escape(std::string& out, uint8_t byte) {
    constexpr char kHex[] = "0123456789abcdef";
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
}

// The length of the valid UTF-8 character at the start of bytes (above U+009F, so no
// C1 control), or 0.
std::size_t PrintableCharacter(std::string_view bytes) {
    const auto lead = static_cast<uint8_t>(bytes[0]);
    std::size_t length = 0;
    uint32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    } else {
        return 0;
    }
    if (bytes.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<uint8_t>(bytes[i]);
        if ((next & 0xC0) != 0x80) return 0;
        value = (value << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates, code points past U+10FFFF and the C1 controls.
    constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kLeast[length] || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF || value <= 0x9F) return 0;
    return length;
}

} // namespace

std::string Printable(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto byte = static_cast<uint8_t>(bytes[i]);
        if (byte >= 0x20 && byte < 0x7F) {
            out += static_cast<char>(byte);
            ++i;
            continue;
        }
        if (byte >= 0x80) {
            if (const std::size_t length = PrintableCharacter(bytes.substr(i))) {
                out += bytes.substr(i, length);
                i += length;
                continue;
            }
        }
        Escape(out, byte);
        ++i;
    }
    return out;
}

} // namespace kalo
