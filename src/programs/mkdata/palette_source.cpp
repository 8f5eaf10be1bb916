// Parsing the palette source and turning it into the palette file and 8-bit colours.
#include "programs/mkdata/palette_source.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace kalo {

// Turns the text of the palette source into 256 colours of 0-63 components and a map from names to
// indices, then serves them in other forms. ParsePalette fills a PaletteSource line by line and
// refuses to return one with an entry missing. FileBytes hands out the raw 6-bit values, while
// Rgb8 and Rgb8Table widen each component through Spread6To8. Resolve uses the name map to turn
// words into indices.
uint8_t Spread6To8(uint8_t value) { return static_cast<uint8_t>((value * 255 + 31) / 63); }

uint32_t PaletteSource::Rgb8(int index) const {
    const Colour6& c = colours[static_cast<std::size_t>(index)];
    return (uint32_t{Spread6To8(c.red)} << 16) | (uint32_t{Spread6To8(c.green)} << 8) | Spread6To8(c.blue);
}

std::array<uint32_t, 256> PaletteSource::Rgb8Table() const {
    std::array<uint32_t, 256> table{};
    for (int i = 0; i < 256; ++i) table[static_cast<std::size_t>(i)] = Rgb8(i);
    return table;
}

std::vector<uint8_t> PaletteSource::FileBytes() const {
    std::vector<uint8_t> bytes;
    for (const Colour6& c : colours) bytes.insert(bytes.end(), {c.red, c.green, c.blue});
    return bytes;
}

int PaletteSource::Resolve(const ScriptLine& where, const std::string& word) const {
    // The first character decides: a leading digit means a plain number, so a name starting with a
    // digit cannot be reached here. The cast keeps isdigit defined for bytes above 127.
    if (!word.empty() && (std::isdigit(static_cast<unsigned char>(word[0])) != 0)) {
        int index = ParseInt(where, word);
        if (index < 0 || index > 255) where.Fail("colour index " + word + " is not 0-255");
        return index;
    }
    // Without a sign this is npos and substr takes the whole word.
    std::size_t sign = word.find_first_of("+-");
    std::string name = word.substr(0, sign);
    auto it = names.find(name);
    if (it == names.end()) where.Fail("unknown colour '" + name + "'");
    int index = it->second;
    if (sign != std::string::npos) {
        int offset = ParseInt(where, word.substr(sign + 1));
        // With "sky" at 16, "sky+3" gives 19 and "sky-3" gives 13. Only the final index is
        // checked, so an offset may run past the end of the named ramp.
        index += word[sign] == '+' ? offset : -offset;
    }
    if (index < 0 || index > 255) where.Fail("colour '" + word + "' is outside the palette");
    return index;
}

namespace {

uint8_t Component(const ScriptLine& line, std::size_t i) {
    int v = line.Int(i);
    if (v < 0 || v > 63) line.Fail("colour components are 0-63");
    return static_cast<uint8_t>(v);
}

} // namespace

PaletteSource ParsePalette(const std::string& file, std::string_view text) {
    PaletteSource palette;
    std::array<bool, 256> given{};
    ScriptReader reader(file, text);
    ScriptLine line;
    while (reader.Next(line)) {
        const std::string& what = line.Word(0);
        if (what == "colour") {
            if (line.Count() != 6) line.Fail("colour INDEX NAME R G B");
            int index = line.Int(1);
            if (index < 0 || index > 255) line.Fail("index outside 0-255");
            palette.colours[static_cast<std::size_t>(index)] = {Component(line, 3), Component(line, 4),
                                                                Component(line, 5)};
            given[static_cast<std::size_t>(index)] = true;
            if (line.Word(2) != "-") palette.names[line.Word(2)] = index;
        } else if (what == "ramp") {
            // Four leading words plus three per stop: 10 words make two stops, 13 make three.
            if (line.Count() < 10 || (line.Count() - 4) % 3 != 0)
                line.Fail("ramp FIRST LAST NAME and at least two R G B stops");
            int first = line.Int(1);
            int last = line.Int(2);
            // Requiring last > first also keeps the division below from dividing by zero.
            if (first < 0 || last > 255 || last <= first) line.Fail("ramp indices out of order");
            const int stops = static_cast<int>(line.Count() - 4) / 3;
            for (int i = first; i <= last; ++i) {
                // t runs from 0 to stops - 1. For indices 16 to 24 with three stops, entry 21
                // gives 5/8 * 2 = 1.25: a quarter of the way from stop 1 to stop 2.
                double t = static_cast<double>(i - first) / (last - first) * (stops - 1);
                // At the last index t equals stops - 1, which has no stop after it. The cap steps
                // back one, so f becomes 1 and the entry lands exactly on the final stop.
                int s = std::min(static_cast<int>(t), stops - 2);
                double f = t - s;
                auto mix = [&](int component) {
                    double a = Component(line, 4 + static_cast<std::size_t>(3 * s + component));
                    double b = Component(line, 4 + static_cast<std::size_t>(3 * (s + 1) + component));
                    return static_cast<uint8_t>(std::lround(a + (b - a) * f));
                };
                palette.colours[static_cast<std::size_t>(i)] = {mix(0), mix(1), mix(2)};
                given[static_cast<std::size_t>(i)] = true;
            }
            // A repeated name silently takes the later index, just as a repeated index takes the
            // later colour.
            if (line.Word(3) != "-") palette.names[line.Word(3)] = first;
        } else {
            line.Fail("expected 'colour' or 'ramp'");
        }
    }
    for (int i = 0; i < 256; ++i)
        if (!given[static_cast<std::size_t>(i)])
            throw SourceError(file + ": colour " + std::to_string(i) + " is not given");
    return palette;
}

} // namespace kalo
