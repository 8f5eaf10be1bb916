// kalo-relay: pairs players in rooms and passes their match messages on, for play across
// the internet and between the window and the page. Listens on 127.0.0.1 unless told
// otherwise; TLS and the public address are a reverse proxy's.
#include <sys/random.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <string>

#include "net/room_code.h"
#include "programs/relay/relay_server.h"

namespace {

int Usage() {
    std::cerr << "usage: kalo-relay [--port N] [--bind ADDR] [--prefix LETTERS] [--max-rooms N]\n";
    return 2;
}

// One byte from the kernel's random source; nothing when it has none to give.
std::optional<uint8_t> KernelRandom() {
    uint8_t byte = 0;
    for (;;) {
        const ssize_t got = ::getrandom(&byte, 1, 0);
        if (got == 1) return byte;
        if (got < 0 && errno != EINTR) return std::nullopt;
    }
}

// As many descriptors as the system lets this process have: each connection is one.
std::size_t RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    return static_cast<std::size_t>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
}

} // namespace

int main(int argc, char** argv) {
    kalo::relay::RelayConfig config;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return Usage();
        const std::string value = argv[++i];
        if (arg == "--port") {
            if (value.empty() || value.size() > 5 || value.find_first_not_of("0123456789") != std::string::npos)
                return Usage();
            const int port = std::stoi(value);
            if (port > 65535) return Usage();
            config.port = static_cast<uint16_t>(port);
        } else if (arg == "--max-rooms") {
            if (value.empty() || value.size() > 7 || value.find_first_not_of("0123456789") != std::string::npos)
                return Usage();
            config.maxRooms = static_cast<std::size_t>(std::stoul(value));
        } else if (arg == "--bind") {
            config.bind = value;
        } else if (arg == "--prefix") {
            if (!kalo::net::IsRoomPrefix(value)) {
                std::cerr << "kalo-relay: a prefix is one or two of the letters " << kalo::net::kRoomCodeAlphabet
                          << "\n";
                return 2;
            }
            config.prefix = value;
        } else {
            return Usage();
        }
    }
    if (!KernelRandom()) {
        std::cerr << "kalo-relay: the kernel gives no random bytes (getrandom), so no code would be safe\n";
        return 1;
    }
    const std::size_t descriptors = RaiseDescriptorLimit();
    // A few descriptors stay for the listening socket, the event loop and the signals.
    config.maxConnections = descriptors > 64 ? descriptors - 64 : 1;

    kalo::relay::RelayServer::OpenResult opened = kalo::relay::RelayServer::Open(config, [] {
        // Checked above; the kernel does not stop giving them.
        return KernelRandom().value_or(0xff);
    });
    if (!opened.server) {
        std::cerr << "kalo-relay: " << opened.error << "\n";
        return 1;
    }
    std::cout << "listening on " << opened.server->Port() << std::endl;
    opened.server->Run(true);
    return 0;
}
