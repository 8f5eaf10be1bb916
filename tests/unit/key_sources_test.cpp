// Key sources beside the backend's own keys: their keys enter the queue in the idle at their
// machine times, one an idle, behind a key of the backend's own in the same idle.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/backend/key_source.h"
#include "platform/backend/machine_access.h"
#include "platform/machine.h"
#include "platform/ports.h"
#include "platform/sim/sim_backend.h"

namespace kalo::platform {
namespace {

// Keys at fixed machine times, and a promise.
class ListedKeys final : public KeySource {
public:
    explicit ListedKeys(std::vector<std::pair<int64_t, std::string>> keys, int64_t promise = kUnbounded)
        : keys_(std::move(keys)), promise_(promise) {}
    std::optional<int64_t> NextKeyAt(const Machine&) override {
        if (next_ >= keys_.size()) return std::nullopt;
        return keys_[next_].first;
    }
    std::string TakeKey(const Machine&) override { return keys_[next_++].second; }
    int64_t PromisedUntil() const override { return promise_; }

private:
    std::vector<std::pair<int64_t, std::string>> keys_;
    std::size_t next_ = 0;
    int64_t promise_;
};

struct Seen {
    int64_t micros;
    std::string key;
    bool operator==(const Seen&) const = default;
};
void PrintTo(const Seen& s, std::ostream* out) { *out << s.micros << " " << s.key; }

// In the expected keys: the machine time at which the source was attached; the end of a
// stretch of port work.
constexpr int64_t kAttached = -1;
constexpr int64_t kAfterWork = -2;

// The keys as the game reads them, each with the machine time it entered the queue. Each
// idle brings one key at most, so none is left waiting once it is read.
std::vector<Seen> RunUntil(Machine& machine, int64_t until) {
    std::vector<Seen> seen;
    SetKeyObserver(machine, [&](int64_t micros, const std::string& key) { seen.push_back({micros, key}); });
    while (machine.NowMicros() < until) {
        machine.ReadKey();
        EXPECT_TRUE(KeyQueueOf(machine).Empty()) << "two keys came in one idle at " << machine.NowMicros();
    }
    SetKeyObserver(machine, nullptr);
    return seen;
}

TEST(KeySources, KeysComeAtTheirTimesOneAnIdleBehindTheBackendsOwn) {
    struct Case {
        const char* what;
        std::vector<std::pair<int64_t, std::string>> first;
        std::vector<std::pair<int64_t, std::string>> second;
        std::vector<std::pair<int64_t, std::string>> backendKeys;
        int64_t startAt; // the machine idles to here before the source is attached
        std::vector<Seen> expected;
    };
    const Case cases[] = {
        {"at their times, between the idle's deadlines",
         {{20'000, "a"}, {20'003, "b"}, {95'123, "c"}},
         {},
         {},
         0,
         {{20'000, "a"}, {20'003, "b"}, {95'123, "c"}}},
        {"several at one time: one an idle, all at that time",
         {{30'000, "a"}, {30'000, "b"}, {30'000, "c"}},
         {},
         {},
         0,
         {{30'000, "a"}, {30'000, "b"}, {30'000, "c"}}},
        {"a key whose time has passed comes at once",
         {{1'000, "late"}, {60'000, "x"}},
         {},
         {},
         50'000,
         {{kAttached, "late"}, {60'000, "x"}}},
        {"the backend's key of that moment first, the source's in the next idle",
         {{40'000, "s"}},
         {},
         {{40'000, "k"}},
         0,
         {{40'000, "k"}, {40'000, "s"}}},
        {"two sources: the earlier key first, the first attached on a tie",
         {{10'000, "a1"}, {25'000, "a2"}},
         {{5'000, "b1"}, {25'000, "b2"}},
         {},
         0,
         {{5'000, "b1"}, {10'000, "a1"}, {25'000, "a2"}, {25'000, "b2"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimBackend backend{SimBackend::Options{}};
        for (const auto& [micros, key] : c.backendKeys) backend.KeyAt(micros, key);
        Machine machine(backend);
        while (machine.NowMicros() < c.startAt) machine.Idle();
        ListedKeys first(c.first), second(c.second);
        AttachKeySource(machine, first);
        AttachKeySource(machine, second);
        std::vector<Seen> expected = c.expected;
        for (Seen& e : expected)
            if (e.micros == kAttached) e.micros = machine.NowMicros();
        EXPECT_EQ(RunUntil(machine, 200'000), expected);
    }
}

TEST(KeySources, ADetachedSourceGivesNoMoreKeys) {
    SimBackend backend{SimBackend::Options{}};
    Machine machine(backend);
    ListedKeys keys({{10'000, "a"}, {30'000, "b"}});
    AttachKeySource(machine, keys);
    EXPECT_EQ(RunUntil(machine, 20'000), (std::vector<Seen>{{10'000, "a"}}));
    DetachKeySource(machine, keys);
    EXPECT_EQ(RunUntil(machine, 60'000), std::vector<Seen>{});
}

// A source that learns its keys late, as a network peer's come: each time the machine waits
// for it (Await), it learns the next step's keys and promise.
class LateKeys final : public KeySource {
public:
    struct Step {
        int64_t promise;
        std::vector<std::pair<int64_t, std::string>> keys;
    };
    explicit LateKeys(std::vector<Step> steps) : steps_(std::move(steps)) { Learn(); }
    std::optional<int64_t> NextKeyAt(const Machine&) override {
        if (next_ >= keys_.size()) return std::nullopt;
        return keys_[next_].first;
    }
    std::string TakeKey(const Machine&) override { return keys_[next_++].second; }
    int64_t PromisedUntil() const override { return promise_; }
    void Poll(const Machine& machine) override { latest_ = machine.NowMicros(); }
    void Await(std::chrono::microseconds) override {
        // The machine waits only where it has reached the promise, never past it by more
        // than the port access that reached it.
        waitedPast_ = std::max(waitedPast_, latest_ - promise_);
        ++waits_;
        Learn();
    }
    int64_t WaitedPast() const { return waitedPast_; }
    int Waits() const { return waits_; }

private:
    void Learn() {
        if (step_ >= steps_.size()) {
            promise_ = kUnbounded;
            return;
        }
        const Step& s = steps_[step_++];
        keys_.insert(keys_.end(), s.keys.begin(), s.keys.end());
        promise_ = s.promise;
    }
    std::vector<Step> steps_;
    std::size_t step_ = 0;
    std::vector<std::pair<int64_t, std::string>> keys_;
    std::size_t next_ = 0;
    int64_t promise_ = 0;
    int64_t latest_ = 0;
    int64_t waitedPast_ = 0;
    int waits_ = 0;
};

TEST(KeySources, AKeyLearnedWhileTheMachineWaitsForThePromiseComesAtItsOwnTime) {
    struct Case {
        const char* what;
        std::vector<LateKeys::Step> steps;
        bool portWork; // the machine works the ports for its first 5 ms
        std::vector<Seen> expected;
    };
    const Case cases[] = {
        {"learned in the middle of an idle's way to the retrace",
         {{10'000, {}}, {50'000, {{11'000, "a"}}}},
         false,
         {{11'000, "a"}}},
        {"a key at the promise itself is known with it",
         {{10'000, {{10'000, "p"}}}, {40'000, {{10'001, "q"}}}},
         false,
         {{10'000, "p"}, {10'001, "q"}}},
        {"the promise moves a little at a time, the key comes at last",
         {{5'000, {}}, {7'000, {}}, {7'400, {}}, {30'000, {{7'500, "k"}, {7'500, "l"}}}},
         false,
         {{7'500, "k"}, {7'500, "l"}}},
        {"port work holds at the promise; the key learned there comes in the next idle",
         {{2'000, {}}, {60'000, {{2'500, "late"}}}},
         true,
         {{kAfterWork, "late"}}},
        {"an empty key puts nothing in the queue", {{10'000, {{9'000, ""}, {9'500, "x"}}}}, false, {{9'500, "x"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimBackend backend{SimBackend::Options{}};
        Machine machine(backend);
        LateKeys keys(c.steps);
        AttachKeySource(machine, keys);
        std::vector<Seen> seen;
        SetKeyObserver(machine, [&](int64_t micros, const std::string& key) { seen.push_back({micros, key}); });
        const int64_t workEnd = 5'000;
        if (c.portWork)
            while (machine.NowMicros() < workEnd) machine.Out(kDacDataPort, 0);
        while (machine.NowMicros() < 100'000) machine.ReadKey();
        SetKeyObserver(machine, nullptr);
        std::vector<Seen> expected = c.expected;
        for (Seen& e : expected)
            if (e.micros == kAfterWork) e.micros = workEnd;
        EXPECT_EQ(seen, expected);
        EXPECT_GE(keys.Waits(), 1);
        EXPECT_LE(keys.WaitedPast(), 1) << "the clock ran past the promise";
    }
}

// A source that looks at the machine when asked, as the computer does: once a millisecond
// has passed since its last key, a key a microsecond on, named by the moment it looked.
class LookingKeys final : public KeySource {
public:
    std::optional<int64_t> NextKeyAt(const Machine& machine) override {
        const int64_t now = machine.NowMicros();
        looks_.push_back(now);
        if (now < nextPress_) return std::nullopt;
        key_ = "looked at " + std::to_string(now);
        return now + 1;
    }
    std::string TakeKey(const Machine& machine) override {
        nextPress_ = machine.NowMicros() + 1'000;
        return key_;
    }
    const std::vector<int64_t>& Looks() const { return looks_; }

private:
    std::vector<int64_t> looks_;
    std::string key_;
    int64_t nextPress_ = 0;
};

TEST(KeySources, ASourceThatPromisesNothingIsAskedOnceAnIdleHoweverLongTheMachineWaits) {
    // The other side's keys, known at once or learned a little at a time: a machine that
    // waits more often must hear the same from a source that looks at it, or two machines
    // of a match would part.
    const std::pair<int64_t, std::string> p{3'000, "p"}, q{21'000, "q"};
    struct Case {
        const char* what;
        std::vector<LateKeys::Step> steps;
    };
    const Case cases[] = {
        {"known at once", {{60'000, {p, q}}}},
        {"learned in steps", {{1'000, {}}, {2'500, {}}, {3'000, {p}}, {9'000, {}}, {21'500, {q}}, {60'000, {}}}},
        {"learned a microsecond at a time around the keys",
         {{2'999, {}},
          {3'000, {p}},
          {3'001, {}},
          {3'002, {}},
          {20'999, {}},
          {21'000, {q}},
          {21'001, {}},
          {60'000, {}}}},
    };
    std::vector<Seen> firstSeen;
    std::vector<int64_t> firstLooks;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimBackend backend{SimBackend::Options{}};
        Machine machine(backend);
        LateKeys late(c.steps);
        LookingKeys looking;
        AttachKeySource(machine, late);
        AttachKeySource(machine, looking);
        const std::vector<Seen> seen = RunUntil(machine, 40'000);
        ASSERT_GE(seen.size(), 8u) << "the looking source pressed too seldom to tell";
        EXPECT_NE(std::find(seen.begin(), seen.end(), Seen{21'000, "q"}), seen.end());
        if (&c == &cases[0]) {
            firstSeen = seen;
            firstLooks = looking.Looks();
            continue;
        }
        EXPECT_GE(late.Waits(), 4);
        EXPECT_EQ(seen, firstSeen);
        EXPECT_EQ(looking.Looks(), firstLooks);
    }
}

TEST(KeySources, TheMachinesPromiseIsItsSourcesEarliest) {
    SimBackend backend{SimBackend::Options{}};
    Machine machine(backend);
    EXPECT_EQ(PromisedUntil(machine), KeySource::kUnbounded);
    ListedKeys late({}, 90'000), early({}, 40'000), open({});
    AttachKeySource(machine, late);
    AttachKeySource(machine, open);
    EXPECT_EQ(PromisedUntil(machine), 90'000);
    AttachKeySource(machine, early);
    EXPECT_EQ(PromisedUntil(machine), 40'000);
}

} // namespace
} // namespace kalo::platform
