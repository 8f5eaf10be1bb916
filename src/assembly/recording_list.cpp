// The player's recordings, listed.
#include "assembly/recording_list.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <vector>

#include "assembly/station.h"
#include "common/printable.h"
#include "replay/recording.h"

namespace kalo {

namespace fs = std::filesystem;

namespace {

// The file's last write in local time, or "?" when it cannot be read, so that one bad file does
// not stop the list.
std::string Date(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return "?";
    std::tm local{};
    localtime_r(&st.st_mtime, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

// Machine time as H:MM:SS, or M:SS under an hour.
std::string Length(int64_t micros) {
    // Part seconds are dropped: 3,725,900,000 micros give 3725 s, shown as 1:02:05.
    const int64_t seconds = micros / 1'000'000;
    char text[32];
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    return text;
}

// Fills up with spaces on the right and never cuts. Width is counted in bytes, so a name with
// multi-byte characters can look narrower than its column.
std::string Padded(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

} // namespace

// The status gets a meaning of its own only when the program ended itself; otherwise it is just
// quoted.
std::string DescribeEnd(bool byProgram, int status) {
    if (!byProgram) return "stopped (window closed, or the script ran out), status " + std::to_string(status);
    if (status == 0) return "quit, status 0";
    if (status == 1) return "error report, status 1";
    return "ended, status " + std::to_string(status);
}

std::string ListRecordings(const fs::path& folder) {
    struct Row {
        std::string name, program, date, length, end;
    };
    std::vector<Row> rows;
    std::error_code ec;
    // With ec given, a folder that cannot be opened yields an empty range instead of throwing, and
    // so ends in the "no recordings" line below.
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        std::error_code kind;
        // Folders and other special files are passed over, as is an entry whose kind cannot be
        // read: the call then returns false.
        if (!entry.is_regular_file(kind)) continue;
        // The dashes stand for what is not known yet. A file that fails to parse keeps them,
        // beside its name, date and the reason.
        Row row{Printable(entry.path().filename().string()), "-", Date(entry.path()), "-", ""};
        try {
            const platform::Recording r = platform::ReadRecordingFile(entry.path(), kPlayerFiles);
            row.program = r.program;
            if (r.end) {
                row.length = Length(r.end->micros);
                row.end = DescribeEnd(r.end->byProgram, r.end->status);
            } else {
                // Without an end line the last key's time is the best length known; with no keys
                // either it is 0, shown as 0:00.
                row.length = Length(r.keys.empty() ? 0 : r.keys.back().micros);
                row.end = "no end line (killed, or its disk was full)";
            }
        } catch (const platform::RecordingError& e) {
            // Only a RecordingError becomes a row; any other exception leaves the function.
            row.end = std::string("cannot be replayed: ") + e.what();
        }
        rows.push_back(std::move(row));
    }
    if (rows.empty()) return "no recordings in " + Printable(folder.string()) + "\n";
    // A directory is walked in no promised order, so the rows are sorted by name, byte by byte.
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.name < b.name; });
    Row heading{"NAME", "PROGRAM", "DATE", "LENGTH", "END"};
    // Only these two columns are measured, starting from their headings. The others have fixed
    // widths: 7 is the length of "PROGRAM", 16 that of a full date.
    std::size_t nameWidth = heading.name.size(), lengthWidth = heading.length.size();
    for (const Row& row : rows) {
        nameWidth = std::max(nameWidth, row.name.size());
        lengthWidth = std::max(lengthWidth, row.length.size());
    }
    std::string out;
    auto line = [&](const Row& row) {
        // The length is set to the right: in a column of 7, "1:05" gets 3 spaces before it. The
        // min keeps the unsigned subtraction from wrapping below zero.
        out += Padded(row.name, nameWidth) + "  " + Padded(row.program, 7) + "  " + Padded(row.date, 16) + "  " +
               std::string(lengthWidth - std::min(lengthWidth, row.length.size()), ' ') + row.length + "  " + row.end;
        while (!out.empty() && out.back() == ' ') out.pop_back();
        out += '\n';
    };
    line(heading);
    for (const Row& row : rows) line(row);
    return out;
}

} // namespace kalo
