// Installing a source of keys beside the backend's own (the computer opponent). The
// backends, the programs and the tests include this; the game's layers may not.
#pragma once

#include "platform/key_source.h"
#include "platform/machine.h"

namespace kalo::platform {

struct MachineKeySources {
    // The machine asks this source in every idle from now on (nothing: no source). It must
    // outlive its use.
    static void Set(Machine& machine, KeySource* source) { machine.keySource_ = source; }
};

} // namespace kalo::platform
