// The 80x25 text screen as lines for a terminal, plain or in its colours.
#pragma once

#include <string>

#include "platform/text_screen.h"

namespace kalo::platform {

// The screen's rows up to the last one that shows anything, each ending in a line feed.
// Plain: the characters with trailing blanks trimmed. With ansiColours: each run of cells
// in its colours (light grey on black as the terminal's own colours), trailing cells that
// show nothing trimmed, every line ending with the colours reset.
std::string TerminalText(const TextScreen& screen, bool ansiColours);

} // namespace kalo::platform
