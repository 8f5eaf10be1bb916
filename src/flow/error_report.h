// The error report: the one place every failure ends up.
#pragma once

#include <cstdint>
#include <string>

#include "round/game.h"

namespace kalo {

// The report's message for an error code.
std::string ErrorMessage(int16_t code);
// Shows the message and "GAME OVER" on the cleared text screen and ends the program with
// a non-zero status.
[[noreturn]] void ReportError(Game& game, int16_t code);

} // namespace kalo
