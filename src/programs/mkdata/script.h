// Reading the data sources' line-based scripts: words, quoted texts and key=value options.
#pragma once

#include <cstddef>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kalo {

// A fault in a data source, reported with its file and line.
class SourceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One line of a script, split into positional words (quotes removed) and key=value options.
struct ScriptLine {
    std::string file;
    int number = 0;
    std::string raw;
    std::vector<std::string> words;
    std::map<std::string, std::string> options;

    [[noreturn]] void Fail(const std::string& why) const;
    std::size_t Count() const { return words.size(); }
    const std::string& Word(std::size_t i) const;
    int Int(std::size_t i) const;
    double Real(std::size_t i) const;
    bool Has(const std::string& key) const { return options.count(key) != 0; }
    std::string Option(const std::string& key, const std::string& otherwise) const;
    double RealOption(const std::string& key, double otherwise) const;
    int IntOption(const std::string& key, int otherwise) const;
    // Fails when the line holds an option not in the list (a typo would go unnoticed).
    void AllowOptions(std::initializer_list<std::string_view> keys) const;
};

// Splits one line; "#" starts a comment only as a line's first visible character.
ScriptLine SplitLine(const std::string& file, int number, std::string_view text);

int ParseInt(const ScriptLine& where, const std::string& text);
double ParseReal(const ScriptLine& where, const std::string& text);

// Walks a script line by line. Next gives the next line with any words on it; NextRaw gives
// the next line exactly as written (pixel-art rows), blank lines included.
class ScriptReader {
public:
    ScriptReader(std::string file, std::string_view text);

    bool Next(ScriptLine& line);
    bool NextRaw(std::string& raw, int& number);
    const std::string& File() const { return file_; }

private:
    std::string file_;
    std::vector<std::string> lines_;
    std::size_t next_ = 0;
};

} // namespace kalo
