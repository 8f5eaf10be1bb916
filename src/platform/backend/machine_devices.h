// The backends' side of the machine's sound devices: taking the card's output (Pull,
// SetSink, AdvanceTo), setting its jumpers, observing its ports. The backends, the programs
// and the tests include this; the game's layers may not (the build's layer check).
#pragma once

#include "platform/devices/sound_devices.h"
#include "platform/machine.h"

namespace kalo::platform {

struct MachineDevices {
    static SoundDevices& Sound(Machine& machine) { return machine.sound_; }
};

inline SoundDevices& SoundDevicesOf(Machine& machine) { return MachineDevices::Sound(machine); }

} // namespace kalo::platform
