// The controls screen: the players type their eight keys into the slots.
#pragma once

#include <cstdint>

#include "controls/key_bindings.h"
#include "sound/stage.h"

namespace kalo {

// Reads the bindings back from the file it writes; returns faded out with "title.bmp" drawn
// again.
void RunControlsScreen(Stage& stage, KeyBindings& keys, int16_t soundEnabled);

} // namespace kalo
