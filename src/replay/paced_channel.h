// A player's channel kept within what a relay lets one connection send: the machines of a
// match run as fast as their promises allow (kalo-sim's, which run on no wall clock, far
// faster than a frame a frame), and a relay turns out a connection that sends more than a few
// hundred messages a second. A promise that comes sooner than the gap after the last one
// waits, and a newer one takes its place (it says all the older one said); anything else
// sends the waiting promise first, so the order of what goes out holds. A window at seventy
// frames a second never waits here.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "replay/lockstep_session.h"

namespace kalo::platform {

class PacedChannel final : public MatchChannel {
public:
    // At most one promise in this long: 200 a second, well inside a relay's 300 messages a
    // second with a digest each machine second and the keys.
    static constexpr int64_t kPromiseGapMicros = 5'000;

    // inner must outlive this one.
    PacedChannel(MatchChannel& inner, HostClock& clock, int64_t gapMicros = kPromiseGapMicros)
        : inner_(inner), clock_(clock), gap_(gapMicros) {}

    bool Send(const net::Message& message) override;
    // What has come; a waiting promise whose time has come goes out first.
    std::optional<net::Message> Take() override;
    // Sleeps no longer than until the waiting promise's time, and sends it then.
    void Wait(std::chrono::microseconds atMost) override;
    bool Open() const override { return inner_.Open(); }
    std::string Reason() const override { return inner_.Reason(); }
    // The waiting promise goes out before the channel closes.
    void Close() override;

    // Whether a promise waits for its time (for the tests).
    bool Holding() const { return held_.has_value(); }

private:
    // Sends the waiting promise when its time has come, or at once when asked.
    void Flush(bool now);
    bool SendNow(const net::Message& message);

    MatchChannel& inner_;
    HostClock& clock_;
    int64_t gap_;
    std::optional<net::Message> held_;
    std::optional<int64_t> lastPromise_;
};

} // namespace kalo::platform
