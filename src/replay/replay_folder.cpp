// The folders around a recording.
#include "replay/replay_folder.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "common/printable.h"
#include "common/sha256.h"
#include "platform/files.h"

namespace kalo::platform {

namespace fs = std::filesystem;

namespace {

// A player's file, or a new copy a replacement of one writes beside it.
template <typename Names>
bool IsPlayerFile(const Names& playerFiles, std::string_view path) {
    // A copy is judged by the name of the file it replaces, so both are kept out of the scratch
    // folder's links together.
    if (const std::optional<std::string_view> replaced = ReplacedFileOf(path)) path = *replaced;
    return std::find(playerFiles.begin(), playerFiles.end(), path) != playerFiles.end();
}

// Directory iteration has no fixed order, so the names are sorted by byte value: the digest
// depends on their order, and DataSetDifference walks its lists by it. A folder that cannot be
// opened gives an empty list.
std::vector<std::string> SortedNames(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool IsEmptyFile(const fs::path& path) {
    std::error_code ec;
    // The error code is checked last because a failed file_size returns the largest value, not a
    // size.
    return fs::is_regular_file(path, ec) && fs::file_size(path, ec) == 0 && !ec;
}

// A file that cannot be opened gives an empty string, which SummarizeDataSet passes over like an
// empty file.
std::string ReadWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

} // namespace

DataSetSummary SummarizeDataSet(const fs::path& dataDir) {
    DataSetSummary summary;
    Sha256 digest;
    for (std::string_view folder : kDataFolders) {
        for (const std::string& name : SortedNames(dataDir / folder)) {
            const std::string path = std::string(folder) + "/" + name;
            const fs::path full = dataDir / folder / name;
            std::error_code ec;
            if (!IsDataSetPath(path) || !fs::is_regular_file(full, ec)) continue;
            const std::string bytes = ReadWhole(full);
            if (bytes.empty()) continue;
            // Each file enters the digest as path, zero byte, decimal size, zero byte, contents:
            // five bytes at "bmp/title.bmp" go in as that path, a zero, "5", a zero and the five
            // bytes. The size marks where the contents end, so bytes moved from one file to the
            // next change the digest.
            digest.Add(path);
            // The length 1 is needed: without it the view would end at the zero byte and add
            // nothing.
            digest.Add(std::string_view("\0", 1));
            digest.Add(std::to_string(bytes.size()));
            digest.Add(std::string_view("\0", 1));
            digest.Add(bytes);
            Sha256 own;
            own.Add(bytes);
            summary.files.push_back({path, own.HexDigest().substr(0, 16)});
        }
    }
    summary.digest = digest.HexDigest();
    return summary;
}

std::string DataSetDigest(const fs::path& dataDir) { return SummarizeDataSet(dataDir).digest; }

std::string DataSetDifference(const Recording& recording, const DataSetSummary& here) {
    std::string text = "recorded with another data set (the recording's " + recording.dataSet.substr(0, 8) +
                       ", this one's " + here.digest.substr(0, 8) + ")";
    // Without a list, as in a version 1 recording, only the two digests can be told apart.
    if (recording.dataFiles.empty()) return text;
    std::vector<std::string> changes;
    auto& recorded = recording.dataFiles;
    std::size_t a = 0, b = 0;
    // Both lists are in the digest's order: one walk finds what either has alone.
    auto before = [](const DataFile& x, const DataFile& y) {
        // Folders compare by their place in kDataFolders, not by name: "system/x.pal" comes before
        // "bmp/title.bmp" (place 0 against 1), though "bmp" sorts first as text.
        const auto fx = std::find(kDataFolders.begin(), kDataFolders.end(), x.path.substr(0, x.path.find('/')));
        const auto fy = std::find(kDataFolders.begin(), kDataFolders.end(), y.path.substr(0, y.path.find('/')));
        if (fx != fy) return fx < fy;
        return x.path < y.path;
    };
    while (a < recorded.size() || b < here.files.size()) {
        // The end checks come first, so neither index is read past its list. A path that sorts
        // before the other side's current one cannot turn up there later, so it is missing from
        // that side.
        if (b == here.files.size() || (a < recorded.size() && before(recorded[a], here.files[b]))) {
            changes.push_back(Printable(recorded[a++].path) + " is missing here");
        } else if (a == recorded.size() || before(here.files[b], recorded[a])) {
            changes.push_back(Printable(here.files[b++].path) + " was added here");
        } else {
            // Neither path sorts before the other, so they are the same file and only the contents
            // can differ.
            if (recorded[a].digest != here.files[b].digest)
                changes.push_back(Printable(here.files[b].path) + " changed");
            ++a;
            ++b;
        }
    }
    constexpr std::size_t kNamed = 3;
    for (std::size_t i = 0; i < changes.size() && i < kNamed; ++i) text += (i == 0 ? ": " : ", ") + changes[i];
    // With five changes, three are named and the line ends in " and 2 more".
    if (changes.size() > kNamed) text += " and " + std::to_string(changes.size() - kNamed) + " more";
    return text;
}

std::vector<PlayerFile> TakePlayerFiles(PlayerFileNames playerFiles, const fs::path& dir, const fs::path& shippedDir) {
    std::vector<PlayerFile> files;
    for (std::string_view named : playerFiles) {
        // The entry is added before the file is looked for, so a missing one keeps its place in
        // the order with no contents. The reference holds only until the next emplace_back.
        PlayerFile& file = files.emplace_back(PlayerFile{std::string(named), std::nullopt});
        fs::path full = dir / fs::path(named);
        std::error_code ec;
        // The game's first read of a file the player does not have yet copies the shipped one.
        if (!fs::exists(full, ec)) full = shippedDir / fs::path(named);
        // A folder where the file should be reads as a missing file, to the game too.
        if (!fs::exists(full, ec) || fs::is_directory(full, ec)) continue;
        const std::string& name = file.name;
        // Exactly 1 MiB still passes; the size is checked before anything is read into memory.
        if (fs::file_size(full, ec) > kMaxRecordedFile) throw RecordingError(name + " is larger than 1 MiB");
        std::ifstream in(full, std::ios::binary);
        if (!in) throw RecordingError("cannot read " + name + ": " + std::strerror(errno));
        file.contents = std::string(std::istreambuf_iterator<char>(in), {});
        if (in.bad()) throw RecordingError("cannot read " + name);
    }
    return files;
}

ReplayFolder::ReplayFolder(const fs::path& dataDir, const Recording& recording) {
    for (const PlayerFile& file : recording.files) playerFiles_.push_back(file.name);
    std::string pattern = (fs::temp_directory_path() / "vornix-replay-XXXXXX").string();
    // mkdtemp creates the folder and writes its real name over the X's in pattern, so path_ can be
    // set only afterwards.
    if (!::mkdtemp(pattern.data()))
        throw RecordingError(std::string("cannot make a scratch folder: ") + std::strerror(errno));
    path_ = pattern;
    // A relative link target would be resolved from the link's own folder inside the scratch
    // folder, so the links need absolute paths.
    const fs::path data = fs::absolute(dataDir);
    // The destructor does not run for an object whose constructor throws, so each handler below
    // removes the scratch folder itself.
    try {
        for (std::string_view folder : kDataFolders) {
            std::error_code ec;
            if (!fs::is_directory(data / folder, ec)) continue;
            fs::create_directory(path_ / folder);
            for (const std::string& name : SortedNames(data / folder)) {
                const fs::path from = data / folder / name;
                // A link to a player's file would let the game's writes through to the real one,
                // and would make a file the recording has as missing appear.
                if (IsPlayerFile(playerFiles_, std::string(folder) + "/" + name) || IsEmptyFile(from)) continue;
                fs::create_symlink(from, path_ / folder / name);
            }
        }
        for (const PlayerFile& file : recording.files) {
            if (!file.contents) continue;
            const fs::path full = path_ / fs::path(file.name);
            // The parent is missing when the data folder has no such subfolder; one already made
            // above is left as it is.
            fs::create_directories(full.parent_path());
            std::ofstream out(full, std::ios::binary | std::ios::trunc);
            out << *file.contents;
            // Flushing here brings out a write error, such as a full disk, that the stream's
            // destructor would swallow.
            if (!out.flush()) throw RecordingError("cannot write the scratch folder " + path_.string());
        }
    } catch (const fs::filesystem_error& e) {
        std::error_code ec;
        fs::remove_all(path_, ec);
        // File system errors become RecordingError, the type the other failures here already have.
        throw RecordingError(std::string("cannot make the scratch folder: ") + e.code().message());
    } catch (...) {
        std::error_code ec;
        fs::remove_all(path_, ec);
        throw;
    }
}

ReplayFolder::~ReplayFolder() {
    std::error_code ec;
    // remove_all deletes the links themselves and does not follow them, so the data set stays
    // whole. The error code form keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ec);
}

void ReplayFolder::CopyPlayerFilesTo(const fs::path& dir) const {
    for (const std::string& name : playerFiles_) {
        const fs::path from = path_ / fs::path(name);
        std::error_code ec;
        if (!fs::is_regular_file(from, ec)) {
            // A file absent after the replay is removed from dir too, so an older copy there is
            // not taken for the replay's result.
            fs::remove(dir / fs::path(name), ec);
            continue;
        }
        fs::create_directories((dir / fs::path(name)).parent_path());
        fs::copy_file(from, dir / fs::path(name), fs::copy_options::overwrite_existing);
    }
}

} // namespace kalo::platform
