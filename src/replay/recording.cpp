// Recordings of whole sessions: the format, its strict reader and the writer.
#include "replay/recording.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <utility>

#include "common/printable.h"
#include "platform/key_table.h"

namespace kalo::platform {

namespace {

// Turns a session's start, keys and end into lines of text and back. ParseRecording walks the text
// once through Lines, in the order FormatRecordingHead writes, and the version on the first line
// decides which lines it expects; a broken rule leaves as a RecordingError. RecordingWriter puts
// the same head into a newly made file, then appends a line for a key or the end as it comes, and
// keeps in whole_ the length up to the last complete line, so a failed write can be cut back.
constexpr char kHex[] = "0123456789abcdef";
// A recording file larger than this is not one of ours (a day of keys is a few MiB).
constexpr std::uintmax_t kMaxRecordingBytes = 64u << 20;
// Digits of a data file's SHA-256 a data-file line keeps: enough to tell a changed file.
constexpr std::size_t kDataFileDigits = 16;
constexpr std::string_view kDataFileWord = "data-file";

std::string Hex(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    // Unsigned, because a plain char may be negative from 0x80 up and would then index before
    // kHex.
    for (unsigned char c : bytes) {
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
    return out;
}

// Capitals give -1, so a byte has one spelling in a recording, the one Hex writes.
int Digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Empty text passes, so callers fix the length first.
bool IsLowerHex(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return Digit(c) >= 0; });
}

// A byte a data-file line writes as itself.
bool PlainPathByte(char c) { return c > 0x20 && c < 0x7F && c != '\\'; }

// The suffix must be given in lower case, and something must stand before it: "a.PAL" ends with
// ".pal", but ".pal" alone does not.
bool EndsWithNoCase(std::string_view name, std::string_view suffix) {
    if (name.size() <= suffix.size()) return false;
    const std::string_view tail = name.substr(name.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        const char c = tail[i] >= 'A' && tail[i] <= 'Z' ? static_cast<char>(tail[i] - 'A' + 'a') : tail[i];
        if (c != suffix[i]) return false;
    }
    return true;
}

// A space is not among the allowed characters, which lets the build line be split at its first
// space.
bool IsBuildVersion(std::string_view version) {
    if (version.empty() || version.size() > 32) return false;
    return std::all_of(version.begin(), version.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '+' ||
               c == '-' || c == '_';
    });
}

// A named block of bytes: "NAME SIZE" and the bytes in lines of kBytesPerLine, or
// "NAME ABSENT" when there is none.
std::string Blob(std::string_view name, const std::optional<std::string>& bytes, std::string_view absent) {
    // Appended piece by piece: GCC 12 at -O3 warns falsely of overlap for "lit" + string.
    std::string out(name);
    out += ' ';
    if (!bytes) {
        out += absent;
        out += '\n';
        return out;
    }
    out += std::to_string(bytes->size());
    out += '\n';
    // Empty contents write "NAME 0" and no bytes line, which the reader keeps apart from an absent
    // block.
    for (std::size_t at = 0; at < bytes->size(); at += kBytesPerLine) {
        out += "bytes ";
        out += Hex(std::string_view(*bytes).substr(at, kBytesPerLine));
        out += '\n';
    }
    return out;
}

// The lines of a recording, each checked as it is taken.
class Lines {
public:
    // Keeps a view and no copy: the text must outlive this object and the views that Next and
    // Expect hand out.
    explicit Lines(std::string_view text) : text_(text) {}

    bool AtEnd() const { return pos_ >= text_.size(); }

    // Names the line Next took last, so a line has to be checked before the following one is
    // taken.
    [[noreturn]] void Fail(const std::string& why) const {
        throw RecordingError("line " + std::to_string(number_) + ": " + why);
    }

