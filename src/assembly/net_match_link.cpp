// The other machine of a match over the network's Link.

#include "assembly/net_match.h"
#include "net/link.h"

namespace kalo {

namespace {

// What a direct peer may send: a promise a frame, its keys, a digest a second and, once,
// the start; more is a flood.
net::LinkOptions PeerOptions(NetWaker& waker) {
    net::LinkOptions options;
    options.inbound = net::RateLimits{600, 1200, 64 * 1024, 512 * 1024};
    options.maxWaiting = 1 << 14;
    // Wake is called through a reference, so the waker must outlive the link made with these
    // options.
    options.onActivity = [&waker] { waker.Wake(); };
    return options;
}

// Puts a net::Link behind the PeerLink interface and owns it. The pointer is used unchecked in
// every method, so it must not be null; ListenForPeer tests it before wrapping.
class LinkChannel final : public PeerLink {
public:
    explicit LinkChannel(std::unique_ptr<net::Link> link) : link_(std::move(link)) {}

    bool Send(const net::Message& message) override { return link_->Send(message); }
    std::optional<net::Message> Take() override { return link_->Take(); }
    void Wait(std::chrono::microseconds atMost) override {
        link_->WaitUntil(std::chrono::steady_clock::now() + atMost);
    }
    bool Open() const override { return link_->State() != net::LinkState::Closed; }
    std::string Reason() const override { return link_->Reason(); }
    void Close() override { link_->Close(); }
    uint16_t Port() const override { return link_->Port(); }

    // Polls the link's state until it opens (nothing returned), closes (the link's own reason),
    // the caller stops it or the time runs out. The state is looked at first, so a link that is
    // already open succeeds even with no time left.
    std::optional<std::string> AwaitOpen(std::optional<std::chrono::milliseconds> atMost,
                                         const std::function<bool()>& stopped) override {
        const auto deadline = std::chrono::steady_clock::now() + atMost.value_or(std::chrono::hours(24 * 365));
        for (;;) {
            const net::LinkState state = link_->State();
            if (state == net::LinkState::Open) return std::nullopt;
            if (state == net::LinkState::Closed) return link_->Reason();
            if (stopped && stopped()) return "stopped";
            if (std::chrono::steady_clock::now() >= deadline) return "nobody came";
            // Sleeps in slices of 100 ms at most, because stopped is only asked between waits.
            // With 250 ms given, the slices end at about 100, 200 and 250 ms.
            link_->WaitUntil(std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(100)));
        }
    }

private:
    std::unique_ptr<net::Link> link_;
};

} // namespace

PeerListen ListenForPeer(const std::string& bindAddress, uint16_t port, NetWaker& waker) {
    net::Link::ListenResult listening = net::Link::Listen(bindAddress, port, PeerOptions(waker));
    if (!listening.link) return {nullptr, listening.error};
    return {std::make_unique<LinkChannel>(std::move(listening.link)), {}};
}

// Returns a channel that may still be connecting; the error text stays untouched, and a failed
// connection shows up in AwaitOpen.
std::unique_ptr<PeerLink> ConnectToPeer(const net::Endpoint& host, NetWaker& waker, std::string&) {
    return std::make_unique<LinkChannel>(net::Link::Connect(host, PeerOptions(waker)));
}

std::unique_ptr<PeerLink> ConnectToRelay(const net::Endpoint& relay, NetWaker& waker, std::string&) {
    // Unlike a direct peer, the relay gets the link's default limits; only the wake-up is set.
    net::LinkOptions options;
    options.onActivity = [&waker] { waker.Wake(); };
    return std::make_unique<LinkChannel>(net::Link::Connect(relay, options));
}

} // namespace kalo
