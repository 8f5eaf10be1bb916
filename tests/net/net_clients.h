// Clients for the network's tests, all on 127.0.0.1: a client of the relay over the link
// (what a program does), and a raw one that writes whatever bytes and frames a test asks
// for and reads what comes back (what a hostile client does). Every wait has a deadline,
// which only a fault runs into.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/link.h"
#include "net/room_protocol.h"
#include "net/wire.h"

namespace kalo::net::test {

using Clock = std::chrono::steady_clock;
inline constexpr std::chrono::seconds kPatience{20};

inline Endpoint Local(uint16_t port) { return Endpoint{"127.0.0.1", port, "/"}; }

// Waits on the link until done() holds, taking each message into took; false at the
// deadline or when the link closed before.
inline bool WaitOn(Link& link, std::vector<Message>& took, const std::function<bool()>& done,
                   Clock::time_point deadline = Clock::now() + kPatience) {
    for (;;) {
        while (std::optional<Message> m = link.Take()) took.push_back(std::move(*m));
        if (done()) return true;
        if (link.State() == LinkState::Closed) {
            while (std::optional<Message> m = link.Take()) took.push_back(std::move(*m));
            return done();
        }
        if (!link.WaitUntil(deadline) && Clock::now() >= deadline) return done();
    }
}

// A payload that says who sent it and its number, padded to a size.
inline std::vector<uint8_t> Numbered(uint8_t sender, uint32_t number, std::size_t size = 5) {
    std::vector<uint8_t> payload;
    ByteWriter w(payload);
    w.U8(sender);
    w.U32(number);
    payload.resize(std::max(size, payload.size()), static_cast<uint8_t>(number));
    return payload;
}

inline uint8_t SenderOf(const Message& m) { return m.payload.empty() ? 0 : m.payload[0]; }
inline uint32_t NumberOf(const Message& m) { return ByteReader(std::span(m.payload).subspan(1)).U32(); }

// A client of the relay: the link and the lobby, the lobby's events and the match's
// messages as they came.
class RelayClient {
public:
    using Type = RelayLobby::Event::Type;

    RelayClient(uint16_t port, RelayLobby::Want want, std::string_view code = {}, LinkOptions options = {})
        : lobby_(want, code), link_(Link::Connect(Local(port), std::move(options))) {
        for (const Message& m : lobby_.Opening()) link_->Send(m);
    }
    static std::unique_ptr<RelayClient> Host(uint16_t port) {
        return std::make_unique<RelayClient>(port, RelayLobby::Want::Host);
    }
    static std::unique_ptr<RelayClient> Join(uint16_t port, std::string_view code) {
        return std::make_unique<RelayClient>(port, RelayLobby::Want::Join, code);
    }
    static std::unique_ptr<RelayClient> Watch(uint16_t port, std::string_view code) {
        return std::make_unique<RelayClient>(port, RelayLobby::Want::Watch, code);
    }

    // Takes what came; true when an event of that type is among the events so far.
    bool Await(Type type) {
        return Until([this, type] { return Count(type) > 0; });
    }
    // Until the match's messages number at least count.
    bool AwaitMatch(std::size_t count) {
        return Until([this, count] { return match.size() >= count; });
    }
    bool AwaitClosed() {
        return Until([this] { return link_->State() == LinkState::Closed; });
    }
    bool Until(const std::function<bool()>& done) {
        std::vector<Message> took;
        const bool ok = WaitOn(*link_, took, [&] {
            Digest(took);
            return done();
        });
        Digest(took);
        return ok;
    }
    int Count(Type type) const {
        int n = 0;
        for (const auto& e : events)
            if (e.type == type) ++n;
        return n;
    }
    const RelayLobby::Event* Last(Type type) const {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->type == type) return &*it;
        return nullptr;
    }
    std::vector<Refusal> Refusals() const {
        std::vector<Refusal> out;
        for (const auto& e : events)
            if (e.type == Type::Refused) out.push_back(e.reason);
        return out;
    }