    // The next line without its line feed.
    std::string_view Next() {
        // Counted before the checks, so an early end is reported at the number of the line that is
        // missing.
        ++number_;
        if (AtEnd()) Fail("the recording ends too early");
        const std::size_t end = text_.find('\n', pos_);
        // Refused even if the line looks complete: a time cut from 12345 to 1234 would still read
        // as a good number.
        if (end == std::string_view::npos) {
            if (text_.size() - pos_ > kMaxRecordingLine) Fail("line too long");
            Fail("the last line is cut short (no line end)");
        }
        const std::string_view line = text_.substr(pos_, end - pos_);
        if (!line.empty() && line.back() == '\r')
            Fail(
                "the line ends in CR LF, but a recording's lines end in a line feed alone (was it converted "
                "to another system's line ends?)");
        if (line.size() > kMaxRecordingLine) Fail("line too long");
        pos_ = end + 1;
        return line;
    }

    // Whether the next line is "WORD ...".
    bool NextIs(std::string_view word) const {
        // Looks without taking: neither pos_ nor the line number moves. pos_ is at most the text's
        // size, so substr does not throw, and at the end the answer is false.
        const std::string_view rest = text_.substr(pos_);
        return rest.size() > word.size() && rest.substr(0, word.size()) == word && rest[word.size()] == ' ';
    }

    // The next line, which must be "WORD rest": returns rest.
    std::string_view Expect(std::string_view word) {
        const std::string_view line = Next();
        // "WORD " with nothing after the space passes and gives an empty rest, which is left to
        // the caller to judge.
        if (line.size() <= word.size() || line.substr(0, word.size()) != word || line[word.size()] != ' ')
            Fail("expected a \"" + std::string(word) + "\" line");
        return line.substr(word.size() + 1);
    }

    // A whole decimal number without a sign or leading zeros, at most max.
    int64_t Number(std::string_view text, int64_t max, std::string_view what) const {
        // Sixteen digits make at most 9,999,999,999,999,999, which fits an int64_t, so the sum
        // below cannot overflow before it is compared with max. "0" is accepted, "007" is not.
        if (text.empty() || text.size() > 16 || (text.size() > 1 && text[0] == '0')) Fail("bad " + std::string(what));
        int64_t value = 0;
        for (char c : text) {
            if (c < '0' || c > '9') Fail("bad " + std::string(what));
            value = value * 10 + (c - '0');
        }
        if (value > max) Fail(std::string(what) + " out of range");
        return value;
    }

    std::string Bytes(std::string_view hex) const {
        // A bytes line therefore carries at least one byte; empty contents are told by a size of 0
        // and not by an empty line.
        if (hex.empty() || hex.size() % 2 != 0) Fail("bad hex bytes");
        std::string out;
        for (std::size_t i = 0; i < hex.size(); i += 2) {
            const int hi = Digit(hex[i]), lo = Digit(hex[i + 1]);
            if (hi < 0 || lo < 0) Fail("bad hex bytes");
            out.push_back(static_cast<char>(hi * 16 + lo));
        }
        return out;
    }

    // A block written by Blob.
    std::optional<std::string> Blob(std::string_view name, std::string_view absent) {
        const std::string_view rest = Expect(name);
        if (rest == absent) return std::nullopt;
        const auto size = static_cast<std::size_t>(Number(rest, kMaxRecordedFile, "size"));
        std::string bytes;
        while (bytes.size() < size) {
            const std::string part = Bytes(Expect("bytes"));
            // A line must be full until the remainder is reached: were kBytesPerLine 32, a size of
            // 70 would have to come as 32, 32 and 6. The sum thus lands on size exactly and the
            // loop ends there.
            if (part.size() != std::min(kBytesPerLine, size - bytes.size())) Fail("wrong number of bytes");
            bytes += part;
        }
        return bytes;
    }

