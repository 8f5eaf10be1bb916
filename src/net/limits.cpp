// Token buckets: refilled by the time since the last take, never above their burst.
#include "net/limits.h"

#include <algorithm>

namespace kalo::net {

bool TokenBucket::Take(double amount, int64_t nowMicros) {
    if (started_ && nowMicros > lastMicros_)
        tokens_ = std::min(burst_, tokens_ + rate_ * static_cast<double>(nowMicros - lastMicros_) / 1e6);
    if (!started_ || nowMicros > lastMicros_) lastMicros_ = nowMicros;
    started_ = true;
    if (amount > tokens_) return false;
    tokens_ -= amount;
    return true;
}

bool RateGuard::Admit(std::size_t envelopes, std::size_t bytes, int64_t nowMicros) {
    if (refused_) return false;
    // Both buckets are asked; a refused connection is closed, so what a refusal leaves in
    // them does not matter.
    const bool messagesOk = messages_.Take(static_cast<double>(envelopes), nowMicros);
    const bool bytesOk = bytes_.Take(static_cast<double>(bytes), nowMicros);
    refused_ = !(messagesOk && bytesOk);
    return !refused_;
}

} // namespace kalo::net
