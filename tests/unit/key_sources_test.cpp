// Key sources beside the backend's own keys: their keys enter the queue in the idle at their
// machine times, one an idle, behind a key of the backend's own in the same idle.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/backend/key_source.h"
#include "platform/backend/machine_access.h"
#include "platform/machine.h"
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

// In the expected keys: the machine time at which the source was attached.
constexpr int64_t kAttached = -1;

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
