// The folders around a recording: the digest that tells one data set from another, the
// player's files taken at the start, and the scratch folder a replay runs in.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "replay/recording.h"

namespace kalo::platform {

// The digest of the data set in a folder, and the files it covers: every non-empty file of
// system/, bmp/, sprites/ and sounds/ that IsDataSetPath names the data set's own, the
// player's files and strays left out. An empty file counts as a missing one, as it reads
// the same.
struct DataSetSummary {
    std::string digest;
    std::vector<DataFile> files;
};
DataSetSummary SummarizeDataSet(const std::filesystem::path& dataDir);
std::string DataSetDigest(const std::filesystem::path& dataDir);

// Why a recording's data set is not this one, in one line: the first characters of both
// digests and, when the recording lists its files, which changed, are missing here or were
// added here (the first few of them).
std::string DataSetDifference(const Recording& recording, const DataSetSummary& here);

// The player's files as the game will find them in the player's folder: as they are there
// now, or as the shipped folder has them for one the player does not have yet (the game
// copies those on their first read), in the order named; nothing for one missing in both.
// RecordingError for one that is there but cannot be read.
std::vector<PlayerFile> TakePlayerFiles(PlayerFileNames playerFiles, const std::filesystem::path& dir,
                                        const std::filesystem::path& shippedDir);

// A scratch folder that looks to the game like a data folder holding the recording's
// player's files: the recording's files are copies, every other entry of the data folder is
// a link to it. The game's writes land here and never reach the player's own files.
// Removed with everything in it when the object goes.
class ReplayFolder {
public:
    ReplayFolder(const std::filesystem::path& dataDir, const Recording& recording);
    ~ReplayFolder();
    ReplayFolder(const ReplayFolder&) = delete;
    ReplayFolder& operator=(const ReplayFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    // Copies the player's files as the replay left them into dir/system/ (one the replay
    // does not have is removed there).
    void CopyPlayerFilesTo(const std::filesystem::path& dir) const;

private:
    std::filesystem::path path_;
    std::vector<std::string> playerFiles_;
};

} // namespace kalo::platform
