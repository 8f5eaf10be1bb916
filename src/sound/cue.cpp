// Sound cues, guarded by the sound switch.
#include "game.h"

namespace kalo {

void PlayCue(Game& game, std::string_view name, int32_t rateHz) {
    if (game.state.SoundEnabled == 1) game.sound->PlaySound(game, name, rateHz);
}

} // namespace kalo
