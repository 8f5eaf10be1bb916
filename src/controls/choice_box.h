// The two-choice box of the quit confirmation and of the pause menu: "pres" with its first
// choice marked, "pqui" with its second, each drawn through its mask over a saved rectangle.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "sound/stage.h"

namespace kalo {

// Puts back what the box covers (saved in the BoxBuffer), then draws it with the choice
// marked, and waits for a new frame so the next key is read on it.
void DrawChoiceBox(Stage& stage, int x, int y, int choice);
// The up arrow on choice 2 and the down arrow on choice 1 click and move the mark; the
// choice does not wrap, and every other key leaves it.
void MoveChoice(Stage& stage, int16_t soundEnabled, int x, int y, const std::string& key, int& choice);

struct ChoiceAnswer {
    int choice = 1;
    bool confirmed = false; // Enter; otherwise Esc left the box
};

// Reads keys for the box drawn at (x, y) with its first choice marked until Enter or Esc,
// running eachKey after every key read (empty or not), then plays the answer's cue.
ChoiceAnswer RunChoiceBox(Stage& stage, int16_t soundEnabled, int x, int y, const std::function<void()>& eachKey = {});

} // namespace kalo