    // A path as a data-file line writes it, in that form exactly.
    std::string Path(std::string_view written) const {
        std::string path;
        for (std::size_t i = 0; i < written.size(); ++i) {
            if (PlainPathByte(written[i])) {
                path += written[i];
                continue;
            }
            // Whatever is not plain has to be a backslash, an x and two digits; a raw space or a
            // lone backslash fails here. The length is tested before the digits are read, so an
            // escape cut off at the end is not read past.
            if (written.substr(i, 2) != "\\x" || i + 3 >= written.size() || Digit(written[i + 2]) < 0 ||
                Digit(written[i + 3]) < 0)
                Fail("bad data file path");
            const char byte = static_cast<char>(Digit(written[i + 2]) * 16 + Digit(written[i + 3]));
            // A plain byte written as an escape is refused ("\x41" for "A"), so that a path has a
            // single written form and two lines cannot name one file differently.
            if (PlainPathByte(byte)) Fail("bad data file path");
            path += byte;
            // Three here and one from the loop pass the escape's four characters.
            i += 3;
        }
        return path;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    int number_ = 0;
};

// Where a path falls in the digest's order: its folder's place, then its name's bytes.
std::pair<std::size_t, std::string_view> DigestOrder(std::string_view path) {
    // The second part is a view into the path, so the result must not outlive it. An unknown
    // folder would sort after the known ones, but ParseRecording asks IsDataSetPath first.
    const std::string_view folder = path.substr(0, path.find('/'));
    const auto at = std::find(kDataFolders.begin(), kDataFolders.end(), folder);
    return {static_cast<std::size_t>(at - kDataFolders.begin()), path.substr(folder.size())};
}

} // namespace

// Folder and ending are matched by position: a name in the first of kDataFolders must end in .pal,
// in the second in .bmp. The two lists must therefore keep the same order. The path is exactly a
// folder, one slash and a name.
bool IsDataSetPath(std::string_view path) {
    constexpr std::array<std::string_view, 4> kKinds{".pal", ".bmp", ".awd", ".wav"};
    const std::size_t slash = path.find('/');
    if (slash == std::string_view::npos) return false;
    const std::string_view folder = path.substr(0, slash), name = path.substr(slash + 1);
    const auto at = std::find(kDataFolders.begin(), kDataFolders.end(), folder);
    if (at == kDataFolders.end() || name.find('/') != std::string_view::npos) return false;
    if (!EndsWithNoCase(name, kKinds[static_cast<std::size_t>(at - kDataFolders.begin())])) return false;
    // A path too long for a data-file line does not count, since FormatRecordingHead would have to
    // leave it out.
    return WrittenPath(path).has_value();
}

// An escaped byte takes four characters, so the length is judged on the written form and not on
// the path itself.
std::optional<std::string> WrittenPath(std::string_view path) {
    std::string out;
    for (char c : path) {
        if (PlainPathByte(c)) {
            out += c;
            continue;
        }
        const auto byte = static_cast<unsigned char>(c);
        out += "\\x";
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
    }
    // What stands before the path is 9 + 1 + 16 + 1 = 27 characters; the whole line must stay
    // within what Lines::Next accepts.
    if (kDataFileWord.size() + 1 + kDataFileDigits + 1 + out.size() > kMaxRecordingLine) return std::nullopt;
    return out;
}

// Below version 3 the reader neither expects a block for that one name nor adds an entry for it,
// so files can be shorter than the list of names.
bool ListsPlayerFile(int version, std::string_view name) { return version >= 3 || name != "system/computer.txt"; }

// Nothing is checked here. For the text to be read back, versions 2 and 3 need build set,
// dataFiles must be in digest order, and files must follow the order of the names given to the
// reader.
std::string FormatRecordingHead(const Recording& r) {
    std::string out = std::string(kRecordingMagic) + " " + std::to_string(r.version) + "\n";
    out += "program " + r.program + "\n";
    if (r.version >= 2 && r.build) out += "build " + r.build->version + " " + r.build->sources + "\n";
    if (r.version >= 2 && r.side) out += "side " + *r.side + "\n";
    out += "start " + std::to_string(r.startOfDayMicros) + "\n";
    out += "data-set " + r.dataSet + "\n";
    if (r.version >= 2)
        for (const DataFile& file : r.dataFiles)
            if (auto written = WrittenPath(file.path))
                out += std::string(kDataFileWord) + " " + file.digest + " " + *written + "\n";
    out += Blob("blaster", r.blaster, "unset");
    if (r.version >= 3) {
        out += "computer";
        // Seats are indexed by player number, 1 and 2. "computer - hard" gives the second player's
        // seat to the computer and leaves the first ungiven.
        for (int p = 1; p <= 2; ++p) {
            out += ' ';
            out += r.givenSeats[p] ? SeatName(*r.givenSeats[p]) : "-";
        }
        out += '\n';
    }
    for (const PlayerFile& file : r.files) out += Blob("file " + file.name, file.contents, "missing");
    return out;
}

