// The two-choice box of the quit confirmation and of the pause menu.
#include "controls/choice_box.h"

#include "platform/keyboard.h"

namespace kalo {

void DrawChoiceBox(Stage& stage, int x, int y, int choice) {
    RestoreRect(stage.machine, x, y, stage.buffers.box);
    if (choice == 1) {
        stage.DrawMaskedPair(x, y, "pres", "presmask");
    } else {
        stage.DrawMaskedPair(x, y, "pqui", "pquimask");
    }
    WaitFrame(stage.machine);
}

void MoveChoice(Stage& stage, int16_t soundEnabled, int x, int y, const std::string& key, int& choice) {
    const bool up = key == platform::keys::kUp && choice == 2;
    const bool down = key == platform::keys::kDown && choice == 1;
    if (!up && !down) return;
    stage.PlayIf(soundEnabled, "bclick.wav");
    choice = up ? 1 : 2;
    DrawChoiceBox(stage, x, y, choice);
}

ChoiceAnswer RunChoiceBox(Stage& stage, int16_t soundEnabled, int x, int y, const std::function<void()>& eachKey) {
    ChoiceAnswer answer;
    std::string key;
    do {
        // Without a pass of its own the box does nothing until a key comes.
        key = eachKey ? stage.ReadKey() : stage.WaitKey();
        MoveChoice(stage, soundEnabled, x, y, key, answer.choice);
        if (eachKey) eachKey();
        if (key == platform::keys::kEnter) answer.confirmed = true;
    } while (key != platform::keys::kEsc && !answer.confirmed);
    stage.PlayIf(soundEnabled, key == platform::keys::kEsc ? "escback.wav" : "select.wav");
    return answer;
}

} // namespace kalo
