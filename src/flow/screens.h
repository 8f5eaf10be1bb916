// The screens of the main cycle.
#pragma once

#include <cstdint>

#include "controls/key_waits.h"
#include "round/game.h"

namespace kalo {

// Title screen and menu; returns when item 1 or 2 was confirmed.
void RunTitleMenu(Game& game);
void RunQuitConfirmation(Game& game);

// Level select; returns faded out, with BackToTitle 1 after Esc.
void ShowLevelSelect(Game& game, int16_t practiceMode, int16_t level);
void DrawLevelChoice(Game& game, int16_t level);
void EraseLevelChoice(Game& game, int16_t level);
void RunLevelSelect(Game& game);

// Match results with the best score.
void ShowMatchResults(Game& game);

// The intro on the first title screen: tracers round the key prompt until a key is
// pressed, with its two sounds when soundEnabled is 1.
void PlayIntro(Game& game, int16_t soundEnabled);

// Help screen; returns faded out with "title.bmp" drawn again.
void ShowHelp(Game& game, int16_t soundEnabled);

} // namespace kalo
