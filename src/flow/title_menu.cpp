// The title screen: the five-item menu over "title.bmp" and the quit box.
#include <string>

#include "controls/choice_box.h"
#include "controls/controls_screen.h"
#include "flow/main_flow.h"
#include "flow/screens.h"
#include "gfx/layout.h"

namespace kalo {

namespace {

// Every menu image is the whole menu, so each one simply replaces the last.
constexpr int kMenuX = layout::kMenu.x;
constexpr int kMenuY = layout::kMenu.y;
// The quit box sits at the menu's x, 41 pixels below the menu's top.
constexpr int kBoxX = layout::kQuitBox.left;
constexpr int kBoxY = layout::kQuitBox.top;
constexpr int kBoxRight = layout::kQuitBox.right;
constexpr int kBoxBottom = layout::kQuitBox.bottom;

void DrawMenu(Game& game, int16_t choice) {
    game.Draw(kMenuX, kMenuY, "menu" + std::to_string(choice), DrawMode::Replace);
}

} // namespace

void RunTitleMenu(Game& game) {
    GameState& state = game.state;
    game.LoadBitmap("title.bmp");
    game.FadeIn();
    // The intro plays once a run: only the first entry comes with the flag still at 0.
    if (state.BackToTitle == 0) {
        PlayIntro(game, state.SoundEnabled);
        state.MenuChoice = 1;
    }
    state.BackToTitle = 0;
    DrawMenu(game, state.MenuChoice);

    for (;;) {
        bool confirmed = false;
        while (!confirmed) {
            const std::string key = game.WaitKey();
            if (key == platform::keys::kUp && state.MenuChoice > 1) {
                PlayCue(game, "bclick.wav");
                --state.MenuChoice;
                DrawMenu(game, state.MenuChoice);
            }
            if (key == platform::keys::kDown && state.MenuChoice < 5) {
                PlayCue(game, "bclick.wav");
                ++state.MenuChoice;
                DrawMenu(game, state.MenuChoice);
            }
            if (key == platform::keys::kEnter) confirmed = true;
        }

        PlayCue(game, "select.wav");
        state.PracticeMode = state.MenuChoice == 2 ? 1 : 0;
        switch (state.MenuChoice) {
        case 4:
            // Help and controls come back faded out with the title picture drawn again.
            ShowHelp(game, state.SoundEnabled);
            DrawMenu(game, 4);
            game.FadeIn();
            break;
        case 3:
            RunControlsScreen(game, game.keys, state.SoundEnabled);
            DrawMenu(game, 3);
            game.FadeIn();
            break;
        case 5: RunQuitConfirmation(game); break;
        default: return;
        }
    }
}

void RunQuitConfirmation(Game& game) {
    SaveRect(game.machine, kBoxX, kBoxY, kBoxRight, kBoxBottom, game.buffers.box);
    game.DrawMaskedPair(kBoxX, kBoxY, "pres", "presmask");
    const ChoiceAnswer answer = RunChoiceBox(game, game.state.SoundEnabled, kBoxX, kBoxY);
    if (answer.choice == 2 && answer.confirmed) EndProgram(game);
    // Staying: the box goes and the menu below it shows item 5 as before.
    RestoreRect(game.machine, kBoxX, kBoxY, game.buffers.box);
}

} // namespace kalo
