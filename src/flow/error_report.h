// The error report: the one place every failure ends up.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/game_error.h"
#include "round/game.h"

namespace kalo {

// The report's message for an error code.
std::string ErrorMessage(int16_t code);
// The lines the report shows beneath its message and "GAME OVER" for a failure whose cause
// the file layer knows: the file and the folder it was looked for in (or the folder that
// could not be written), and what the player can do about it.
std::vector<std::string> CauseLines(const ErrorCause& cause);
// Shows the message and "GAME OVER" on the cleared text screen, then (after a blank line)
// the cause's lines when there is one, and ends the program with a non-zero status.
[[noreturn]] void ReportError(Game& game, int16_t code, const std::optional<ErrorCause>& cause = std::nullopt);

} // namespace kalo
