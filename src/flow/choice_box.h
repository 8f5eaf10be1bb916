// The two-choice box of the quit confirmation and of the pause menu: "pres" with its first
// choice marked, "pqui" with its second, each drawn through its mask over a saved rectangle.
#pragma once

#include <string>

#include "game.h"

namespace kalo {

// Puts back what the box covers (saved in the BoxBuffer), then draws it with the choice
// marked, and waits for a new frame so the next key is read on it.
void DrawChoiceBox(Game& game, int x, int y, int choice);
// The up arrow on choice 2 and the down arrow on choice 1 click and move the mark; the
// choice does not wrap, and every other key leaves it.
void MoveChoice(Game& game, int x, int y, const std::string& key, int& choice);

} // namespace kalo
