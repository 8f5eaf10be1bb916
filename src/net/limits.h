// Rate limits of one connection: token buckets for its messages and its bytes, on a clock
// the caller passes in, so that the rules are tested on a clock of the test's own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kalo::net {

// Holds up to burst tokens and gains ratePerSecond of them a second; a take of more than
// it holds takes nothing.
class TokenBucket {
public:
    TokenBucket(double ratePerSecond, double burst) : rate_(ratePerSecond), burst_(burst), tokens_(burst) {}
    bool Take(double amount, int64_t nowMicros);
    double Tokens() const { return tokens_; }

private:
    double rate_;
    double burst_;
    double tokens_;
    int64_t lastMicros_ = 0;
    bool started_ = false;
};

struct RateLimits {
    double messagesPerSecond = 300;
    double messagesBurst = 600;
    double bytesPerSecond = 64 * 1024;
    double bytesBurst = 256 * 1024;
};

// What one connection may send: a wire message of some envelopes and bytes is admitted
// when both buckets hold enough. Once refused, the connection stays refused.
class RateGuard {
public:
    explicit RateGuard(const RateLimits& limits)
        : messages_(limits.messagesPerSecond, limits.messagesBurst), bytes_(limits.bytesPerSecond, limits.bytesBurst) {}
    bool Admit(std::size_t envelopes, std::size_t bytes, int64_t nowMicros);

private:
    TokenBucket messages_;
    TokenBucket bytes_;
    bool refused_ = false;
};

} // namespace kalo::net
