// What differs between the real machine (an SDL window), the page and the simulated one:
// the interface the machine drives its backend through.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/machine.h"

namespace kalo::platform {

// Every backend runs the machine's one clock (Machine::NowMicros): it moves only through
// the idle primitive and the costs of port accesses, never by the host's own work. The
// simulated backend moves it at once; the real one paces it against the wall clock.
class Backend {
public:
    virtual ~Backend() = default;

    // The local time of day at which the machine started, in microseconds since midnight.
    virtual int64_t StartOfDayMicros() = 0;
    // The idle primitive: moves the machine's clock on to the deadline (AdvanceClock of
    // machine_access.h), or less far when a key arrives first, delivering it into the
    // machine's keyboard (QueueKey). At most one key is delivered per call; a key source's
    // key (key_source.h) is the machine's to deliver, after the call.
    virtual void IdleUntil(Machine& machine, int64_t deadlineMicros) = 0;
    // The clock has moved on through the cost of port accesses (not through the idle).
    virtual void Spent(Machine&) {}
    // The machine has reached the promise of its key sources (key_source.h) in an idle and
    // waits for them to know more: returns once they may (or a key of the backend's own
    // came), having slept meanwhile. The default asks the sources to wait themselves.
    virtual void AwaitKeySources(Machine& machine);
    // The clock has reached the start of a frame: the frame shown from now on is the one
    // the screen and the colour registers hold at this moment.
    virtual void FrameStarted(Machine&) {}
    virtual void ModeChanged(Machine& machine, DisplayMode mode) = 0;
    virtual std::optional<std::string> Environment(std::string_view name) = 0;
    // One line of the event log (mode switches, sound cues, file writes, errors, the end),
    // stamped with the machine's time.
    virtual void Event(Machine& machine, std::string_view text) = 0;
    // Ends the program: throws ProcessEnd after the backend has closed what it opened.
    [[noreturn]] virtual void EndProcess(Machine& machine, int status) = 0;
};

// The machine's time as the event logs print it: seconds since the start, to the microsecond.
std::string LogTime(int64_t micros);

} // namespace kalo::platform
