// The game's files.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <thread>

#include "platform/game_error.h"

namespace kalo::platform {

namespace fs = std::filesystem;

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

[[noreturn]] void Fail(int16_t code, std::optional<ErrorCause> cause = std::nullopt) {
    throw GameError{code, std::move(cause)};
}

// A folder as the report shows it: the whole path from the root.
std::string FolderText(const fs::path& folder) {
    std::error_code ec;
    const fs::path whole = fs::absolute(folder, ec);
    return (ec ? folder : whole).lexically_normal().string();
}

ErrorCause FileCause(ErrorCause::Kind kind, const fs::path& full, bool playerFile = false) {
    return ErrorCause{kind, full.filename().string(), FolderText(full.parent_path()), playerFile};
}

ErrorCause FolderCause(ErrorCause::Kind kind, const fs::path& folder) {
    return ErrorCause{kind, "", FolderText(folder), false};
}

// What a failed write into the folder comes from, by the code the system's answer gave.
std::optional<ErrorCause> WriteCause(int16_t code, const fs::path& folder) {
    switch (code) {
    case 70: return FolderCause(ErrorCause::Kind::Unwritable, folder);
    case 61: return FolderCause(ErrorCause::Kind::DiskFull, folder);
    case 76: return FolderCause(ErrorCause::Kind::MissingFolder, folder);
    case 57:
    case 71: return FolderCause(ErrorCause::Kind::DeviceFailed, folder);
    default: return std::nullopt;
    }
}

// What a failed read of the file comes from, by its code.
std::optional<ErrorCause> ReadCause(int16_t code, const fs::path& full, bool playerFile) {
    switch (code) {
    case 53: return FileCause(ErrorCause::Kind::Missing, full, playerFile);
    case 76: return FolderCause(ErrorCause::Kind::MissingFolder, full.parent_path());
    case 70: return FileCause(ErrorCause::Kind::Unreadable, full, playerFile);
    case 57:
    case 71: return FileCause(ErrorCause::Kind::DeviceFailed, full, playerFile);
    default: return std::nullopt;
    }
}

} // namespace

void TextReader::SkipBlanks() {
    while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
}

// Steps over what ended an item: a comma, or a line end (CR LF, or a lone CR or LF).
void TextReader::SkipSeparator() {
    if (pos_ >= text_.size()) return;
    if (text_[pos_] == ',') {
        ++pos_;
    } else if (text_[pos_] == '\r') {
        ++pos_;
        if (pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
    } else if (text_[pos_] == '\n') {
        ++pos_;
    }
}

std::string TextReader::ReadItem() {
    if (AtEnd()) Fail(62, damaged_);
    SkipBlanks();
    std::string item;
    while (pos_ < text_.size() && text_[pos_] != ',' && !IsLineEnd(text_[pos_])) item.push_back(text_[pos_++]);
    SkipSeparator();
    return item;
}

std::string TextReader::ReadNumberText() {
    if (AtEnd()) Fail(62, damaged_);
    SkipBlanks();
    std::string item;
    while (pos_ < text_.size() && text_[pos_] != ',' && !IsLineEnd(text_[pos_]) && !IsBlank(text_[pos_]))
        item.push_back(text_[pos_++]);
    // Blanks after a number end it; a comma or line end right after them ends it too,
    // anything else is the next item.
    SkipBlanks();
    if (pos_ < text_.size() && text_[pos_] == ',') {
        ++pos_;
    } else {
        SkipSeparator();
    }
    return item;
}

double NumberValue(std::string_view text) {
    std::string s;
    for (char c : text)
        if (!IsBlank(c)) s.push_back(c);
    std::size_t i = 0;
    std::string num;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) num.push_back(s[i++]);
    std::size_t digits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
        num.push_back(s[i++]);
        ++digits;
    }
    if (i < s.size() && s[i] == '.') {
        num.push_back(s[i++]);
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
            num.push_back(s[i++]);
            ++digits;
        }
    }
    if (digits == 0) return 0.0;
    if (i < s.size() && (s[i] == 'E' || s[i] == 'e' || s[i] == 'D' || s[i] == 'd')) {
        std::size_t j = i + 1;
        std::string exp = "e";
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) exp.push_back(s[j++]);
        std::size_t expDigits = 0;
        while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j])) && expDigits < 6) {
            exp.push_back(s[j++]);
            ++expDigits;
        }
        if (expDigits > 0) num += exp;
    }
    double value = std::strtod(num.c_str(), nullptr);
    return std::isfinite(value) ? value : (value < 0 ? -1e308 : 1e308);
}

