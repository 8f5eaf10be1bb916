// The pause menu: continue the round or leave the match.
#pragma once

#include "round/game.h"

namespace kalo {

// inPlay false before the start, true during play (the pause sign and the dimmed colours).
// Returns with the screen as it was, or with BackToTitle 1 and the display faded out.
void RunPauseMenu(Game& game, bool inPlay);

} // namespace kalo