// The key "a" at 1500000 becomes "key 1500000 61". Hex keeps a key that is a space, a line feed or
// a zero byte from breaking the line.
std::string FormatRecordedKey(const RecordedKey& key) {
    return "key " + std::to_string(key.micros) + " " + Hex(key.key) + "\n";
}

// A program that ended itself with status 0 at 2000000 gives "end exit 0 2000000"; "stop" stands
// for an end that was not the program's own.
std::string FormatRecordedEnd(const RecordedEnd& end) {
    return std::string("end ") + (end.byProgram ? "exit " : "stop ") + std::to_string(end.status) + " " +
           std::to_string(end.micros) + "\n";
}

// The same text a RecordingWriter leaves when given the same head, keys and end.
std::string FormatRecording(const Recording& r) {
    std::string out = FormatRecordingHead(r);
    for (const auto& key : r.keys) out += FormatRecordedKey(key);
    if (r.end) out += FormatRecordedEnd(*r.end);
    return out;
}

// Each name in playerFiles must have its block at its place, so names and order must be those the
// recording was written with. The end line may be missing: a session broken off between two lines
// still parses.
Recording ParseRecording(std::string_view text, PlayerFileNames playerFiles) {
    Lines lines(text);
    Recording r;
    {
        const std::string magic = std::string(kRecordingMagic) + " ";
        // Tested before a line is taken, so a foreign file is told as such and not by its line
        // ends or length. It also makes sure the substr below starts inside the first line.
        if (text.substr(0, magic.size()) != magic) throw RecordingError("not a Vornix recording");
        const std::string_view version = lines.Next().substr(magic.size());
        // Compared as whole text, so "02" or "3 " is refused as an unknown version.
        if (version == "1" || version == "2" || version == "3") {
            r.version = version[0] - '0';
        } else {
            throw RecordingError("recording version " + Printable(version.substr(0, 20)) +
                                 " is not read by this build (it reads versions 1 to 3)");
        }
    }
    r.program = std::string(lines.Expect("program"));
    if (r.program != "kalo" && r.program != "kalons") lines.Fail("unknown program");
    if (r.version >= 2) {
        const std::string_view build = lines.Expect("build");
        const auto gap = build.find(' ');
        BuildIdentity identity;
        if (gap != std::string_view::npos)
            identity = {std::string(build.substr(0, gap)), std::string(build.substr(gap + 1))};
        if (!IsBuildVersion(identity.version) || identity.sources.size() != 64 || !IsLowerHex(identity.sources))
            lines.Fail("bad build");
        r.build = std::move(identity);
        // The side may be absent, so it is looked for before being taken; Expect would fail on the
        // data that follows.
        if (lines.NextIs("side")) {
            r.side = std::string(lines.Expect("side"));
            if (*r.side != "host" && *r.side != "guest") lines.Fail("a side is host or guest");
        }
    }
    // The highest start is one microsecond before midnight, a day being 86,400,000,000.
    r.startOfDayMicros = lines.Number(lines.Expect("start"), 86'399'999'999, "start time");
    r.dataSet = std::string(lines.Expect("data-set"));
    if (r.dataSet.size() != 64 || !IsLowerHex(r.dataSet)) lines.Fail("bad data-set digest");
    while (r.version >= 2 && lines.NextIs(kDataFileWord)) {
        const std::string_view rest = lines.Expect(kDataFileWord);
        // At least 18 characters: 16 digits, a space and one byte of path. The length comes first,
        // so the index after it is in range.
        if (rest.size() < kDataFileDigits + 2 || rest[kDataFileDigits] != ' ' ||
            !IsLowerHex(rest.substr(0, kDataFileDigits)))
            lines.Fail("bad data file digest");
        DataFile file{lines.Path(rest.substr(kDataFileDigits + 1)), std::string(rest.substr(0, kDataFileDigits))};
        if (!IsDataSetPath(file.path)) lines.Fail("not a file of the data set: " + Printable(file.path));
        // "Not greater" also refuses the same path twice.
        if (!r.dataFiles.empty() && DigestOrder(file.path) <= DigestOrder(r.dataFiles.back().path))
            lines.Fail("data files out of order");
        r.dataFiles.push_back(std::move(file));
    }
    r.blaster = lines.Blob("blaster", "unset");
    if (r.version >= 3) {
        const std::string_view seats = lines.Expect("computer");
        const auto gap = seats.find(' ');
        if (gap == std::string_view::npos) lines.Fail("a computer line names two seats");
        const std::array<std::string_view, 2> names{seats.substr(0, gap), seats.substr(gap + 1)};
        for (int p = 1; p <= 2; ++p) {
            const std::string_view name = names[static_cast<std::size_t>(p - 1)];
            if (name == "-") continue;
            const std::optional<Seat> seat = SeatNamed(name);
            // A seat that is no computer's is refused even when its name is known; it has to be
            // written as "-".
            if (!seat || !IsComputer(*seat)) lines.Fail("a computer's seat is -, easy, normal or hard");
            r.givenSeats[static_cast<std::size_t>(p)] = seat;
        }
    }
    for (std::string_view name : playerFiles)
        if (ListsPlayerFile(r.version, name))
            r.files.push_back({std::string(name), lines.Blob("file " + std::string(name), "missing")});
    while (!lines.AtEnd()) {
        const std::string_view line = lines.Next();
        const auto space = line.find(' ');
        const std::string_view word = line.substr(0, space);
        const std::string_view rest = space == std::string_view::npos ? std::string_view{} : line.substr(space + 1);
        // Zero before the first key. Both the next key and the end are held against this time, and
        // an equal one is allowed: keys at 500 and 500 pass, a third at 499 does not.
        const int64_t last = r.keys.empty() ? 0 : r.keys.back().micros;
        if (word == "key") {
            const auto gap = rest.find(' ');
            if (gap == std::string_view::npos) lines.Fail("a key line needs a time and a key");
            RecordedKey key{lines.Number(rest.substr(0, gap), kMaxRecordedMicros, "time"),
                            lines.Bytes(rest.substr(gap + 1))};
            if (key.key.size() > 2) lines.Fail("a key is one or two bytes");
            // The message shows the key in hex because its bytes may not be printable.
            if (!IsKeyboardKey(key.key)) lines.Fail("no keyboard gives the key " + Hex(key.key));
            if (key.micros < last) lines.Fail("keys out of order");
            r.keys.push_back(std::move(key));
        } else if (word == "end") {
            RecordedEnd end;
            std::string_view fields = rest;
            if (fields.substr(0, 5) == "exit ") {
                end.byProgram = true;
            } else if (fields.substr(0, 5) == "stop ") {
                end.byProgram = false;
            } else {
                lines.Fail("an end line says exit or stop");
            }
            // "exit " and "stop " are both five characters long, so one cut serves either.
            fields.remove_prefix(5);
            const auto gap = fields.find(' ');
            if (gap == std::string_view::npos) lines.Fail("an end line needs a status and a time");
            end.status = static_cast<int>(lines.Number(fields.substr(0, gap), 255, "status"));
            end.micros = lines.Number(fields.substr(gap + 1), kMaxRecordedMicros, "time");
            if (end.micros < last) lines.Fail("a key's time is past the end");
            if (!lines.AtEnd()) {
                // Taken just to move the line number on, so the message names the line after the
                // end.
                lines.Next();
                lines.Fail("nothing may follow the end");
            }
            r.end = end;
        } else {
            lines.Fail("unknown line \"" + Printable(word.substr(0, 20)) + "\"");
        }
    }
    return r;
}

// Follows a link to a regular file. Pipes and devices are turned away before the open, which could
// otherwise block.
Recording ReadRecordingFile(const std::filesystem::path& path, PlayerFileNames playerFiles) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        if (std::filesystem::exists(path, ec)) throw RecordingError("not a file");
        throw RecordingError("no such file");
    }
    // If the size cannot be had, file_size returns the largest value of its type, so such a file
    // is refused here too.
    if (std::filesystem::file_size(path, ec) > kMaxRecordingBytes) throw RecordingError("too large for a recording");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw RecordingError("cannot be read");
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    if (in.bad()) throw RecordingError("cannot be read");
    return ParseRecording(text, playerFiles);
}

