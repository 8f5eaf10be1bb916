// The program entry: start-up on the text screen, then the cycle of screens.
#pragma once

#include "round/game.h"

namespace kalo {

// Arms the error trap, runs the start-up and the cycle of screens; the program ends inside
// it (through the quit box or the error report).
void RunMainFlow(Game& game);
// The text-mode start-up; returns in graphics mode with every colour black.
void RunStartUp(Game& game);
// The end of the program after the quit was confirmed on the title menu.
[[noreturn]] void EndProgram(Game& game);

} // namespace kalo
