// The screens of the main cycle.
#pragma once

#include <cstdint>

#include "game.h"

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
void DimOutUntilKey(Game& game);

// Help screen; returns faded out with "title.bmp" drawn again.
void ShowHelp(Game& game, int16_t soundEnabled);

// Controls screen; returns faded out with "title.bmp" drawn again.
void RunControlsScreen(Game& game, int16_t soundEnabled);

} // namespace kalo
