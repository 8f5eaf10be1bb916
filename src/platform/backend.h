// What differs between the real machine (an SDL window) and the simulated one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kalo::platform {

class Machine;
enum class DisplayMode { Text, Graphics };

class Backend {
public:
    virtual ~Backend() = default;

    // Microseconds since the machine started; never goes back.
    virtual int64_t NowMicros() = 0;
    // The local time of day at which the machine started, in microseconds since midnight.
    virtual int64_t StartOfDayMicros() = 0;
    // The idle primitive: sleep until the deadline or until a key arrives, delivering
    // input into the machine's keyboard. Frames are shown from here as they fall due.
    virtual void IdleUntil(Machine& machine, int64_t deadlineMicros) = 0;
    virtual void ModeChanged(Machine& machine, DisplayMode mode) = 0;
    virtual std::optional<std::string> Environment(std::string_view name) = 0;
    // One line of the event log (mode switches, sound cues, file writes, errors, the end).
    virtual void Event(Machine& machine, std::string_view text) = 0;
    // Ends the program: throws ProcessEnd after the backend has closed what it opened.
    [[noreturn]] virtual void EndProcess(Machine& machine, int status) = 0;
};

} // namespace kalo::platform