int16_t RoundToInt16(double value, const std::optional<ErrorCause>& cause) {
    double r = std::nearbyint(value); // the default rounding mode rounds halves to even
    if (!(r >= -32768.0 && r <= 32767.0)) Fail(6, cause);
    return static_cast<int16_t>(r);
}

RawFile::RawFile(const fs::path& path) : stream_(path, std::ios::binary), path_(path) {
    if (stream_) {
        stream_.seekg(0, std::ios::end);
        auto end = stream_.tellg();
        length_ = end > 0 ? static_cast<uint64_t>(end) : 0;
    }
}

void RawFile::Read(uint64_t pos, std::span<uint8_t> out) {
    std::fill(out.begin(), out.end(), uint8_t{0});
    if (pos < 1 || pos > length_ || !stream_) return;
    const uint64_t available = std::min<uint64_t>(out.size(), length_ - (pos - 1));
    stream_.clear();
    stream_.seekg(static_cast<std::streamoff>(pos - 1));
    stream_.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(available));
    if (stream_.bad()) Fail(57, FileCause(ErrorCause::Kind::DeviceFailed, path_));
}

int16_t ErrorCodeFromErrno(int err, bool writing) {
    switch (err) {
    case ENOENT: return writing ? 76 : 53;
    case ENOTDIR: return 76;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY: return 70;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
    case EFBIG: return 61;
    case ENODEV:
    case ENXIO:
    case ENOMEDIUM: return 71;
    case ENOMEM: return 7;
    default: return 57;
    }
}

namespace {

// The folder a path's file lies in must be there: code 76 otherwise.
void CheckFolder(const fs::path& full) {
    const fs::path parent = full.parent_path();
    std::error_code ec;
    if (!parent.empty() && !fs::is_directory(parent, ec))
        Fail(76, FolderCause(ErrorCause::Kind::MissingFolder, parent));
}

// A write-protected file or folder is refused as the system would refuse it, also for a
// user (root) whom the system would let through.
void RefuseIfWriteProtected(const fs::path& full) {
    struct stat st {};
    if (::stat(full.c_str(), &st) == 0 && ((st.st_mode & 0222) == 0 || ::access(full.c_str(), W_OK) != 0))
        Fail(70, S_ISDIR(st.st_mode) ? FolderCause(ErrorCause::Kind::Unwritable, full)
                                     : FileCause(ErrorCause::Kind::Unwritable, full));
}

std::string ReadWhole(const fs::path& full, bool playerFile) {
    int fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int16_t code = ErrorCodeFromErrno(errno, false);
        Fail(code, ReadCause(code, full, playerFile));
    }
    std::string contents;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            int err = errno;
            ::close(fd);
            const int16_t code = err == EISDIR ? 53 : ErrorCodeFromErrno(err, false);
            Fail(code, ReadCause(code, full, playerFile));
        }
        if (n == 0) break;
        contents.append(buffer, static_cast<std::size_t>(n));
        // Settings and level files are a few lines long; more is not the game's file.
        if (contents.size() > (1u << 20)) break;
    }
    ::close(fd);
    return contents;
}

