// The waits: on the vertical retrace, and by the clock of the day.
#include "gfx/timing.h"

namespace kalo {

using platform::Machine;

namespace {
constexpr float kSecondsPerDay = 86400.0f;
} // namespace

void WaitRetraceStart(Machine& machine) {
    while (!(machine.In(platform::kInputStatusPort) & 0x08)) machine.Idle();
}

void WaitRetraceEnd(Machine& machine) {
    while (machine.In(platform::kInputStatusPort) & 0x08) machine.Idle();
}

void WaitFrame(Machine& machine) {
    WaitRetraceStart(machine);
    WaitRetraceEnd(machine);
}

float TimeOfDay(Machine& machine) { return machine.TimeOfDay(); }

void Delay(Machine& machine, float tenths) {
    const float seconds = tenths / 10.0f;
    const float start = machine.TimeOfDay();
    for (;;) {
        float passed = machine.TimeOfDay() - start;
        // The clock of the day returns to 0 at midnight; a wait across it goes on counting.
        if (passed < 0) passed += kSecondsPerDay;
        if (passed >= seconds) return;
        // Nothing but this loop runs until the next tick.
        machine.IdleForTick();
    }
}

} // namespace kalo
