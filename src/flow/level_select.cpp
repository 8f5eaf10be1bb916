// The level select (first cut: Enter starts level 1, Esc goes back).
#include "flow/screens.h"

namespace kalo {

void ShowLevelSelect(Game& game, int16_t, int16_t) {
    game.machine.Screen().fill(0);
    game.LoadPalette();
    game.FadeOut();
    game.LoadBitmap("levels.bmp");
    game.FadeIn();
}

void DrawLevelChoice(Game&, int16_t) {}
void EraseLevelChoice(Game&, int16_t) {}

void RunLevelSelect(Game& game) {
    ShowLevelSelect(game, game.state.PracticeMode, game.state.SelectedLevel);
    for (;;) {
        const std::string key = game.ReadKey();
        if (key == platform::keys::kEnter) break;
        if (key == platform::keys::kEsc) {
            game.state.BackToTitle = 1;
            break;
        }
    }
    game.FadeOut();
}

} // namespace kalo
