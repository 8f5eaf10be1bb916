// Room codes: drawn evenly from random bytes, read back whatever the case.
#include "net/room_code.h"

#include <cctype>

namespace kalo::net {
namespace {

bool InAlphabet(char letter) { return kRoomCodeAlphabet.find(letter) != std::string_view::npos; }

} // namespace

std::string MakeRoomCode(std::string_view prefix, const std::function<uint8_t()>& nextByte) {
    // 252 is the largest multiple of the alphabet's 21 letters in a byte: bytes from it up
    // would make the first letters likelier.
    constexpr unsigned kEven = 256 - 256 % kRoomCodeAlphabet.size();
    std::string code(prefix);
    while (code.size() < prefix.size() + kRoomCodeLetters) {
        const unsigned byte = nextByte();
        if (byte < kEven) code.push_back(kRoomCodeAlphabet[byte % kRoomCodeAlphabet.size()]);
    }
    return code;
}

std::optional<std::string> NormalizeRoomCode(std::string_view typed) {
    while (!typed.empty() && std::isspace(static_cast<unsigned char>(typed.front()))) typed.remove_prefix(1);
    while (!typed.empty() && std::isspace(static_cast<unsigned char>(typed.back()))) typed.remove_suffix(1);
    if (typed.size() < kRoomCodeLetters || typed.size() > kRoomCodeLetters + kMaxRoomPrefix) return std::nullopt;
    std::string code;
    for (const char c : typed) {
        const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (!InAlphabet(upper)) return std::nullopt;
        code.push_back(upper);
    }
    return code;
}

bool IsRoomPrefix(std::string_view prefix) {
    if (prefix.size() > kMaxRoomPrefix) return false;
    for (const char c : prefix)
        if (!InAlphabet(c)) return false;
    return true;
}

} // namespace kalo::net