// Makes sure a rename in the folder is on the disk. A folder that cannot be synced is left
// as the system keeps it: the file itself is.
void SyncFolder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Writes the contents beside the file, syncs them and renames them over it, so the file is
// either the old one or the new one, never part of either. The new file has a name of its
// own, made exclusively: no other write, of this copy or of another, ever shares it.
// beforeRename runs when the new file is whole beside the old one.
void WriteWhole(const fs::path& full, std::string_view contents, const std::function<void()>& beforeRename) {
    RefuseIfWriteProtected(full.parent_path());
    RefuseIfWriteProtected(full);
    const fs::path folder = full.parent_path();
    const auto failWrite = [&folder](int err) {
        const int16_t code = ErrorCodeFromErrno(err, true);
        Fail(code, WriteCause(code, folder));
    };
    fs::path temp;
    int fd = -1;
    for (unsigned n = 0; fd < 0; ++n) {
        temp = full;
        temp += ".new-" + std::to_string(::getpid()) + "-" + std::to_string(n);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && (errno != EEXIST || n >= 1000)) failWrite(errno);
    }
    const char* p = contents.data();
    std::size_t left = contents.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            failWrite(err);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // The file is closed whether or not the flush to the disk went through.
    int failure = ::fsync(fd) != 0 ? errno : 0;
    if (::close(fd) != 0 && failure == 0) failure = errno;
    if (failure != 0) {
        ::unlink(temp.c_str());
        failWrite(failure);
    }
    if (beforeRename) beforeRename();
    if (std::rename(temp.c_str(), full.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        failWrite(err);
    }
    SyncFolder(full.parent_path());
}

// New copies of the file that writes killed before their rename left beside it. Only
// called with the player's folder locked, when no other copy is writing one.
void ClearLeftovers(const fs::path& full) {
    std::error_code ec;
    const std::string name = full.filename().string();
    for (const auto& entry : fs::directory_iterator(full.parent_path(), ec)) {
        const std::string other = entry.path().filename().string();
        const std::optional<std::string_view> replaced = ReplacedFileOf(other);
        if (replaced && *replaced == name) ::unlink(entry.path().c_str()); // a folder of that name stays
    }
}

// Makes a folder and the folders above it that are missing. Something other than a folder
// in the way is code 76; a refusal has its own code (70 for a write-protected parent).
void MakeFolders(const fs::path& folder) {
    if (folder.empty()) Fail(76, ErrorCause{ErrorCause::Kind::NoPlayerFolder});
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return;
    if (fs::exists(folder, ec)) Fail(76, FolderCause(ErrorCause::Kind::Blocked, folder));
    const fs::path parent = folder.parent_path();
    if (!parent.empty() && parent != folder) MakeFolders(parent);
    if (!parent.empty()) RefuseIfWriteProtected(parent);
    if (::mkdir(folder.c_str(), 0700) == 0) return;
    const int err = errno;
    if (err != EEXIST) {
        const int16_t code = ErrorCodeFromErrno(err, true);
        Fail(code, WriteCause(code, parent.empty() ? folder : parent));
    }
    if (!fs::is_directory(folder, ec)) Fail(76, FolderCause(ErrorCause::Kind::Blocked, folder));
}

bool SameFolder(const fs::path& a, const fs::path& b) {
    std::error_code ec1, ec2;
    const fs::path ca = fs::weakly_canonical(a, ec1), cb = fs::weakly_canonical(b, ec2);
    if (ec1 || ec2) return a.lexically_normal() == b.lexically_normal();
    return ca == cb;
}

bool AllDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

std::optional<std::string_view> ReplacedFileOf(std::string_view name) {
    constexpr std::string_view kNew = ".new";
    const std::size_t at = name.rfind(kNew);
    if (at == std::string_view::npos || at == 0) return std::nullopt;
    const std::string_view tail = name.substr(at + kNew.size());
    if (!tail.empty()) {
        // "-PID-N", as WriteWhole names its new files.
        if (tail[0] != '-') return std::nullopt;
        const std::string_view numbers = tail.substr(1);
        const std::size_t dash = numbers.find('-');
        if (dash == std::string_view::npos || !AllDigits(numbers.substr(0, dash)) ||
            !AllDigits(numbers.substr(dash + 1)))
            return std::nullopt;
    }
    const std::string_view replaced = name.substr(0, at);
    if (replaced.back() == '/') return std::nullopt;
    return replaced;
}

