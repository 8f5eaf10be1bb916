// Helpers of the tests that make writes fail: a file-size limit and a folder's snapshot.
#pragma once

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace kalo::test_support {

// Every entry of a folder: its kind, permissions and contents, by relative path.
using FolderSnapshot = std::map<std::string, std::string>;

inline FolderSnapshot SnapshotOf(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    FolderSnapshot s;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        std::string value = e.is_directory() ? "folder " : "file ";
        value += std::to_string(static_cast<unsigned>(e.status().permissions())) + " ";
        if (e.is_regular_file()) {
            std::ifstream in(e.path(), std::ios::binary);
            value.append(std::istreambuf_iterator<char>(in), {});
        }
        s[fs::relative(e.path(), root).string()] = value;
    }
    return s;
}

// While it lives, every write past `bytes` fails as a full disk does (EFBIG).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit limited = old_;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
};

} // namespace kalo::test_support
