// The simulated machine's backend: the machine's clock moved at once, scheduled keys and
// probes, an event log. A key source's promise (a network peer's) holds the clock: where it
// would pass it, the backend sleeps on the sources until they know more.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "platform/backend/backend.h"
#include "platform/machine.h"

namespace kalo::platform {

class SimBackend final : public Backend {
public:
    using Action = std::function<void(Machine&)>;

    struct Options {
        int64_t startOfDayMicros = 12LL * 3600 * 1'000'000;
        int64_t maxMicros = 3600LL * 1'000'000;
        std::ostream* log = nullptr;
        // Each line of the log is flushed as it is written (a network match's, watched live).
        bool flushLog = false;
        // Once this is set (from another thread: the one that takes the signals), the machine
        // stops at its next idle or port access (ProcessEnd with reason Interrupted).
        const std::atomic<bool>* interrupted = nullptr;
    };

    explicit SimBackend(Options options) : options_(options) {}

    // Schedules an action at a virtual time. Actions at one time run in the order given,
    // as soon as the clock reaches their time (between two port accesses, too). A key
    // action runs only in the idle primitive and ends the idle it runs in, as a real key
    // would wake the machine; the actions behind it wait for it, all but probes: a probe
    // (a shot, a dump of the text screen) only looks, and runs at its time even while a key
    // before it waits for the idle. Actions marked afterEnd still run, in order, once the
    // program has ended.
    void At(int64_t micros, Action action, bool isKey = false, bool afterEnd = false);
    void ProbeAt(int64_t micros, Action action, bool afterEnd = false);
    void KeyAt(int64_t micros, std::string key);
    // From now on the keys of KeyAt go to the taker at their times instead of into the
    // machine's queue (a network match puts them into both machines' queues later).
    using KeyTaker = std::function<void(Machine&, const std::string& key, int64_t micros)>;
    void SetKeyTaker(KeyTaker taker) { keyTaker_ = std::move(taker); }
    // Stops the game at this virtual time (ProcessEnd with reason ScriptDone).
    void StopAt(int64_t micros);
    // Runs the afterEnd actions that had not run when the program ended.
    void RunAfterEnd(Machine& machine);

    void SetEnvironment(std::string name, std::string value) { env_[std::move(name)] = std::move(value); }

    int64_t StartOfDayMicros() override { return options_.startOfDayMicros; }
    void IdleUntil(Machine& machine, int64_t deadlineMicros) override;
    void Spent(Machine& machine) override;
    // Waits for the key sources (a network peer) to know more, sleeping on them.
    void AwaitKeySources(Machine& machine) override;
    void ModeChanged(Machine&, DisplayMode) override {}
    std::optional<std::string> Environment(std::string_view name) override;
    void Event(Machine& machine, std::string_view text) override;
    [[noreturn]] void EndProcess(Machine& machine, int status) override;

private:
    struct Scheduled {
        Action action;
        bool isKey = false;
        bool afterEnd = false;
        bool isProbe = false;
    };

    void StopIfInterrupted();

    Options options_;
    uint64_t sequence_ = 0;
    std::map<std::pair<int64_t, uint64_t>, Scheduled> schedule_;
    std::map<std::string, std::string, std::less<>> env_;
    KeyTaker keyTaker_;
};

} // namespace kalo::platform
