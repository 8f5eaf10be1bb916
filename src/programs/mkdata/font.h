// Our own pixel lettering, drawn as text art in the data sources.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "programs/mkdata/script.h"

namespace kalo {

struct FontGlyph {
    int width = 0;
    std::vector<std::string> rows; // '#' is ink, '.' is paper
};

struct Font {
    std::string name;
    int height = 0;
    int spacing = 1; // blank columns between letters
    int spaceWidth = 3; // the width of a blank
    std::map<unsigned char, FontGlyph> glyphs;

    const FontGlyph& Glyph(const ScriptLine& where, unsigned char code) const;
    // Width in pixels of a text at scale 1, without the spacing after its last letter.
    int Measure(const ScriptLine& where, const std::string& text) const;
};

// Text as the code-page bytes it stands for: "{up}", "{down}", "{left}" and "{right}" are
// the arrow characters 24, 25, 17 and 16, "{dot}" the middle dot 250.
std::string DecodeText(const ScriptLine& where, const std::string& text);

// A font file: "font NAME height=H [spacing=S] [space=W]", then "glyphs "LETTERS"" lines,
// each followed by H rows holding those letters side by side, separated by one blank.
std::vector<Font> ParseFonts(const std::string& file, std::string_view text);

} // namespace kalo
