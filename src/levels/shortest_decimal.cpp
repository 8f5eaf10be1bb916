// The shortest decimal text of a double, from printf's correctly rounded digits.
#include "levels/shortest_decimal.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace kalo {

namespace {

// value = 0.digits... as d.ddd x 10^exponent, with the fewest digits that read back.
struct Digits {
    bool negative = false;
    std::string digits;
    int exponent = 0;
};

Digits ShortestDigits(double value) {
    char text[64] = {};
    for (int precision = 0; precision <= 17; ++precision) {
        std::snprintf(text, sizeof text, "%.*e", precision, value);
        if (std::strtod(text, nullptr) == value) break;
    }
    Digits d;
    std::string_view t = text;
    if (!t.empty() && t[0] == '-') {
        d.negative = true;
        t.remove_prefix(1);
    }
    const std::size_t e = t.find('e');
    for (char c : t.substr(0, e))
        if (c != '.') d.digits.push_back(c);
    d.exponent = std::atoi(std::string(t.substr(e + 1)).c_str());
    while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
    return d;
}

// Texts are appended piece by piece: GCC 12 at -O3 warns falsely of overlap for "lit" + string.
std::string Fixed(const Digits& d) {
    const int count = static_cast<int>(d.digits.size());
    std::string out;
    if (d.exponent < 0) {
        out = "0.";
        out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
        out += d.digits;
    } else if (d.exponent >= count - 1) {
        out = d.digits + std::string(static_cast<std::size_t>(d.exponent - (count - 1)), '0');
    } else {
        out = d.digits.substr(0, static_cast<std::size_t>(d.exponent) + 1);
        out += '.';
        out += d.digits.substr(static_cast<std::size_t>(d.exponent) + 1);
    }
    return d.negative ? out.insert(0, 1, '-') : out;
}

std::string Scientific(const Digits& d) {
    std::string out = d.digits.substr(0, 1);
    if (d.digits.size() > 1) {
        out += '.';
        out += d.digits.substr(1);
    }
    const int magnitude = d.exponent < 0 ? -d.exponent : d.exponent;
    out += d.exponent < 0 ? "e-" : "e+";
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
    return d.negative ? out.insert(0, 1, '-') : out;
}

} // namespace

std::string ShortestDecimal(double value, bool fixed) {
    if (fixed && value == std::floor(value)) {
        // Every whole number takes as many digits in fixed notation as any other of its
        // size: the shortest text is then the exact value.
        char text[400] = {};
        std::snprintf(text, sizeof text, "%.0f", value);
        return text;
    }
    const Digits d = ShortestDigits(value);
    // General as printf's %g decides with its six digits: fixed when -4 <= exponent < 6.
    return fixed || (d.exponent >= -4 && d.exponent < 6) ? Fixed(d) : Scientific(d);
}

} // namespace kalo
