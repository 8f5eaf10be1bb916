// A player's channel kept within a relay's rate: promises closer than the gap wait and the
// newest takes their place, everything else goes at once behind the waiting promise, and a
// wait or a close sends what waits.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fake_channel.h"
#include "replay/lockstep_messages.h"
#include "replay/paced_channel.h"

namespace kalo::platform {
namespace {

using test::FakeChannel;
using test::FakeClock;

constexpr int64_t kGap = 5'000;

net::Message Promise(int64_t micros) { return WritePromise({Side::Host, micros}); }

// What went out, as (kind, promise or second) pairs, and at which host times.
struct Out {
    net::Kind kind;
    int64_t value;
    bool operator==(const Out&) const = default;
};
std::vector<Out> Sent(const FakeChannel& channel) {
    std::vector<Out> out;
    for (const net::Message& m : channel.sent) {
        if (m.kind == net::Kind::Promise)
            out.push_back({m.kind, ReadPromise(m.payload)->micros});
        else if (m.kind == net::Kind::Digest)
            out.push_back({m.kind, ReadDigest(m.payload)->second});
        else
            out.push_back({m.kind, 0});
    }
    return out;
}

TEST(PacedChannel, PromisesCloserThanTheGapWaitAndTheNewestGoes) {
    // (host time of the send, the promise), then what has gone out after each.
    struct Step {
        int64_t at;
        int64_t promise;
        std::vector<int64_t> out;
    };
    const std::vector<Step> steps = {
        {0, 100, {100}}, // the first goes at once
        {1'000, 200, {100}}, // too soon: waits
        {2'000, 300, {100}}, // takes the waiting one's place
        {5'000, 400, {100, 400}}, // the gap has passed: the newest goes, the older never
        {9'999, 500, {100, 400}}, // too soon after the one at 5'000
        {15'000, 600, {100, 400, 600}} // long after: at once
    };
    FakeClock clock;
    clock.now = 0;
    FakeChannel inner(clock);
    PacedChannel paced(inner, clock, kGap);
    for (const Step& step : steps) {
        clock.now = step.at;
        EXPECT_TRUE(paced.Send(Promise(step.promise))) << "at " << step.at;
        std::vector<Out> want;
        for (int64_t p : step.out) want.push_back({net::Kind::Promise, p});
        EXPECT_EQ(Sent(inner), want) << "after the send at " << step.at;
    }
}

TEST(PacedChannel, OtherMessagesGoAtOnceBehindTheWaitingPromise) {
    FakeClock clock;
    clock.now = 0;
    FakeChannel inner(clock);
    PacedChannel paced(inner, clock, kGap);
    paced.Send(Promise(100));
    clock.now = 1'000;
    paced.Send(Promise(200));
    EXPECT_TRUE(paced.Holding());
    // A key at 250: the promise of 200 goes before it, so the order is the session's.
    paced.Send(WriteKey({Side::Host, 250, "a"}));
    paced.Send(WriteDigest({Side::Host, 7, {}}));
    EXPECT_FALSE(paced.Holding());
    const std::vector<Out> want = {
        {net::Kind::Promise, 100}, {net::Kind::Promise, 200}, {net::Kind::Keys, 0}, {net::Kind::Digest, 7}};
    EXPECT_EQ(Sent(inner), want);
}

TEST(PacedChannel, WaitingSleepsNoLongerThanTheGapAndSendsWhatWaits) {
    FakeClock clock;
    clock.now = 0;
    FakeChannel inner(clock);
    PacedChannel paced(inner, clock, kGap);
    paced.Send(Promise(100));
    clock.now = 1'000;
    paced.Send(Promise(200));
    // A wait of a second sleeps only until the gap has passed, then the promise goes.
    paced.Wait(std::chrono::seconds(1));
    EXPECT_EQ(clock.now, kGap);
    EXPECT_FALSE(paced.Holding());
    EXPECT_EQ(Sent(inner).back(), (Out{net::Kind::Promise, 200}));

    // A take once the gap has passed sends what waits too.
    clock.now += 1'000;
    paced.Send(Promise(300));
    EXPECT_TRUE(paced.Holding());
    clock.now += kGap;
    EXPECT_FALSE(paced.Take());
    EXPECT_EQ(Sent(inner).back(), (Out{net::Kind::Promise, 300}));

    // A close sends it at once, before the channel closes.
    clock.now += 1'000;
    paced.Send(Promise(400));
    paced.Close();
    EXPECT_EQ(Sent(inner).back(), (Out{net::Kind::Promise, 400}));
    EXPECT_FALSE(inner.open);
    EXPECT_FALSE(paced.Send(Promise(500))) << "a closed channel takes no promise";
}

TEST(PacedChannel, AMachineRunningFreeSendsAtMostOnePromisePerGap) {
    // A machine that runs a frame every 100 µs of host time for a second (kalo-sim's pace):
    // at most one promise each gap goes out, the last one always does, and each goes up.
    FakeClock clock;
    clock.now = 0;
    FakeChannel inner(clock);
    PacedChannel paced(inner, clock, kGap);
    int64_t machine = 0;
    for (int frame = 0; frame < 10'000; ++frame) {
        machine += 14'268;
        paced.Send(Promise(machine));
        clock.now += 100;
        paced.Take();
    }
    paced.Close();
    const std::vector<Out> out = Sent(inner);
    EXPECT_LE(out.size(), 1'000'000 / kGap + 2);
    EXPECT_GE(out.size(), 1'000'000 / kGap - 2);
    EXPECT_EQ(out.back().value, machine);
    for (std::size_t i = 1; i < out.size(); ++i) EXPECT_GT(out[i].value, out[i - 1].value);
}

} // namespace
} // namespace kalo::platform
