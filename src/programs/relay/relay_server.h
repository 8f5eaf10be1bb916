// The relay: takes WebSocket connections, pairs players in rooms and passes their match
// messages on unchanged to the other player and the room's spectators. One thread, one
// event loop; every limit is per connection, so that one client's faults, floods or
// silence cost the other rooms nothing.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/limits.h"
#include "net/room_protocol.h"
#include "programs/relay/room_table.h"

namespace kalo::relay {

struct RelayConfig {
    std::string bind = "127.0.0.1";
    uint16_t port = net::kDefaultRelayPort;
    std::string prefix; // letters every room code of this relay starts with
    // What one connection may send.
    net::RateLimits limits;
    RoomLimits rooms;
    // The longest the WebSocket upgrade (and the closing handshake) may take.
    std::chrono::milliseconds setUpTimeout{10000};
    // Silence after which the relay pings a connection; after twice as long it closes it.
    std::chrono::milliseconds pingAfter{10000};
    // The longest a connection may stay in no room.
    std::chrono::milliseconds lobbyTimeout{30000};
    // Bytes waiting to go to a connection before it counts as too slow and is dropped.
    std::size_t playerBuffer = 256 * 1024;
    std::size_t spectatorBuffer = 64 * 1024;
    // Codes naming no room one connection may try; the last one closes it.
    int maxMisses = 3;
    std::size_t maxConnections = 20000;
    // Rooms the relay holds at most (0: as many as its connections allow); one relay of
    // many is kept below the load it can pass on in time.
    std::size_t maxRooms = 0;
    // The sockets' send buffer (SO_SNDBUF); 0 leaves the system's.
    int socketSendBuffer = 0;
};

struct RelayCounts {
    std::size_t connections = 0;
    std::size_t rooms = 0;
    uint64_t passedOn = 0; // envelopes passed on to a member
    uint64_t dropped = 0; // connections dropped for being too slow
};

class RelayServer {
public:
    struct OpenResult {
        std::unique_ptr<RelayServer> server;
        std::string error; // why it cannot listen, as one line
    };
    // Listens at once (port 0 picks a free port); randomByte gives the codes' randomness.
    static OpenResult Open(const RelayConfig& config, std::function<uint8_t()> randomByte);
    ~RelayServer();

    uint16_t Port() const;
    // Runs the relay on this thread until Stop, or SIGINT or SIGTERM with stopOnSignals.
    void Run(bool stopOnSignals);
    // From any thread: closes every connection and ends Run.
    void Stop();
    // From any thread.
    RelayCounts Counts() const;

    struct Impl;

private:
    explicit RelayServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace kalo::relay
