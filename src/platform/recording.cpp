// Recordings of whole sessions: the format, its strict reader and the writer.
#include "platform/recording.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace kalo::platform {

namespace {

// Turns a Recording into lines of text and back, and appends such lines to a file while a session
// runs. FormatRecording and RecordingWriter use the same line formatters, so a session written
// live and one formatted whole have the same form. ParseRecording walks the text with one Lines
// cursor, takes the head in the order FormatRecordingHead writes it, then key lines and at most
// one end line. What does not fit throws RecordingError, so no caller gets a half-filled
// Recording. A change to the head therefore has to be made in the formatter and the parser
// together.
constexpr char kHex[] = "0123456789abcdef";
// A recording file larger than this is not one of ours (a day of keys is a few MiB).
constexpr std::uintmax_t kMaxRecordingBytes = 64u << 20;

std::string Hex(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    // The unsigned char keeps the shift in range: with a signed char, a byte from 0x80 up would
    // give a negative index. Byte 0x4B gives 4 and 11, so "4b".
    for (unsigned char c : bytes) {
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
    return out;
}

// A named block of bytes: "NAME SIZE" and the bytes in lines of kBytesPerLine, or
// "NAME ABSENT" when there is none.
std::string Blob(std::string_view name, const std::optional<std::string>& bytes, std::string_view absent) {
    // Appended piece by piece: GCC 12 at -O3 warns falsely of overlap for "lit" + string.
    std::string out(name);
    out += ' ';
    // Absent and empty stay apart: no value gives "blaster unset", an empty string gives "blaster
    // 0" with no bytes lines after it.
    if (!bytes) {
        out += absent;
        out += '\n';
        return out;
    }
    out += std::to_string(bytes->size());
    out += '\n';
    // 150 bytes make lines of 64, 64 and 22. A full line is 6 + 128 = 134 characters, which stays
    // under kMaxRecordingLine.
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
    // The text is only viewed, so it must outlive this object and the views Next and Expect
    // return.
    explicit Lines(std::string_view text) : text_(text) {}

    bool AtEnd() const { return pos_ >= text_.size(); }

    // Names the line Next took last, so a check on a line's content must run before the following
    // line is taken.
    [[noreturn]] void Fail(const std::string& why) const {
        throw RecordingError("line " + std::to_string(number_) + ": " + why);
    }

    // The next line without its line feed.
    std::string_view Next() {
        ++number_;
        if (AtEnd()) Fail("the recording ends too early");
        const std::size_t end = text_.find('\n', pos_);
        // An unfinished line is refused even if it would parse: "end stop 0 12" may be the start
        // of "end stop 0 1234".
        if (end == std::string_view::npos) {
            if (text_.size() - pos_ > kMaxRecordingLine) Fail("line too long");
            Fail("the last line is cut short (no line end)");
        }
        const std::string_view line = text_.substr(pos_, end - pos_);
        if (line.size() > kMaxRecordingLine) Fail("line too long");
        pos_ = end + 1;
        return line;
    }

    // The next line, which must be "WORD rest": returns rest.
    std::string_view Expect(std::string_view word) {
        const std::string_view line = Next();
        // The length test comes first because it makes line[word.size()] valid. The rest may still
        // be empty, as in "program ", and is left to the caller to check.
        if (line.size() <= word.size() || line.substr(0, word.size()) != word || line[word.size()] != ' ')
            Fail("expected a \"" + std::string(word) + "\" line");
        return line.substr(word.size() + 1);
    }

    // A whole decimal number without a sign or leading zeros, at most max.
    int64_t Number(std::string_view text, int64_t max, std::string_view what) const {
        // Sixteen digits stay below 10^16, so the sum below cannot overflow an int64_t before it
        // is compared with max. Refusing leading zeros leaves one spelling for each number.
        if (text.empty() || text.size() > 16 || (text.size() > 1 && text[0] == '0')) Fail("bad " + std::string(what));
        int64_t value = 0;
        for (char c : text) {
            if (c < '0' || c > '9') Fail("bad " + std::string(what));
            value = value * 10 + (c - '0');
        }
        if (value > max) Fail(std::string(what) + " out of range");
        return value;
    }

    // Undoes Hex, two digits to a byte: "4b" gives 4 * 16 + 11 = 75. Empty text is refused, so a
    // zero-size block must have no bytes line at all.
    std::string Bytes(std::string_view hex) const {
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
        // The name may hold a space, as in "file NAME": Expect compares it whole, and the rest
        // begins after the space that follows it.
        const std::string_view rest = Expect(name);
        if (rest == absent) return std::nullopt;
        const auto size = static_cast<std::size_t>(Number(rest, kMaxRecordedFile, "size"));
        std::string bytes;
        while (bytes.size() < size) {
            const std::string part = Bytes(Expect("bytes"));
            // Each line but the last must be full: for 150 bytes the third must carry exactly 22.
            // So bytes never grows past size, and the subtraction cannot wrap.
            if (part.size() != std::min(kBytesPerLine, size - bytes.size())) Fail("wrong number of bytes");
            bytes += part;
        }
        return bytes;
    }

private:
    // Capitals give -1 as well, since Hex writes small letters only.
    static int Digit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    int number_ = 0;
};

} // namespace

std::string FormatRecordingHead(const Recording& r) {
    std::string out = std::string(kRecordingMagic) + " " + std::to_string(kRecordingVersion) + "\n";
    out += "program " + r.program + "\n";
    out += "start " + std::to_string(r.startOfDayMicros) + "\n";
    out += "data-set " + r.dataSet + "\n";
    out += Blob("blaster", r.blaster, "unset");
    out += "computer";
    // Index 0 is not written. With neither seat given to the computer the line is "computer - -".
    for (int p = 1; p <= 2; ++p) {
        out += ' ';
        out += r.givenSeats[p] ? SeatName(*r.givenSeats[p]) : "-";
    }
    out += '\n';
    // A missing file is still listed, so the reader can expect a fixed run of blocks and fill
    // r.files by position.
    for (std::size_t i = 0; i < kPlayerFiles.size(); ++i)
        out += Blob("file " + std::string(kPlayerFiles[i]), r.files[i], "missing");
    return out;
}

// A zero byte and scan code 0x48 at 1500 microseconds give "key 1500 0048".
std::string FormatRecordedKey(const RecordedKey& key) {
    return "key " + std::to_string(key.micros) + " " + Hex(key.key) + "\n";
}

std::string FormatRecordedEnd(const RecordedEnd& end) {
    return std::string("end ") + (end.byProgram ? "exit " : "stop ") + std::to_string(end.status) + " " +
           std::to_string(end.micros) + "\n";
}

std::string FormatRecording(const Recording& r) {
    std::string out = FormatRecordingHead(r);
    for (const auto& key : r.keys) out += FormatRecordedKey(key);
    if (r.end) out += FormatRecordedEnd(*r.end);
    return out;
}

Recording ParseRecording(std::string_view text) {
    Lines lines(text);
    Recording r;
    {
        const std::string magic = std::string(kRecordingMagic) + " ";
        if (text.substr(0, magic.size()) != magic) throw RecordingError("not a Vornix recording");
        const std::string_view first = lines.Next();
        if (first.substr(magic.size()) != std::to_string(kRecordingVersion))
            throw RecordingError("recording version " + std::string(first.substr(magic.size(), 20)) +
                                 " is not read by this build (it reads version " + std::to_string(kRecordingVersion) +
                                 ")");
    }
    r.program = std::string(lines.Expect("program"));
    if (r.program != "kalo" && r.program != "kalons") lines.Fail("unknown program");
    // The limit is the last microsecond of a day: 86,400 seconds times 1,000,000, less one.
    r.startOfDayMicros = lines.Number(lines.Expect("start"), 86'399'999'999, "start time");
    r.dataSet = std::string(lines.Expect("data-set"));
    // Bytes is called for its check that all 64 characters are hex digits; the digest itself is
    // kept as text.
    if (r.dataSet.size() != 64 || lines.Bytes(r.dataSet).size() != 32) lines.Fail("bad data-set digest");
    r.blaster = lines.Blob("blaster", "unset");
    {
        const std::string_view seats = lines.Expect("computer");
        const auto gap = seats.find(' ');
        if (gap == std::string_view::npos) lines.Fail("a computer line names two seats");
        const std::array<std::string_view, 2> names{seats.substr(0, gap), seats.substr(gap + 1)};
        for (int p = 1; p <= 2; ++p) {
            const std::string_view name = names[static_cast<std::size_t>(p - 1)];
            if (name == "-") continue;
            const std::optional<Seat> seat = SeatNamed(name);
            // Naming a known seat is not enough: it must also be one the computer plays.
            if (!seat || !IsComputer(*seat)) lines.Fail("a computer's seat is -, easy, normal or hard");
            r.givenSeats[p] = seat;
        }
    }
    for (std::size_t i = 0; i < kPlayerFiles.size(); ++i)
        r.files[i] = lines.Blob("file " + std::string(kPlayerFiles[i]), "missing");
    while (!lines.AtEnd()) {
        const std::string_view line = lines.Next();
        // Without a space the whole line becomes the word, so a bare "key" fails as a key line and
        // not as an unknown one.
        const auto space = line.find(' ');
        const std::string_view word = line.substr(0, space);
        const std::string_view rest = space == std::string_view::npos ? std::string_view{} : line.substr(space + 1);
        // The time no later line may go below. Equal times pass: 500 after 500 is taken, 499 after
        // 500 is not.
        const int64_t last = r.keys.empty() ? 0 : r.keys.back().micros;
        if (word == "key") {
            const auto gap = rest.find(' ');
            if (gap == std::string_view::npos) lines.Fail("a key line needs a time and a key");
            RecordedKey key{lines.Number(rest.substr(0, gap), kMaxRecordedMicros, "time"),
                            lines.Bytes(rest.substr(gap + 1))};
            // Bytes has already refused an empty key, so one or two bytes remain.
            if (key.key.size() > 2) lines.Fail("a key is one or two bytes");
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
            // "exit " and "stop " are both five characters long.
            fields.remove_prefix(5);
            const auto gap = fields.find(' ');
            if (gap == std::string_view::npos) lines.Fail("an end line needs a status and a time");
            end.status = static_cast<int>(lines.Number(fields.substr(0, gap), 255, "status"));
            end.micros = lines.Number(fields.substr(gap + 1), kMaxRecordedMicros, "time");
            if (end.micros < last) lines.Fail("a key's time is past the end");
            if (!lines.AtEnd()) {
                // Taken only to move the line number on, so that the failure names the extra line
                // and not the end line.
                lines.Next();
                lines.Fail("nothing may follow the end");
            }
            r.end = end;
        } else {
            lines.Fail("unknown line \"" + std::string(word.substr(0, 20)) + "\"");
        }
    }
    return r;
}

Recording ReadRecordingFile(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        if (std::filesystem::exists(path, ec)) throw RecordingError("not a file");
        throw RecordingError("no such file");
    }
    // Checked before the file is read into memory. On an error file_size returns the largest
    // value, so that case is refused here too.
    if (std::filesystem::file_size(path, ec) > kMaxRecordingBytes) throw RecordingError("too large for a recording");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw RecordingError("cannot be read");
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    if (in.bad()) throw RecordingError("cannot be read");
    return ParseRecording(text);
}

RecordingWriter::RecordingWriter(const std::filesystem::path& path, const Recording& head) : path_(path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) throw RecordingError(std::strerror(errno));
    Line(FormatRecordingHead(head));
    if (failure_) throw RecordingError(*failure_);
}

RecordingWriter::~RecordingWriter() {
    if (fd_ >= 0) ::close(fd_);
}

// Times must not go backwards from call to call, nor End's below the last key's: nothing is
// checked here, but ParseRecording would refuse the file.
void RecordingWriter::Key(int64_t micros, const std::string& key) { Line(FormatRecordedKey({micros, key})); }

void RecordingWriter::End(const RecordedEnd& end) { Line(FormatRecordedEnd(end)); }

void RecordingWriter::Line(const std::string& text) {
    // After one failure nothing more is written, so a later line cannot land behind a gap or a
    // half-written line.
    if (failure_ || fd_ < 0) return;
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            // A signal came before anything was written; the same bytes are tried again.
            if (errno == EINTR) continue;
            failure_ = std::strerror(errno);
            return;
        }
        // A write may take only part: if 20 of 30 bytes went out, the loop goes on with the other
        // 10.
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

} // namespace kalo::platform
