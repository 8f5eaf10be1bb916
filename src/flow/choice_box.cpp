// The two-choice box of the quit confirmation and of the pause menu.
#include "flow/choice_box.h"

#include "platform/keyboard.h"
#include "sound/sound.h"

namespace kalo {

// Any choice other than 1 gets the second picture. Restoring first removes the previous mark,
// which the new picture's mask could otherwise leave showing.
void DrawChoiceBox(Game& game, int x, int y, int choice) {
    RestoreRect(game.machine, x, y, game.buffers.box);
    if (choice == 1) {
        game.DrawMaskedPair(x, y, "pres", "presmask");
    } else {
        game.DrawMaskedPair(x, y, "pqui", "pquimask");
    }
    WaitFrame(game.machine);
}

void MoveChoice(Game& game, int x, int y, const std::string& key, int& choice) {
    // Each arrow counts only from the opposite choice: down on 1 gives 2, and down again returns
    // before the click and redraw.
    const bool up = key == platform::keys::kUp && choice == 2;
    const bool down = key == platform::keys::kDown && choice == 1;
    if (!up && !down) return;
    PlayCue(game, "bclick.wav");
    choice = up ? 1 : 2;
    DrawChoiceBox(game, x, y, choice);
}

} // namespace kalo
