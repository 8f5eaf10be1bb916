// The pause menu: continue the round or leave the match.
#include "round/pause_menu.h"

#include "flow/choice_box.h"
#include "round/round_setup.h"
#include "sound/sound.h"

namespace kalo {

namespace {

constexpr int kBoxX = 11, kBoxY = 142;
constexpr int kSignX = 167, kSignY = 95;

} // namespace

void RunPauseMenu(Game& game, bool inPlay) {
    platform::Machine& machine = game.machine;
    RoundState& round = game.round;
    PlayCue(game, "escback.wav");
    if (inPlay) SaveRect(machine, kSignX, kSignY, 208, 108, game.buffers.sign);
    SaveRect(machine, kBoxX, kBoxY, 53, 163, game.buffers.box);
    if (inPlay) game.DrawMaskedPair(kSignX, kSignY, "pau", "paumask");
    game.DrawMaskedPair(kBoxX, kBoxY, "pres", "presmask");
    if (inPlay) {
        // The labels blink by the heads where they stand now. Before the start their
        // backgrounds are saved already and the blinking runs on.
        SaveLabelBackgrounds(game, true);
        game.DimPalette(15);
        round.blinkCounter = 0;
    }
    int choice = 1;
    bool confirmed = false;
    std::string key;
    do {
        key = game.ReadKey();
        MoveChoice(game, kBoxX, kBoxY, key, choice);
        if (round.blinkCounter == 4) ShowPlayerLabels(game, inPlay);
        if (round.blinkCounter == 8) {
            HidePlayerLabels(game, inPlay);
            round.blinkCounter = 0;
        }
        if (key == platform::keys::kEnter) confirmed = true;
        game.Delay(0.1f);
        ++round.blinkCounter;
    } while (key != platform::keys::kEsc && !confirmed);

    PlayCue(game, key == platform::keys::kEsc ? "escback.wav" : "select.wav");
    if (confirmed && choice == 2) {
        game.FadeOut();
        game.state.BackToTitle = 1;
        return;
    }
    if (!inPlay) {
        RestoreRect(machine, kBoxX, kBoxY, game.buffers.box);
        return;
    }
    // The colours come back up with the labels showing; then every trace of the menu goes.
    ShowPlayerLabels(game, true);
    RestoreRect(machine, kBoxX, kBoxY, game.buffers.box);
    game.FadeIn();
    HidePlayerLabels(game, true);
    RestoreRect(machine, kSignX, kSignY, game.buffers.sign);
}

} // namespace kalo
