// Parsing the font sources and measuring text.
#include "programs/mkdata/font.h"

namespace kalo {

// Turns text art into glyph tables and measures strings with them. ParseFonts reads the font and
// glyphs lines, and each glyphs line pulls its rows raw from the same reader; DecodeText gives
// every letter one byte, which is the key that Glyph looks up and Measure adds widths by. The
// ScriptLine handed around serves to report where an error lies. Fail is relied on not to return,
// since iterators are dereferenced straight after the checks.
std::string DecodeText(const ScriptLine& where, const std::string& text) {
    static const std::map<std::string, char> kNamed{
        {"up", '\x18'}, {"down", '\x19'}, {"left", '\x11'}, {"right", '\x10'}, {"dot", '\xFA'}};
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '{') {
            out += text[i];
            continue;
        }
        std::size_t close = text.find('}', i);
        if (close == std::string::npos) where.Fail("unclosed '{' in text");
        auto it = kNamed.find(text.substr(i + 1, close - i - 1));
        if (it == kNamed.end()) where.Fail("unknown character name in '" + text + "'");
        out += it->second;
        // Moves to the closing brace, and the loop's own step passes it: in "a{up}b" i goes from 1
        // to 4, and b is read at 5.
        i = close;
    }
    return out;
}

const FontGlyph& Font::Glyph(const ScriptLine& where, unsigned char code) const {
    auto it = glyphs.find(code);
    if (it == glyphs.end()) where.Fail("font " + name + " has no letter for code " + std::to_string(code));
    return it->second;
}

int Font::Measure(const ScriptLine& where, const std::string& text) const {
    int width = 0;
    for (unsigned char c : text) {
        width += (c == ' ') ? spaceWidth : Glyph(where, c).width;
        width += spacing;
    }
    // The loop adds spacing after each character, so the last one is taken off: widths 5 and 4
    // with spacing 1 give 5 + 1 + 4 + 1 - 1 = 10. An empty text has none to take off and would
    // come out negative.
    return text.empty() ? 0 : width - spacing;
}

std::vector<Font> ParseFonts(const std::string& file, std::string_view text) {
    std::vector<Font> fonts;
    ScriptReader reader(file, text);
    ScriptLine line;
    while (reader.Next(line)) {
        if (line.Word(0) == "font") {
            line.AllowOptions({"height", "spacing", "space"});
            Font font;
            font.name = line.Word(1);
            font.height = line.IntOption("height", 0);
            font.spacing = line.IntOption("spacing", 1);
            font.spaceWidth = line.IntOption("space", 3);
            if (font.height <= 0) line.Fail("a font needs height=");
            fonts.push_back(font);
        } else if (line.Word(0) == "glyphs") {
            if (fonts.empty()) line.Fail("glyphs before any font");
            // Glyphs join the font declared last, so one font may spread its letters over several
            // glyphs lines.
            Font& font = fonts.back();
            std::string letters = DecodeText(line, line.Word(1));
            // cells[k] gathers the rows of letter k, one from each raw line.
            std::vector<std::vector<std::string>> cells(letters.size());
            for (int r = 0; r < font.height; ++r) {
                std::string raw;
                int number = 0;
                if (!reader.NextRaw(raw, number)) line.Fail("font rows end early");
                std::vector<std::string> parts;
                std::size_t start = 0;
                // Splits at every single blank, so two blanks in a row make an empty part that
                // counts as a letter; empty parts at the end are dropped.
                while (start <= raw.size()) {
                    std::size_t end = raw.find(' ', start);
                    if (end == std::string::npos) end = raw.size();
                    parts.push_back(raw.substr(start, end - start));
                    start = end + 1;
                }
                while (!parts.empty() && parts.back().empty()) parts.pop_back();
                if (parts.size() != letters.size()) {
                    // Rebuilds the row as a ScriptLine so that the error points at the row itself
                    // and not at its glyphs line.
                    ScriptLine row = SplitLine(file, number, raw);
                    row.Fail("expected " + std::to_string(letters.size()) + " letters in this row");
                }
                for (std::size_t k = 0; k < parts.size(); ++k) cells[k].push_back(parts[k]);
            }
            for (std::size_t k = 0; k < letters.size(); ++k) {
                FontGlyph glyph;
                // Row 0 exists because a font without a positive height was refused.
                glyph.width = static_cast<int>(cells[k][0].size());
                for (const std::string& row : cells[k])
                    if (static_cast<int>(row.size()) != glyph.width)
                        line.Fail(std::string("letter '") + letters[k] + "' has rows of different widths");
                glyph.rows = cells[k];
                font.glyphs[static_cast<unsigned char>(letters[k])] = glyph;
            }
        } else {
            line.Fail("expected 'font' or 'glyphs'");
        }
    }
    return fonts;
}

} // namespace kalo
