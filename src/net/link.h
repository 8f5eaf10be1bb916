// One connection to the other side of a match, the relay or another machine, for a
// program whose game thread must never wait on the network: a thread of the link's own runs
// the socket (a WebSocket over TCP, Nagle off), and the game thread sends and takes whole
// messages and waits for one with a deadline, sleeping meanwhile.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "net/address.h"
#include "net/limits.h"
#include "net/wire.h"

namespace kalo::net {

inline constexpr uint16_t kDefaultHostPort = 7087;

struct LinkOptions {
    // Silence after which the link pings the other side; after twice as long it gives it up.
    std::chrono::milliseconds pingAfter{10000};
    // The longest a connection's setting up may take (connecting and the upgrade), and its
    // closing handshake once open.
    std::chrono::milliseconds setUpTimeout{10000};
    std::chrono::milliseconds closeTimeout{2000};
    // What the other side may send. Generous: a spectator catching up takes a whole match
    // at once.
    RateLimits inbound{2000, 200000, 512 * 1024, 4 * 1024 * 1024};
    // Messages taken off the wire that the program has not taken yet; more is a fault.
    std::size_t maxWaiting = 1 << 16;
    // Bytes the program may have sent that are not on the wire yet; Send refuses more.
    std::size_t maxUnsent = 4 * 1024 * 1024;
    // Called on the link's thread when a message came or the state changed (to wake a
    // program's event loop, say). It may call the link's functions.
    std::function<void()> onActivity;
};

enum class LinkState { Connecting, Listening, Open, Closed };

class Link {
public:
    // Starts connecting at once and returns: the state says when the link is open.
    static std::unique_ptr<Link> Connect(const Endpoint& endpoint, LinkOptions options = {});

    struct ListenResult {
        std::unique_ptr<Link> link;
        std::string error; // why nothing listens, as one line
    };
    // Listens on the address (127.0.0.1 unless asked otherwise) and port (0 picks a free
    // one, Port() tells which) for one other side; the first that completes the upgrade
    // is the link's, and then nothing listens any more.
    static ListenResult Listen(std::string_view bindAddress, uint16_t port, LinkOptions options = {});

    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;
    // Closes the connection (saying goodbye if it can, for a second at most).
    ~Link();

    uint16_t Port() const;
    // The state now; WaitUntil wakes when it differs from the one this last gave.
    LinkState State() const;
    // Why the link closed, as one line.
    std::string Reason() const;

    // Queues one message to go out (several queued at once go in one write). False when
    // the link is closed, the payload too long or too much is queued.
    bool Send(Kind kind, std::span<const uint8_t> payload);
    bool Send(const Message& message) { return Send(message.kind, message.payload); }
    // The oldest message taken off the wire, in the order the other side sent them.
    std::optional<Message> Take();
    // Sleeps until a message is waiting, the state changed or the deadline passed; true
    // unless the deadline passed first.
    bool WaitUntil(std::chrono::steady_clock::time_point deadline);
    // Closes the link now; the other side hears of it.
    void Close();

    struct Impl;

private:
    explicit Link(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace kalo::net
