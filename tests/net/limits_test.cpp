// Rate limits on a clock of the test's own: a burst is taken at once, then only what the
// rate refills.
#include <gtest/gtest.h>

#include "net/limits.h"

namespace kalo::net {
namespace {

TEST(Limits, ABucketTakesItsBurstThenWhatTheRateRefills) {
    // 10 a second, 5 at once.
    const struct {
        int64_t micros;
        double amount;
        bool taken;
    } steps[] = {
        {1'000'000, 5, true}, // the whole burst
        {1'000'000, 1, false}, // nothing left
        {1'050'000, 1, false}, // half a token back
        {1'100'000, 1, true}, // one back
        {1'100'000, 0.5, false},
        {2'000'000, 6, false}, // a second refills only up to the burst, and a take of more takes nothing
        {2'000'000, 5, true},
        {1'500'000, 1, false}, // a clock going back refills nothing
        {2'300'000, 3, true},
        {2'300'000, 0, true},
    };
    TokenBucket bucket(10, 5);
    for (const auto& s : steps) EXPECT_EQ(bucket.Take(s.amount, s.micros), s.taken) << s.micros << " " << s.amount;
}

TEST(Limits, AGuardAsksForMessagesAndBytesAndStaysRefused) {
    RateLimits limits{100, 10, 1000, 2000};
    const struct {
        const char* what;
        std::size_t envelopes;
        std::size_t bytes;
        int64_t micros;
        bool admitted;
    } steps[] = {
        {"within both", 5, 1000, 0, true},
        {"the rest of the burst", 5, 1000, 0, true},
        {"one envelope more", 1, 0, 0, false},
        {"a second later, when both have refilled", 1, 10, 1'000'000, false},
    };
    RateGuard guard(limits);
    for (const auto& s : steps) EXPECT_EQ(guard.Admit(s.envelopes, s.bytes, s.micros), s.admitted) << s.what;

    RateGuard bytes(limits);
    EXPECT_TRUE(bytes.Admit(1, 1500, 0));
    EXPECT_FALSE(bytes.Admit(1, 700, 100'000)) << "100 bytes back: 600, short of 700";
}

} // namespace
} // namespace kalo::net