    bool Send(Kind kind, std::span<const uint8_t> payload) { return link_->Send(kind, payload); }
    Link& link() { return *link_; }
    const std::string& Code() const { return lobby_.Code(); }
    void Close() { link_.reset(); }

    std::vector<RelayLobby::Event> events; // every event but the match's messages
    std::vector<Message> match; // the match's messages, in order
    std::vector<Message> all; // everything, in order

private:
    void Digest(std::vector<Message>& took) {
        for (Message& m : took) {
            const RelayLobby::Event e = lobby_.Take(m);
            all.push_back(m);
            if (e.type == Type::Match)
                match.push_back(std::move(m));
            else
                events.push_back(e);
        }
        took.clear();
    }

    RelayLobby lobby_;
    std::unique_ptr<Link> link_;
};

// A TCP port that takes connections into its backlog and never answers: a link connecting
// to it stays connecting (its WebSocket handshake never ends) for as long as the test needs.
class SilentListener {
public:
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = 0;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 && ::listen(fd_, 4) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port_ = ntohs(address.sin_port);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    ~SilentListener() {
        if (fd_ >= 0) ::close(fd_);
    }
    uint16_t Port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// A server frame as the raw client reads it.
struct Frame {
    uint8_t opcode = 0;
    bool fin = true;
    std::vector<uint8_t> payload;
};

// A client over a plain socket that writes what it is told, WebSocket or not.
class RawClient {
public:
    // receiveBuffer: the socket's SO_RCVBUF (0 leaves the system's), set before connecting
    // so that a reader that never reads holds little.
    explicit RawClient(uint16_t port, int receiveBuffer = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;
    ~RawClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Connected() const { return connected_; }

    bool Write(std::span<const uint8_t> bytes) {
        std::size_t at = 0;
        while (at < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0) return false;
            at += static_cast<std::size_t>(n);
        }
        return true;
    }
    bool Write(std::string_view text) { return Write({reinterpret_cast<const uint8_t*>(text.data()), text.size()}); }

    static std::string UpgradeRequest(uint16_t port) {
        return "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
               "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
               "Sec-WebSocket-Version: 13\r\n\r\n";
    }
    // The WebSocket upgrade; true when the relay switched protocols.
    bool Upgrade(uint16_t port) {
        if (!Write(UpgradeRequest(port))) return false;
        std::string head;
        while (head.find("\r\n\r\n") == std::string::npos) {
            uint8_t byte = 0;
            if (!ReadSome({&byte, 1}, Clock::now() + kPatience)) return false;
            head.push_back(static_cast<char>(byte));
        }
        return head.starts_with("HTTP/1.1 101");
    }

    // A frame as a client writes it: first is the FIN, RSV and opcode byte; masked unless
    // told otherwise; declared stands in for the payload's length in the header.
    static std::vector<uint8_t> MakeFrame(uint8_t first, std::span<const uint8_t> payload, bool masked = true,
                                          std::optional<uint64_t> declared = std::nullopt) {
        std::vector<uint8_t> frame{first};
        const uint64_t length = declared.value_or(payload.size());
        const uint8_t mask = masked ? 0x80 : 0;
        if (length < 126) {
            frame.push_back(static_cast<uint8_t>(mask | length));
        } else if (length <= 0xffff) {
            frame.push_back(mask | 126);
            frame.push_back(static_cast<uint8_t>(length >> 8));
            frame.push_back(static_cast<uint8_t>(length));
        } else {
            frame.push_back(mask | 127);
            for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<uint8_t>(length >> shift));
        }
        const uint8_t key[4] = {0x12, 0x34, 0x56, 0x78};
        if (masked) frame.insert(frame.end(), std::begin(key), std::end(key));
        for (std::size_t i = 0; i < payload.size(); ++i)
            frame.push_back(masked ? static_cast<uint8_t>(payload[i] ^ key[i % 4]) : payload[i]);
        return frame;
    }
    bool SendFrame(uint8_t first, std::span<const uint8_t> payload, bool masked = true) {
        return Write(MakeFrame(first, payload, masked));
    }
    bool SendBinary(std::span<const uint8_t> wire) { return SendFrame(0x82, wire); }
    bool SendControls(const std::vector<Control>& controls) {
        std::vector<uint8_t> wire;
        for (const Control& c : controls) AppendControl(wire, c);
        return SendBinary(wire);
    }

