// The simulated machine's backend.
#include "platform/sim/sim_backend.h"

#include "platform/backend/machine_access.h"
#include "platform/process_end.h"

namespace kalo::platform {

void SimBackend::At(int64_t micros, Action action, bool isKey, bool afterEnd) {
    schedule_.emplace(std::make_pair(micros, sequence_++), Scheduled{std::move(action), isKey, afterEnd});
}

void SimBackend::KeyAt(int64_t micros, std::string key) {
    At(
        micros, [key = std::move(key)](Machine& m) { QueueKey(m, key); }, true);
}

void SimBackend::StopAt(int64_t micros) {
    At(micros, [](Machine&) { throw ProcessEnd{0, ProcessEnd::Reason::ScriptDone}; });
}

void SimBackend::IdleUntil(Machine& machine, int64_t deadlineMicros) {
    const int64_t limit = std::min(deadlineMicros, options_.maxMicros);
    while (!schedule_.empty() && schedule_.begin()->first.first <= limit) {
        auto node = schedule_.extract(schedule_.begin());
        AdvanceClock(machine, node.key().first);
        node.mapped().action(machine);
        if (node.mapped().isKey) return;
    }
    if (deadlineMicros > options_.maxMicros) {
        AdvanceClock(machine, options_.maxMicros);
        throw ProcessEnd{3, ProcessEnd::Reason::TimeLimit};
    }
    AdvanceClock(machine, deadlineMicros);
}

void SimBackend::Spent(Machine& machine) {
    while (!schedule_.empty() && schedule_.begin()->first.first <= machine.NowMicros() &&
           !schedule_.begin()->second.isKey) {
        auto node = schedule_.extract(schedule_.begin());
        node.mapped().action(machine);
    }
}

void SimBackend::RunAfterEnd(Machine& machine) {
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
    if (options_.log) *options_.log << LogTime(machine.NowMicros()) << ' ' << text << '\n';
}

void SimBackend::EndProcess(Machine&, int status) { throw ProcessEnd{status, ProcessEnd::Reason::Program}; }

} // namespace kalo::platform
