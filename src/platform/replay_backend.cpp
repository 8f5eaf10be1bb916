// A recording replayed on a backend.
#include "platform/replay_backend.h"

#include <algorithm>

#include "platform/machine.h"
#include "platform/process_end.h"

namespace kalo::platform {

void ReplayBackend::IdleUntil(Machine& machine, int64_t deadlineMicros) {
    const int64_t now = machine.NowMicros();
    int64_t until = deadlineMicros;
    const bool keyDue = nextKey_ < recording_.keys.size() && recording_.keys[nextKey_].micros <= deadlineMicros;
    if (keyDue) until = std::max(now, recording_.keys[nextKey_].micros);
    // A program that ends itself does so at its recorded moment; one stopped from outside
    // stops there, after the keys of that moment.
    bool stop = false;
    if (recording_.end) {
        const int64_t stopAt = recording_.end->micros + (recording_.end->byProgram ? 1 : 0);
        if (stopAt <= until && !(keyDue && recording_.keys[nextKey_].micros <= stopAt)) {
            until = std::max(now, stopAt);
            stop = true;
        }
    }
    inner_.IdleUntil(machine, until);
    if (machine.NowMicros() < until) return;
    if (stop) {
        overran_ = recording_.end->byProgram;
        throw ProcessEnd{recording_.end->status, ProcessEnd::Reason::ScriptDone};
    }
    if (keyDue) machine.QueueKey(recording_.keys[nextKey_++].key);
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
