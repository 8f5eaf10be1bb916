// A number as the fewest decimal digits that read back as the same double, for the
// libraries whose std::to_chars has no floating-point form (the web build's).
#pragma once

#include <string>

namespace kalo {

// As std::to_chars(value) with std::chars_format::fixed (fixed true) or general: the
// shortest digits that round-trip, written out in full, or in the style of printf's %g
// with as many significant digits as there are.
std::string ShortestDecimal(double value, bool fixed);

} // namespace kalo
