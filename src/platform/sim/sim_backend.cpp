// The simulated machine's backend.
#include "platform/sim/sim_backend.h"

#include "platform/backend/machine_access.h"
#include "platform/process_end.h"

namespace kalo::platform {

namespace {

// How long one wait for the key sources sleeps at most before it looks for a signal.
constexpr std::chrono::milliseconds kAwaitSlice{100};

} // namespace

// The map's key pairs the time with a growing sequence number: entries sort by time, and two given
// for time 5000 keep the order of their calls.
void SimBackend::At(int64_t micros, Action action, bool isKey, bool afterEnd) {
    schedule_.emplace(std::make_pair(micros, sequence_++), Scheduled{std::move(action), isKey, afterEnd});
}

void SimBackend::ProbeAt(int64_t micros, Action action, bool afterEnd) {
    schedule_.emplace(std::make_pair(micros, sequence_++), Scheduled{std::move(action), false, afterEnd, true});
}

void SimBackend::StopIfInterrupted() {
    if (options_.interrupted && options_.interrupted->load(std::memory_order_relaxed))
        throw ProcessEnd{0, ProcessEnd::Reason::Interrupted};
}

void SimBackend::KeyAt(int64_t micros, std::string key) {
    // The taker is looked for when the key is scheduled, so it has to be set before KeyAt is
    // called. Such an entry is not marked as a key: it neither ends an idle nor holds back the
    // entries behind it, and Spent may run it too.
    if (keyTaker_) {
        At(micros, [this, micros, key = std::move(key)](Machine& m) { keyTaker_(m, key, micros); });
        return;
    }
    At(
        micros, [key = std::move(key)](Machine& m) { QueueKey(m, key); }, true);
}

void SimBackend::StopAt(int64_t micros) {
    At(micros, [](Machine&) { throw ProcessEnd{0, ProcessEnd::Reason::ScriptDone}; });
}

void SimBackend::IdleUntil(Machine& machine, int64_t deadlineMicros) {
    StopIfInterrupted();
    const int64_t limit = std::min(deadlineMicros, options_.maxMicros);
    while (!schedule_.empty() && schedule_.begin()->first.first <= limit) {
        // The entry leaves the map before its action runs, so an action that throws, as StopAt's
        // does, is not found again by RunAfterEnd.
        auto node = schedule_.extract(schedule_.begin());
        AdvanceClock(machine, node.key().first);
        node.mapped().action(machine);
        if (node.mapped().isKey) return;
    }
    // A deadline equal to maxMicros is still served; one beyond it takes the clock to the limit
    // and ends the run with status 3.
    if (deadlineMicros > options_.maxMicros) {
        AdvanceClock(machine, options_.maxMicros);
        throw ProcessEnd{3, ProcessEnd::Reason::TimeLimit};
    }
    AdvanceClock(machine, deadlineMicros);
}

void SimBackend::AwaitKeySources(Machine& machine) {
    StopIfInterrupted();
    // The qualified name calls the free function; the bare one would find this member. The wait is
    // cut into slices so that the check after it notices an interrupt that came during the sleep.
    platform::AwaitKeySources(machine, kAwaitSlice);
    StopIfInterrupted();
}

void SimBackend::Spent(Machine& machine) {
    StopIfInterrupted();
    // Port costs do not run the clock past the sources' promise either: it waits there.
    for (;;) {
        PollKeySources(machine);
        if (machine.NowMicros() <= PromisedUntil(machine)) break;
        AwaitKeySources(machine);
    }
    // What is due runs in order up to the first key, which waits for the idle; the probes
    // behind it still look at their time.
    bool keyWaits = false;
    for (auto it = schedule_.begin(); it != schedule_.end() && it->first.first <= machine.NowMicros();) {
        if (it->second.isKey) keyWaits = true;
        // With a key due at 100, an action at 120, a probe at 130 and the clock at 150, the key
        // and the action stay for IdleUntil and the probe runs now.
        if (it->second.isKey || (keyWaits && !it->second.isProbe)) {
            ++it;
            continue;
        }
        // The iterator moves on before its node is taken out of the map.
        auto node = schedule_.extract(it++);
        node.mapped().action(machine);
    }
}

void SimBackend::RunAfterEnd(Machine& machine) {
    // Runs in schedule order without moving the clock; entries not marked afterEnd are dropped by
    // the clear.
    for (auto& [when, item] : schedule_)
        if (item.afterEnd) item.action(machine);
    schedule_.clear();
}

std::optional<std::string> SimBackend::Environment(std::string_view name) {
    auto it = env_.find(name);
    if (it == env_.end()) return std::nullopt;
    return it->second;
}

void SimBackend::Event(Machine& machine, std::string_view text) {
    if (!options_.log) return;
    *options_.log << LogTime(machine.NowMicros()) << ' ' << text << '\n';
    if (options_.flushLog) options_.log->flush();
}

void SimBackend::EndProcess(Machine&, int status) { throw ProcessEnd{status, ProcessEnd::Reason::Program}; }

} // namespace kalo::platform
