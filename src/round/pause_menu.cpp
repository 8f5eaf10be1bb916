// The pause menu: continue the round or leave the match.
#include "round/pause_menu.h"

#include "controls/choice_box.h"
#include "gfx/layout.h"
#include "round/round_setup.h"

namespace kalo {

namespace {

constexpr layout::Area kSign = layout::kPauseSign;
constexpr layout::Area kBox = layout::kPauseBox;
constexpr int kBoxX = kBox.left, kBoxY = kBox.top;
constexpr int kSignX = kSign.left, kSignY = kSign.top;

// The box stays on top of the labels that blink beside the heads: a label near it neither
// draws over it nor puts back, where the box stands, what its saved background holds there
// (what lay under the box before it opened, or the box as it first opened). Without this a
// head in the lower left of the arena leaves pieces of the box on the panel, or wipes them
// out of the open box.
template <typename LabelChange>
void KeepingTheBox(Game& game, LabelChange change) {
    BackgroundBuffer box(game.buffers.box.capacity);
    SaveRect(game.machine, kBoxX, kBoxY, kBox.right, kBox.bottom, box);
    change();
    RestoreRect(game.machine, kBoxX, kBoxY, box);
}

} // namespace

void RunPauseMenu(Game& game, bool inPlay) {
    platform::Machine& machine = game.machine;
    RoundState& round = game.round;
    PlayCue(game, "escback.wav");
    if (inPlay) SaveRect(machine, kSignX, kSignY, kSign.right, kSign.bottom, game.buffers.sign);
    SaveRect(machine, kBoxX, kBoxY, kBox.right, kBox.bottom, game.buffers.box);
    if (inPlay) game.DrawMaskedPair(kSignX, kSignY, "pau", "paumask");
    game.DrawMaskedPair(kBoxX, kBoxY, "pres", "presmask");
    if (inPlay) {
        // The labels blink by the heads where they stand now. Before the start their
        // backgrounds are saved already and the blinking runs on.
        SaveLabelBackgrounds(game, true);
        game.DimPalette(15);
        round.blinkCounter = 0;
    }
    const ChoiceAnswer answer = RunChoiceBox(game, game.state.SoundEnabled, kBoxX, kBoxY, [&] {
        if (round.blinkCounter == 4) KeepingTheBox(game, [&] { ShowPlayerLabels(game, inPlay); });
        if (round.blinkCounter == 8) {
            KeepingTheBox(game, [&] { HidePlayerLabels(game, inPlay); });
            round.blinkCounter = 0;
        }
        game.Delay(0.1f);
        ++round.blinkCounter;
    });
    if (answer.confirmed && answer.choice == 2) {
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
    KeepingTheBox(game, [&] { HidePlayerLabels(game, true); });
    RestoreRect(machine, kSignX, kSignY, game.buffers.sign);
}

} // namespace kalo
