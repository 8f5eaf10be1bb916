// Splitting script lines into words and options, with the place of every fault.
#include "programs/mkdata/script.h"

#include <charconv>
#include <cmath>

namespace kalo {

// Turns script text into words and options and ties every fault to the line it came from.
// ScriptReader cuts the text into lines up front and hands them out through one cursor, which Next
// and NextRaw share, so a caller may switch between them midway. Next passes lines to SplitLine
// and skips those that yield neither words nor options. The accessors convert text when asked, not
// while splitting, and a bad value ends in Fail, which throws SourceError with the file, the line
// number and the raw line.
void ScriptLine::Fail(const std::string& why) const {
    throw SourceError(file + ":" + std::to_string(number) + ": " + why + "\n    " + raw);
}

const std::string& ScriptLine::Word(std::size_t i) const {
    if (i >= words.size()) Fail("expected at least " + std::to_string(i + 1) + " words");
    return words[i];
}

int ScriptLine::Int(std::size_t i) const { return ParseInt(*this, Word(i)); }
double ScriptLine::Real(std::size_t i) const { return ParseReal(*this, Word(i)); }

std::string ScriptLine::Option(const std::string& key, const std::string& otherwise) const {
    auto it = options.find(key);
    return it == options.end() ? otherwise : it->second;
}

double ScriptLine::RealOption(const std::string& key, double otherwise) const {
    auto it = options.find(key);
    return it == options.end() ? otherwise : ParseReal(*this, it->second);
}

int ScriptLine::IntOption(const std::string& key, int otherwise) const {
    auto it = options.find(key);
    return it == options.end() ? otherwise : ParseInt(*this, it->second);
}

void ScriptLine::AllowOptions(std::initializer_list<std::string_view> keys) const {
    for (const auto& [key, value] : options) {
        bool known = false;
        for (auto k : keys) known = known || k == key;
        if (!known) Fail("unknown option '" + key + "'");
    }
}

int ParseInt(const ScriptLine& where, const std::string& text) {
    int value = 0;
    const char* end = text.data() + text.size();
    // from_chars takes no leading blank or plus sign and stops at the first character it cannot
    // use, so ptr must reach the end: "12x" would otherwise pass as 12. Empty text and a value too
    // big for int come back as an error in ec.
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc{} || ptr != end) where.Fail("'" + text + "' is not a whole number");
    return value;
}

double ParseReal(const ScriptLine& where, const std::string& text) {
    double value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // from_chars also reads "inf" and "nan", which would spread through later arithmetic; isfinite
    // turns them away.
    if (ec != std::errc{} || ptr != end || !std::isfinite(value)) where.Fail("'" + text + "' is not a number");
    return value;
}

ScriptLine SplitLine(const std::string& file, int number, std::string_view text) {
    ScriptLine line;
    line.file = file;
    line.number = number;
    line.raw = std::string(text);
    std::size_t i = 0;
    auto blank = [&](std::size_t at) { return text[at] == ' ' || text[at] == '\t' || text[at] == '\r'; };
    while (i < text.size() && blank(i)) ++i;
    if (i < text.size() && text[i] == '#') return line;
    while (i < text.size()) {
        while (i < text.size() && blank(i)) ++i;
        if (i >= text.size()) break;
        std::string word;
        bool quoted = false;
        std::string key;
        while (i < text.size() && !blank(i)) {
            if (text[i] == '"') {
                quoted = true;
                ++i;
                while (i < text.size() && text[i] != '"') {
                    if (text[i] == '\\' && i + 1 < text.size()) ++i;
                    word += text[i++];
                }
                if (i >= text.size()) line.Fail("unterminated quote");
                ++i;
            } else if (text[i] == '=' && !quoted && key.empty() && !word.empty()) {
                // The first bare = after some text ends the key; later ones belong to the value,
                // so a=b=c gives a the value b=c. A word that begins with = or has had a quote
                // before it stays positional.
                key = word;
                word.clear();
                ++i;
            } else {
                word += text[i++];
            }
        }
        // An option given twice keeps its last value, key= stores an empty one, and "" still
        // counts as a word.
        if (!key.empty())
            line.options[key] = word;
        else
            line.words.push_back(word);
    }
    return line;
}

ScriptReader::ScriptReader(std::string file, std::string_view text) : file_(std::move(file)) {
    std::size_t start = 0;
    // With <= a final newline yields one more, empty line, and so does empty text; after the last
    // piece start passes the size and the loop ends.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view piece = text.substr(start, end - start);
        if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
        lines_.emplace_back(piece);
        start = end + 1;
    }
}

bool ScriptReader::Next(ScriptLine& line) {
    while (next_ < lines_.size()) {
        int number = static_cast<int>(next_) + 1;
        line = SplitLine(file_, number, lines_[next_++]);
        if (!line.words.empty() || !line.options.empty()) return true;
    }
    return false;
}

bool ScriptReader::NextRaw(std::string& raw, int& number) {
    if (next_ >= lines_.size()) return false;
    number = static_cast<int>(next_) + 1;
    raw = lines_[next_++];
    return true;
}

} // namespace kalo
