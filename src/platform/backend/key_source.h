// A source of keys beside the backend's own (the keyboard, a controller, a script): a
// replay, the computer opponent, a network peer. Sources are equals of the keyboard: their
// keys enter the one key queue at a machine time, in the idle primitive, one an idle, so the
// game never tells them apart and a recording records them all.
//
// The programs attach a source to the machine (AttachKeySource in machine_access.h). In
// every idle, on every backend (the simulated machine, the window, the page), the machine
// asks each source for the machine time of its next key; the earliest at or before the
// idle's deadline ends the idle at that time (or at once, when the machine is past it), as a
// person's key would, and goes into the queue unless the backend delivered a key of its own
// in that idle, in which case it waits for the next. The real backends pace the clock to a
// source's key as to any deadline, so a source's key comes at its machine time there too.
//
// A source that learns its keys late (a network peer) promises how far it knows them:
// PromisedUntil. No idle ends past the earliest promise of the machine's sources: an idle
// whose end lies beyond it moves the clock up to the promise, waits there for the sources
// to learn more (Backend::AwaitKeySources: the pacer's hold, or on the simulated machine the
// sources' own Await) and looks again at their keys, so a key learned late still ends the
// idle at its own time. The real backends' pacer also keeps port costs from running the
// clock past it (platform/host/pacer.h). Unbounded by default.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace kalo::platform {

class Machine;

class KeySource {
public:
    static constexpr int64_t kUnbounded = std::numeric_limits<int64_t>::max();

    virtual ~KeySource() = default;
    // The machine time of this source's next key, or nothing while it has none. Asked in
    // every idle; the source may look at the machine as it is (its frame, say).
    virtual std::optional<int64_t> NextKeyAt(const Machine& machine) = 0;
    // The key NextKeyAt announced, as ReadKey gives it; asked once its time has come. An
    // empty text puts nothing into the queue (a key that turned out to mean nothing then).
    virtual std::string TakeKey(const Machine& machine) = 0;
    // The machine time up to which this source has said all its keys (every key at or
    // before it is known): the clock may reach it but not pass it.
    virtual int64_t PromisedUntil() const { return kUnbounded; }
    // Takes what has come for the source since it was last asked (a peer's messages); asked
    // at the start of every idle and, while the machine waits for its promise, again and
    // again.
    virtual void Poll(const Machine&) {}
    // Sleeps until something may have come for the source or the time has passed: how a
    // backend without a clock of its own (the simulated machine) waits for a promise.
    virtual void Await(std::chrono::microseconds) {}
};

} // namespace kalo::platform
