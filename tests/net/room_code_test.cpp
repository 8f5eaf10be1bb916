// Room codes: drawn evenly from random bytes, in an alphabet without look-alikes, and read
// back from what a player types.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "net/room_code.h"

namespace kalo::net {
namespace {

// Gives the bytes in turn.
struct Bytes {
    std::vector<int> values;
    std::size_t at = 0;
    uint8_t operator()() { return static_cast<uint8_t>(values.at(at++)); }
};

TEST(RoomCode, TheAlphabetHasNoLookAlikesAndNoLetterTwice) {
    EXPECT_EQ(kRoomCodeAlphabet.size(), 21u);
    for (const char lookAlike : std::string_view("ILOQU01"))
        EXPECT_EQ(kRoomCodeAlphabet.find(lookAlike), std::string_view::npos);
    for (std::size_t i = 0; i < kRoomCodeAlphabet.size(); ++i) {
        EXPECT_GE(kRoomCodeAlphabet[i], 'A');
        EXPECT_LE(kRoomCodeAlphabet[i], 'Z');
        EXPECT_EQ(kRoomCodeAlphabet.find(kRoomCodeAlphabet[i]), i);
    }
}

TEST(RoomCode, EachByteGivesALetterAndTheBytesThatWouldFavourSomeArePassedOver) {
    // 252 is 12 times the alphabet: bytes from it up are skipped.
    Bytes bytes{{0, 20, 21, 252, 255, 251, 5, 253, 6}};
    const std::string code = MakeRoomCode("", std::ref(bytes));
    EXPECT_EQ(code, "AZAZFG");
    EXPECT_EQ(bytes.at, bytes.values.size());

    Bytes prefixed{{1, 2, 3, 4, 5, 6}};
    EXPECT_EQ(MakeRoomCode("K", std::ref(prefixed)), "KBCDEFG");
}

TEST(RoomCode, EveryLetterIsEquallyLikely) {
    // The 252 bytes that are taken, each once, make 42 codes with every letter 12 times.
    std::vector<int> taken;
    for (int b = 0; b < 252; ++b) taken.push_back(b);
    Bytes bytes{taken};
    std::map<char, int> counts;
    for (int i = 0; i < 42; ++i)
        for (const char c : MakeRoomCode("", std::ref(bytes))) ++counts[c];
    EXPECT_EQ(bytes.at, taken.size());
    ASSERT_EQ(counts.size(), kRoomCodeAlphabet.size());
    for (const auto& [letter, count] : counts) EXPECT_EQ(count, 12) << letter;
}

TEST(RoomCode, TypedCodesAreReadWhateverTheCase) {
    const struct {
        const char* typed;
        std::optional<std::string> code;
    } cases[] = {
        {"KXMTRA", "KXMTRA"},        {"kxmtra", "KXMTRA"},     {"  KxMtRa\n", "KXMTRA"},
        {"BKXMTRA", "BKXMTRA"},      {"BCKXMTRA", "BCKXMTRA"}, {"KXMTR", std::nullopt},
        {"ABCDEFGHJ", std::nullopt}, {"KXMTRI", std::nullopt}, {"KXMTR0", std::nullopt},
        {"KXM TRA", std::nullopt},   {"", std::nullopt},       {"KXMTR\xc3\x84", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(NormalizeRoomCode(c.typed), c.code) << c.typed;
}

TEST(RoomCode, APrefixIsAtMostTwoLettersOfTheAlphabet) {
    const struct {
        const char* prefix;
        bool ok;
    } cases[] = {{"", true}, {"K", true}, {"KX", true}, {"KXM", false}, {"I", false}, {"k", false}, {"1", false}};
    for (const auto& c : cases) EXPECT_EQ(IsRoomPrefix(c.prefix), c.ok) << c.prefix;
}

} // namespace
} // namespace kalo::net
