// Room codes: six letters a player reads aloud to a friend, from an alphabet without I, L,
// O, Q and U (which pass for 1, each other, 0 and V), drawn by the relay from the kernel's
// random source, so that a code cannot be guessed from the ones before it. A relay of many
// may put a prefix of its own in front.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kalo::net {

inline constexpr std::string_view kRoomCodeAlphabet = "ABCDEFGHJKMNPRSTVWXYZ";
inline constexpr std::size_t kRoomCodeLetters = 6;
inline constexpr std::size_t kMaxRoomPrefix = 2;

// A fresh code: the prefix and six letters, each from the random bytes, taken evenly (a
// byte that would favour some letters is passed over). nextByte gives random bytes.
std::string MakeRoomCode(std::string_view prefix, const std::function<uint8_t()>& nextByte);

// A code as a player typed it: case and blanks at its ends do not matter. Nothing when it
// is not a prefix of at most two letters and six letters of the alphabet.
std::optional<std::string> NormalizeRoomCode(std::string_view typed);

// Whether a relay's prefix is letters of the alphabet, at most two.
bool IsRoomPrefix(std::string_view prefix);

} // namespace kalo::net
