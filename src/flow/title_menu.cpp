// The title screen (first cut: the picture, the intro and Enter to go on).
#include "flow/main_flow.h"
#include "flow/screens.h"

namespace kalo {

void RunTitleMenu(Game& game) {
    GameState& state = game.state;
    game.LoadBitmap("title.bmp");
    game.FadeIn();
    if (state.BackToTitle == 0) {
        PlayIntro(game, state.SoundEnabled);
        state.MenuChoice = 1;
    }
    state.BackToTitle = 0;
    for (;;) {
        const std::string key = game.ReadKey();
        if (key == platform::keys::kEnter) break;
        if (key == platform::keys::kEsc) EndProgram(game);
    }
    state.PracticeMode = 0;
}

void RunQuitConfirmation(Game& game) { EndProgram(game); }

} // namespace kalo
