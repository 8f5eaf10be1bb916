// The waits: on the vertical retrace, and by the clock of the day.
#pragma once

#include "platform/machine.h"

namespace kalo {

// Waits on the vertical retrace.
void WaitRetraceStart(platform::Machine& machine);
void WaitRetraceEnd(platform::Machine& machine);
void WaitFrame(platform::Machine& machine);

// Seconds since midnight, advancing in ticks of about 55 ms.
float TimeOfDay(platform::Machine& machine);
// Waits tenths / 10 seconds by the clock of the day (so shorter waits last to the next tick).
void Delay(platform::Machine& machine, float tenths);

} // namespace kalo
