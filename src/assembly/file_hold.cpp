// The programs' hold on their own writes.
#include "assembly/file_hold.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kalo {

namespace {

// Tells the listener the moment and waits for its answer (a real blocking wait: the copy
// stands still until the test lets it go on).
void HoldAt(const std::string& socketPath, std::string_view moment, std::string_view path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof address.sun_path) return;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        const std::string line =
            std::string(moment) + " " + std::string(path) + " " + std::to_string(::getpid()) + "\n";
        std::size_t sent = 0;
        while (sent < line.size()) {
            const ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        for (char c = 0;;) {
            const ssize_t n = ::read(fd, &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || c == '\n') break;
        }
    }
    ::close(fd);
}

} // namespace

platform::FileSystem::HoldPoint FileHoldFromEnvironment() {
    const char* value = std::getenv("KALO_FILE_HOLD");
    if (!value || !*value) return {};
    return [socketPath = std::string(value)](std::string_view moment, std::string_view path) {
        HoldAt(socketPath, moment, path);
    };
}

} // namespace kalo