// The player's folder's lock, held while it lives: an advisory lock (flock) on the lock file
// in the folder. Its holder removes the file before letting go, so a copy that waited on the
// removed file finds it gone and locks the folder's new one instead; nothing stays behind.
// Where no lock file can be made (a folder the game may not write, a full disk) or the file
// system keeps no locks, the write goes on without it and meets whatever the system says.
class FileSystem::FolderLock {
public:
    FolderLock(const FileSystem& files, std::string_view path);
    ~FolderLock() {
        if (held_) ::unlink(file_.c_str());
        if (fd_ >= 0) ::close(fd_);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    bool Held() const { return held_; }

private:
    void Close() {
        ::close(fd_);
        fd_ = -1;
    }

    fs::path file_;
    int fd_ = -1;
    bool held_ = false;
};

FileSystem::FolderLock::FolderLock(const FileSystem& files, std::string_view path) {
    using Clock = std::chrono::steady_clock;
    const fs::path& folder = files.user_;
    if (folder.empty()) return;
    // A write-protected folder gets no lock file, also from a user (root) the system would
    // let through: the write is refused there anyway.
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & 0222) == 0 ||
        ::access(folder.c_str(), W_OK) != 0)
        return;
    file_ = folder / fs::path(kLockFileName);
    Clock::time_point deadline = Clock::now() + files.lockWait_;
    const auto giveUp = [&] {
        if (files.notice_) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(files.lockWait_.count()) / 1000);
            files.notice_("the player's folder " + folder.string() + " stayed locked by another copy of the game for " +
                          seconds + " s (its lock file " + std::string(kLockFileName) + "); nothing was written");
        }
        Fail(70, FolderCause(ErrorCause::Kind::Locked, folder));
    };
    bool waited = false;
    for (;;) {
        fd_ = ::open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) return;
        for (;;) {
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) break;
            if (errno == EINTR) continue;
            if (errno != EWOULDBLOCK) {
                Close();
                return;
            }
            if (!waited) {
                // Another copy is writing: it holds the lock for a moment.
                waited = true;
                if (files.hold_) files.hold_("wait", path);
                deadline = Clock::now() + files.lockWait_;
            }
            if (Clock::now() >= deadline) {
                Close();
                giveUp();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        struct stat mine {};
        struct stat there {};
        if (::fstat(fd_, &mine) == 0 && ::lstat(file_.c_str(), &there) == 0 && mine.st_dev == there.st_dev &&
            mine.st_ino == there.st_ino) {
            held_ = true;
            return;
        }
        // Locked after its holder removed it: the folder's lock is the new file.
        Close();
        if (Clock::now() >= deadline) giveUp();
    }
}

FileSystem::FileSystem(const fs::path& root) : FileSystem(root, root, {}) {}

FileSystem::FileSystem(fs::path data, fs::path user, std::span<const std::string_view> playerFiles)
    : data_(std::move(data)),
      user_(std::move(user)),
      apart_(!SameFolder(data_, user_)),
      playerFiles_(playerFiles.begin(), playerFiles.end()) {}

bool FileSystem::IsPlayerFile(std::string_view path) const {
    return std::find(playerFiles_.begin(), playerFiles_.end(), path) != playerFiles_.end();
}

void FileSystem::FailIfFaulted(std::string_view path) const {
    if (fault_) {
        if (auto code = fault_(path)) Fail(*code, WriteCause(*code, (user_ / fs::path(path)).parent_path()));
    }
}

fs::path FileSystem::ReadPath(std::string_view path) const {
    if (InUserFolder(path)) {
        // No player's folder is known (no home folder): there is nowhere to keep the file.
        if (user_.empty()) Fail(76, ErrorCause{ErrorCause::Kind::NoPlayerFolder});
        fs::path own = user_ / fs::path(path);
        std::error_code ec;
        if (!fs::exists(own, ec)) Seed(path, own);
        return own;
    }
    fs::path shipped = data_ / fs::path(path);
    CheckFolder(shipped);
    return shipped;
}

