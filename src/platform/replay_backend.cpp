// A recording replayed on a backend.
#include "platform/replay_backend.h"

#include <algorithm>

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

void ReplayBackend::IdleUntil(Machine& machine, int64_t deadlineMicros) {
    const int64_t now = machine.NowMicros();
    int64_t until = deadlineMicros;
    const bool keyDue = nextKey_ < recording_.keys.size() && recording_.keys[nextKey_].micros <= deadlineMicros;
    if (keyDue) until = std::max(now, recording_.keys[nextKey_].micros);
    const std::optional<int64_t> stopAt = StopAt();
    const bool stop = stopAt && *stopAt <= until && !(keyDue && recording_.keys[nextKey_].micros <= *stopAt);
    if (stop) until = std::max(now, *stopAt);
    inner_.IdleUntil(machine, until);
    if (machine.NowMicros() < until) return;
    if (stop) Stop();
    if (keyDue) machine.QueueKey(recording_.keys[nextKey_++].key);
}

void ReplayBackend::Spent(Machine& machine) {
    inner_.Spent(machine);
    // Keys come only in the idle: a stop behind one waits for it.
    const std::optional<int64_t> stopAt = StopAt();
    const bool keyFirst = nextKey_ < recording_.keys.size() && stopAt && recording_.keys[nextKey_].micros <= *stopAt;
    if (stopAt && machine.NowMicros() >= *stopAt && !keyFirst) Stop();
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
