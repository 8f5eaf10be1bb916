// Reading the data sources from a folder.
#include "programs/mkdata/source_tree.h"

#include <fstream>
#include <sstream>

#include "programs/mkdata/script.h"

namespace kalo {

// Loads a folder into a map from relative path to file contents and looks sources up in it. Files
// are read as binary, so line endings stay as they are on disk. SourcesUnder walks the map, whose
// key order makes its result sorted on any system, and SourceText throws SourceError for a missing
// path.
SourceTree ReadSourceFolder(const std::filesystem::path& folder) {
    if (!std::filesystem::is_directory(folder)) throw SourceError("no source folder " + folder.string());
    SourceTree tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        tree[std::filesystem::relative(entry.path(), folder).generic_string()] = text.str();
    }
    return tree;
}

std::vector<std::string> SourcesUnder(const SourceTree& sources, const std::string& prefix) {
    std::vector<std::string> paths;
    // The prefix is compared as plain text, not by folder: "maps" also matches "maps2/a", while
    // "maps/" does not.
    for (const auto& [path, text] : sources)
        if (path.compare(0, prefix.size(), prefix) == 0) paths.push_back(path);
    return paths;
}

// The result refers into the map, so it lives no longer than the caller's tree.
const std::string& SourceText(const SourceTree& sources, const std::string& path) {
    auto it = sources.find(path);
    if (it == sources.end()) throw SourceError("missing source data/" + path);
    return it->second;
}

} // namespace kalo
