// A recording replayed on a backend.
#include "replay/replay_backend.h"

#include <algorithm>

#include "platform/backend/machine_access.h"
#include "platform/machine.h"
#include "platform/process_end.h"

namespace kalo::platform {

// A program that ends itself does so at its recorded moment, so the replay stops just after
// it only when the program ran on; one stopped from outside stops there, after the keys of
// that moment.
std::optional<int64_t> ReplayBackend::StopAt() const {
    if (!recording_.end) return std::nullopt;
    return recording_.end->micros + (recording_.end->byProgram ? 1 : 0);
}

void ReplayBackend::Stop() {
    stopped_ = true;
    overran_ = recording_.end->byProgram;
    throw ProcessEnd{recording_.end->status, ProcessEnd::Reason::ScriptDone};
}

std::optional<int64_t> RecordedKeys::NextKeyAt(const Machine&) {
    if (next_ >= recording_.keys.size()) return std::nullopt;
    return recording_.keys[next_].micros;
}

bool ReplayBackend::KeyBeforeStop(const Machine& machine, int64_t stopAt) {
    const std::optional<int64_t> key = keys_.NextKeyAt(machine);
    return key && *key <= stopAt;
}

// The machine ends the idle at a recorded key's time (the deadline is that time then) and
// puts the key into the queue; the stop waits for the keys recorded before it.
void ReplayBackend::IdleUntil(Machine& machine, int64_t deadlineMicros) {
    const std::optional<int64_t> stopAt = StopAt();
    if (!stopAt || *stopAt > deadlineMicros || KeyBeforeStop(machine, *stopAt)) {
        inner_.IdleUntil(machine, deadlineMicros);
        return;
    }
    const int64_t until = std::max(machine.NowMicros(), *stopAt);
    inner_.IdleUntil(machine, until);
    if (machine.NowMicros() >= until) Stop();
}

void ReplayBackend::Spent(Machine& machine) {
    inner_.Spent(machine);
    // Keys come only in the idle: a stop behind one waits for it.
    const std::optional<int64_t> stopAt = StopAt();
    if (stopAt && machine.NowMicros() >= *stopAt && !KeyBeforeStop(machine, *stopAt)) Stop();
}

void ReplayBackend::EndProcess(Machine& machine, int status) {
    inner_.EndProcess(machine, status);
    // Every backend ends by throwing; this keeps the promise if one ever returns.
    throw ProcessEnd{status, ProcessEnd::Reason::Program};
}

std::optional<std::string> ReplayBackend::Environment(std::string_view name) {
    if (name == "BLASTER") return recording_.blaster;
    return inner_.Environment(name);
}

} // namespace kalo::platform