namespace {

// Why a recording cannot be created where something is already.
std::string WhatIsThere(const std::filesystem::path& path) {
    // lstat looks at the link itself; stat would describe what it points to, and fail on a
    // dangling one.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "it already exists";
    if (S_ISLNK(st.st_mode)) return "it is a link (a recording is never written through one)";
    if (S_ISDIR(st.st_mode)) return "it is a folder";
    return "it already exists (a recording never replaces a file)";
}

} // namespace

// Either the whole head is in the file when this returns, or it throws and removes what it made.
// Keys and an end held in head are not written; they go through Key and End.
RecordingWriter::RecordingWriter(const std::filesystem::path& path, const Recording& head, FailureReport onFailure)
    : path_(path), onFailure_(std::move(onFailure)) {
    // A write-protected folder is refused as the system would refuse it, also for a user
    // (root) whom the system would let through, as the game's own files are.
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    struct stat st {};
    // A folder that is missing, or is no folder, falls through to the open, whose own error then
    // says why.
    if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
        ((st.st_mode & 0222) == 0 || ::access(folder.c_str(), W_OK) != 0))
        throw RecordingError("its folder is write-protected");
    // O_EXCL refuses anything at the path, a dangling link too; O_NOFOLLOW keeps a link in
    // the way from being followed on systems where O_EXCL alone would not.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        // Kept at once, before another call can change errno.
        const int err = errno;
        if (err == EEXIST || err == ELOOP) throw RecordingError(WhatIsThere(path));
        throw RecordingError(std::strerror(err));
    }
    struct stat made {};
    ::fstat(fd_, &made);
    // Taken out while the head is written: a failure there reaches the caller as the exception and
    // not as a report as well.
    const FailureReport report = std::exchange(onFailure_, FailureReport{});
    Line(FormatRecordingHead(head));
    onFailure_ = report;
    if (failure_) {
        // Only the file this writer made goes, not one put in its place meanwhile.
        struct stat there {};
        // The file is still open, so its inode number cannot have passed to another file, and
        // device and inode together identify it.
        if (::lstat(path.c_str(), &there) == 0 && there.st_dev == made.st_dev && there.st_ino == made.st_ino)
            ::unlink(path.c_str());
        ::close(fd_);
        // The destructor does not run when a constructor throws, so the descriptor is closed here
        // by hand.
        fd_ = -1;
        throw RecordingError(*failure_);
    }
}

