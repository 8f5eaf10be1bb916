// A match's channel and the host's clock for tests, in memory: what the test hands in comes
// out in order, what is sent is kept, and a wait moves the fake clock on.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "replay/lockstep_session.h"

namespace kalo::platform::test {

class FakeClock final : public HostClock {
public:
    int64_t Micros() override { return now; }
    int64_t now = 1'000'000;
};

class FakeChannel final : public MatchChannel {
public:
    explicit FakeChannel(FakeClock& clock) : clock_(clock) {}

    bool Send(const net::Message& message) override {
        if (!open) return false;
        sent.push_back(message);
        return true;
    }
    std::optional<net::Message> Take() override {
        if (inbound.empty()) return std::nullopt;
        net::Message m = std::move(inbound.front());
        inbound.pop_front();
        return m;
    }
    // Nothing comes while the test waits: the time passes.
    void Wait(std::chrono::microseconds atMost) override {
        ++waits;
        clock_.now += std::max<int64_t>(1, atMost.count());
    }
    bool Open() const override { return open; }
    std::string Reason() const override { return reason; }
    void Close() override {
        open = false;
        if (reason.empty()) reason = "closed here";
        ++closes;
    }

    void Give(const net::Message& m) { inbound.push_back(m); }
    void Give(const std::vector<net::Message>& ms) { inbound.insert(inbound.end(), ms.begin(), ms.end()); }

    std::deque<net::Message> inbound;
    std::vector<net::Message> sent;
    bool open = true;
    std::string reason;
    int waits = 0;
    int closes = 0;

private:
    FakeClock& clock_;
};

} // namespace kalo::platform::test
