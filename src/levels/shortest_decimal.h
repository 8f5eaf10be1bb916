// A number as the fewest decimal digits that read back as the same double, for the
// libraries whose std::to_chars has no floating-point form (the web build's).
#pragma once

#include <string>

namespace kalo {

// As std::to_chars(value) with std::chars_format::fixed (fixed true) or general: the
// shortest text that reads back as value (for a whole number in fixed notation, its exact
// digits); general writes it in fixed notation when its decimal exponent is -4 to 5, else
// as d.ddde+XX.
std::string ShortestDecimal(double value, bool fixed);

} // namespace kalo
