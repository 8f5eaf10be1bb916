// The 80x25 text screen as the page shows it: HTML lines with a class per colour.
#pragma once

#include <string>

#include "platform/text_screen.h"

namespace kalo::platform {

// All 25 rows, each ending in a line feed, for a <pre>. Characters of the PC's set become
// their Unicode pictures, "&", "<" and ">" their entities; a run of cells in colours
// other than light grey on black is wrapped in <span class="fN bM">, N and M the PC's
// colour numbers (0-15). Blanks on black at the end of a row are left out.
std::string TextScreenHtml(const TextScreen& screen);

} // namespace kalo::platform
