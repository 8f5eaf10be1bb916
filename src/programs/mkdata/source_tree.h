// The data set's readable sources, by their path inside data/.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kalo {

using SourceTree = std::map<std::string, std::string>;

// Every file under the folder, with "/" between path parts.
SourceTree ReadSourceFolder(const std::filesystem::path& folder);
// The sources built into mkdata itself.
SourceTree EmbeddedSources();
// The paths that start with prefix, in order.
std::vector<std::string> SourcesUnder(const SourceTree& sources, const std::string& prefix);
const std::string& SourceText(const SourceTree& sources, const std::string& path);

} // namespace kalo
