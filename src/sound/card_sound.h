// The sound subsystem of kalo: cues played on the Sound Blaster card.
#pragma once

#include <memory>

#include "sound/sound.h"

namespace kalo {

std::unique_ptr<SoundSystem> MakeCardSound();

} // namespace kalo
