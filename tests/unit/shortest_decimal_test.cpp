// The web build's stand-in for std::to_chars of a double gives to_chars's own texts.
#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "levels/shortest_decimal.h"

namespace kalo {
namespace {

// Fixed text runs longest at the ends of the range: 309 digits for the largest doubles, a little
// over 320 characters for the smallest, so 400 bytes hold either form.
std::string ToChars(double value, bool fixed) {
    std::array<char, 400> buffer{};
    const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                         fixed ? std::chars_format::fixed : std::chars_format::general);
    // to_chars writes no terminating zero, so the text ends at the returned pointer. A failure
    // yields a word no number prints as, so the comparison fails.
    return ec == std::errc{} ? std::string(buffer.data(), end) : "(error)";
}

TEST(ShortestDecimal, GivesToCharsTextsForScoresAndOtherNumbers) {
    // The literal 9007199254740993.0 is 2^53 + 1, which no double holds; it rounds to
    // 9007199254740992.
    const std::array<double, 22> values = {1,
                                           7,
                                           10,
                                           990,
                                           123456,
                                           1e6,
                                           12345678901234567.0,
                                           1e20,
                                           1e22,
                                           1e23,
                                           9007199254740993.0,
                                           -5,
                                           -1e21,
                                           0.5,
                                           0.1,
                                           1.25,
                                           3.14159,
                                           1e-5,
                                           1.5e-7,
                                           123456.789,
                                           1e300,
                                           -2.5e-300};
    for (double v : values) {
        // The fixed form is compared for whole values only: -1e21 takes both checks, 0.5 just the
        // general one.
        if (v == std::floor(v)) {
            EXPECT_EQ(ShortestDecimal(v, true), ToChars(v, true)) << v;
        }
        EXPECT_EQ(ShortestDecimal(v, false), ToChars(v, false)) << v;
    }
    // The constant seed repeats the same values on each run with a given standard library.
    std::mt19937_64 random(19);
    // By default the distribution spans all 64 bits, so signs, exponents and subnormals all turn
    // up.
    std::uniform_int_distribution<uint64_t> bits;
    for (int i = 0; i < 20000; ++i) {
        double v = 0;
        const uint64_t b = bits(random);
        std::memcpy(&v, &b, sizeof v);
        // An exponent of all ones is an infinity or NaN, about 10 in 20000 draws.
        if (!std::isfinite(v) || v == 0) continue;
        ASSERT_EQ(ShortestDecimal(v, false), ToChars(v, false)) << "bits " << b;
        // The remainder is exact and below 1e18, so even huge values give a whole number of at
        // most 18 digits; -3.7 gives 3.
        const double whole = std::floor(std::fmod(std::fabs(v), 1e18));
        // Magnitudes below 1, nearly half the draws, floor to 0 and are passed over.
        if (whole != 0) {
            ASSERT_EQ(ShortestDecimal(whole, true), ToChars(whole, true)) << "whole " << whole;
        }
    }
}

} // namespace
} // namespace kalo