    // What came until the relay ended the connection (or the deadline): the envelopes of
    // its binary messages, its close frame's code, the pings it sent. Answers a close
    // with a close, as a client does, and pings with pongs when told to.
    struct Seen {
        std::vector<Message> messages;
        std::optional<uint16_t> closeCode;
        int pings = 0;
        bool ended = false; // the relay closed the socket
        std::vector<Refusal> Refusals() const {
            std::vector<Refusal> out;
            for (const Message& m : messages)
                if (m.kind == Kind::Refused)
                    if (const std::optional<Control> c = ReadControl(m.kind, m.payload))
                        out.push_back(std::get<Refused>(*c).reason);
            return out;
        }
    };
    Seen ReadUntilEnd(bool answerPings, Clock::time_point deadline = Clock::now() + kPatience) {
        Seen seen;
        while (std::optional<Frame> frame = ReadFrame(deadline)) {
            if (frame->opcode == 0x2) {
                std::vector<EnvelopeView> views;
                if (!ReadEnvelopes(frame->payload, views))
                    for (const EnvelopeView& v : views)
                        seen.messages.push_back(Message{v.kind, {v.payload.begin(), v.payload.end()}});
            } else if (frame->opcode == 0x8) {
                if (frame->payload.size() >= 2)
                    seen.closeCode = static_cast<uint16_t>(frame->payload[0] << 8 | frame->payload[1]);
                SendFrame(0x88, std::span(frame->payload).first(std::min<std::size_t>(2, frame->payload.size())));
            } else if (frame->opcode == 0x9) {
                ++seen.pings;
                if (answerPings) SendFrame(0x8a, frame->payload);
            }
        }
        seen.ended = ended_;
        return seen;
    }

    // The next whole frame; nothing when the connection ended or the deadline passed.
    std::optional<Frame> ReadFrame(Clock::time_point deadline) {
        uint8_t head[2];
        if (!ReadSome(head, deadline)) return std::nullopt;
        Frame frame;
        frame.fin = (head[0] & 0x80) != 0;
        frame.opcode = head[0] & 0x0f;
        uint64_t length = head[1] & 0x7f;
        if (length >= 126) {
            uint8_t ext[8];
            const std::size_t n = length == 126 ? 2 : 8;
            if (!ReadSome({ext, n}, deadline)) return std::nullopt;
            length = 0;
            for (std::size_t i = 0; i < n; ++i) length = length << 8 | ext[i];
        }
        if (length > (1 << 24)) return std::nullopt;
        frame.payload.resize(length);
        if (length > 0 && !ReadSome(frame.payload, deadline)) return std::nullopt;
        return frame;
    }

    // Whether the relay has ended the connection by the deadline, reading nothing of what
    // may still come (what a half-open connection does).
    bool EndedWithoutReading(Clock::time_point deadline) {
        for (;;) {
            pollfd p{fd_, POLLRDHUP, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            const int polled = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(left, 0)));
            if (polled > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) return true;
            if (left <= 0) return false;
        }
    }

private:
    bool ReadSome(std::span<uint8_t> into, Clock::time_point deadline) {
        std::size_t at = 0;
        while (at < into.size()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            const ssize_t n = ::recv(fd_, into.data() + at, into.size() - at, 0);
            if (n <= 0) {
                ended_ = true;
                return false;
            }
            at += static_cast<std::size_t>(n);
        }
        return true;
    }

    int fd_ = -1;
    bool connected_ = false;
    bool ended_ = false;
};

} // namespace kalo::net::test