// Adds no end line; a recording closed without End reads back with none.
RecordingWriter::~RecordingWriter() {
    if (fd_ >= 0) ::close(fd_);
}

// Times must not go backwards from call to call: the writer does not compare them, but
// ParseRecording refuses such a file.
void RecordingWriter::Key(int64_t micros, const std::string& key) { Line(FormatRecordedKey({micros, key})); }

// Must be the last line written, since the reader accepts nothing after it.
void RecordingWriter::End(const RecordedEnd& end) { Line(FormatRecordedEnd(end)); }

void RecordingWriter::Line(const std::string& text) {
    // The first failure is final. A later line written after a lost one would leave a gap that the
    // reader could not notice.
    if (failure_ || fd_ < 0) return;
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        // write may take part of the text; the loop goes on with the rest.
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Read before ftruncate, which may set errno anew.
            failure_ = std::strerror(errno);
            // What of the line went in is cut off again: the file ends with a whole line.
            if (::ftruncate(fd_, static_cast<off_t>(whole_)) != 0)
                *failure_ +=
                    std::string(" (and it could not be cut back to its last whole line: ") + std::strerror(errno) + ")";
            // Told after the cut, so the message carries both errors, and once, because the check
            // at the top stops later calls.
            if (onFailure_) onFailure_(*failure_);
            return;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // Moves on after the full text is in. With whole_ at 300, a line of 20 of which 8 went in
    // before the disk was full is cut back to 300.
    whole_ += static_cast<int64_t>(text.size());
}

} // namespace kalo::platform
