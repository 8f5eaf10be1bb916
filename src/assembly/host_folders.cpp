// Where the game's folders lie.
#include "assembly/host_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kalo {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> AccountHome() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system names no limit; 16 KiB is taken then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an account entry is not an error to getpwuid_r: it returns 0 and leaves found
    // null.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir ||
        !*found->pw_dir)
        return std::nullopt;
    // pw_dir points into the buffer, so the path must copy it before the buffer goes.
    return fs::path(found->pw_dir);
}

} // namespace

fs::path DefaultUserFolder(const EnvironmentLookup& environment) {
    // A relative XDG_DATA_HOME is not valid and is passed over, as the XDG rules ask.
    if (auto xdg = environment("XDG_DATA_HOME"); xdg && !xdg->empty() && fs::path(*xdg).is_absolute())
        return fs::path(*xdg) / "vornix";
    std::optional<fs::path> home;
    if (auto value = environment("HOME"); value && !value->empty())
        home = fs::path(*value);
    else
        home = AccountHome();
    if (!home) return {};
    return *home / ".local" / "share" / "vornix";
}

fs::path FindDataFolder(const std::vector<fs::path>& candidates) {
    for (const fs::path& folder : candidates) {
        std::error_code ec;
        // With the error code passed, a folder that cannot be looked at counts as missing instead
        // of throwing.
        if (!folder.empty() && fs::is_directory(folder / "system", ec)) return folder;
    }
    return candidates.empty() ? fs::path() : candidates.front();
}

std::error_code MakePrivateFolders(const fs::path& folder) {
    std::error_code ec;
    if (folder.empty() || fs::is_directory(folder, ec)) return {};
    const fs::path parent = folder.parent_path();
    // The root is its own parent, so the comparison ends the recursion there.
    if (!parent.empty() && parent != folder)
        if (std::error_code above = MakePrivateFolders(parent)) return above;
    if (::mkdir(folder.c_str(), 0700) == 0) return {};
    // Kept at once, because the folder check below may change errno.
    const int err = errno;
    // Another process may have made the folder since the first check; that counts as success.
    if (err == EEXIST && fs::is_directory(folder, ec)) return {};
    // EEXIST here means something other than a folder has the name, which ENOTDIR tells more
    // plainly.
    return {err == EEXIST ? ENOTDIR : err, std::generic_category()};
}

fs::path ProgramFolder() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : self.parent_path();
}

} // namespace kalo