// The player's copy of a shipped file, made whole or not at all, by one copy of the game:
// another that finds the file missing at the same moment waits for the lock and then finds
// it there.
void FileSystem::Seed(std::string_view path, const fs::path& own) const {
    const fs::path shipped = data_ / fs::path(path);
    CheckFolder(shipped);
    const std::string contents = ReadWhole(shipped, false);
    MakeFolders(own.parent_path());
    const FolderLock lock(*this, path);
    std::error_code ec;
    if (fs::exists(own, ec)) return;
    FailIfFaulted(path);
    WriteLocked(path, own, contents, lock.Held());
    if (seedObserver_) seedObserver_(path);
}

void FileSystem::WriteLocked(std::string_view path, const fs::path& full, std::string_view contents,
                             bool haveLock) const {
    if (haveLock) ClearLeftovers(full);
    WriteWhole(full, contents, [&] {
        if (hold_) hold_("write", path);
    });
}

bool FileSystem::Exists(std::string_view path) const {
    std::error_code ec;
    if (InUserFolder(path) && fs::is_regular_file(user_ / fs::path(path), ec)) return true;
    return fs::is_regular_file(data_ / fs::path(path), ec);
}

TextReader FileSystem::OpenText(std::string_view path) const {
    if (readObserver_) readObserver_(path);
    const fs::path full = ReadPath(path);
    const bool playerFile = InUserFolder(path);
    return TextReader(ReadWhole(full, playerFile), FileCause(ErrorCause::Kind::Damaged, full, playerFile));
}

ErrorCause FileSystem::Missing(std::string_view path) const {
    return FileCause(ErrorCause::Kind::Missing, data_ / fs::path(path));
}

ErrorCause FileSystem::Damaged(std::string_view path) const {
    const bool playerFile = InUserFolder(path);
    return FileCause(ErrorCause::Kind::Damaged, (playerFile ? user_ : data_) / fs::path(path), playerFile);
}

RawFile FileSystem::OpenRaw(std::string_view path) const {
    if (readObserver_) readObserver_(path);
    const fs::path full = ReadPath(path);
    // Reading never creates a file: a missing one (or a folder of that name) reads as
    // empty, as a freshly created empty file would.
    std::error_code ec;
    if (!fs::is_regular_file(full, ec)) return RawFile{};
    return RawFile(full);
}

fs::path FileSystem::WritePath(std::string_view path) const {
    // Every write goes to the player's folder, which is made when it is missing.
    if (user_.empty()) Fail(76, ErrorCause{ErrorCause::Kind::NoPlayerFolder});
    const fs::path full = user_ / fs::path(path);
    if (apart_) {
        MakeFolders(full.parent_path());
    } else {
        CheckFolder(full);
    }
    return full;
}

void FileSystem::ReplaceWhole(std::string_view path, std::string_view contents) const {
    const fs::path full = WritePath(path);
    const FolderLock lock(*this, path);
    FailIfFaulted(path);
    WriteLocked(path, full, contents, lock.Held());
    if (observer_) observer_(path);
}

bool FileSystem::UpdateWhole(std::string_view path, const Change& change) const {
    if (readObserver_) readObserver_(path);
    std::error_code ec;
    if (InUserFolder(path)) {
        if (user_.empty()) Fail(76, ErrorCause{ErrorCause::Kind::NoPlayerFolder});
        const fs::path own = user_ / fs::path(path);
        if (!fs::exists(own, ec)) Seed(path, own);
    }
    const fs::path full = WritePath(path);
    const FolderLock lock(*this, path);
    // Read again under the lock: what another copy wrote before counts, and nothing is
    // written by another copy until this one's write is done.
    const std::string contents = ReadWhole(full, InUserFolder(path));
    std::optional<std::string> changed = change(contents);
    if (!changed) return false;
    FailIfFaulted(path);
    WriteLocked(path, full, *changed, lock.Held());
    if (observer_) observer_(path);
    return true;
}

} // namespace kalo::platform
