// The link over Boost.Beast's WebSocket on Boost.Asio: one io_context run by the link's
// thread; the program's thread reaches it only through the queues under the mutex and the
// io_context's post.
#include "net/link.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

namespace kalo::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Carries messages over one WebSocket connection, made by connecting out or by accepting one. The
// program's thread queues envelopes with Send and collects them with Take, while the link's thread
// runs every socket operation and timer as a chain of handlers: set-up leads to Opened, which
// starts the read loop and the first Flush. The mutex guards the two queues, the state and its
// reason; the other working fields belong to the link's thread. Closed is final, whichever side
// caused it. Destroying the link posts a last goodbye and waits for the thread to stop.
int64_t NowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A text from the other side, fit for one line of ours.
std::string Printable(std::string_view text) {
    std::string out;
    for (const char c : text.substr(0, 120)) out.push_back(c >= ' ' && c <= '~' ? c : '?');
    return out;
}

} // namespace

// The handlers hold a bare pointer to this object, so it must stay in place until the thread has
// been joined, which End does.
struct Link::Impl {
    explicit Impl(LinkOptions o, LinkState initial)
        : options(std::move(o)), guard(options.inbound), state(initial), seenState(initial) {}

    LinkOptions options;
    // Declared before the resolver, acceptor, timers and stream that are built on it, so it is
    // destroyed after them.
    asio::io_context io{1};
    // Keeps run() from returning while no operation is pending; the thread therefore ends through
    // io.stop().
    asio::executor_work_guard<asio::io_context::executor_type> work{asio::make_work_guard(io)};
    tcp::resolver resolver{io};
    tcp::acceptor acceptor{io};
    asio::steady_timer setUpTimer{io};
    asio::steady_timer goodbyeTimer{io};
    // Empty until there is a socket to wrap, and emptied again when an accepted connection fails
    // its upgrade.
    std::optional<websocket::stream<tcp::socket, false>> ws;

    // The link's thread only.
    Endpoint endpoint;
    beast::flat_buffer readBuffer;
    // The batch being written. It is a member because its bytes must stay in place until
    // async_write's handler runs.
    std::vector<uint8_t> writing;
    bool writingNow = false;
    bool open = false;
    bool closing = false;
    // Closing waits for these writes: the close that follows them.
    std::optional<websocket::close_code> closeAfterWrites;
    bool ending = false;
    bool saidGoodbye = false;
    std::vector<EnvelopeView> views;
    RateGuard guard;
    uint16_t port = 0;

    // Shared with the program's thread.
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::vector<uint8_t>> outgoing;
    // Bytes in outgoing; the batch already moved to writing no longer counts.
    std::size_t unsentBytes = 0;
    // True while a Flush posted by Send has yet to run, so that a burst of sends posts one.
    bool flushPosted = false;
    std::deque<Message> incoming;
    LinkState state;
    // The state the program was last shown by State or WaitUntil; a difference from state is what
    // wakes WaitUntil. Mutable because State is const.
    mutable LinkState seenState;
    std::string reason;

    std::thread thread;

    void Start() {
        thread = std::thread([this] { io.run(); });
    }

    // Runs on the link's thread and must be called with the mutex free: onActivity may call back
    // into the link, and the mutex cannot be locked twice by one thread.
    void Notify() {
        changed.notify_all();
        if (options.onActivity) options.onActivity();
    }

    void SetState(LinkState next, std::string why = {}) {
        {
            std::lock_guard lock(mutex);
            // The first reason stands: errors that follow from closing do not replace it.
            if (state == LinkState::Closed) return;
            state = next;
            if (next == LinkState::Closed) {
                reason = std::move(why);
                // What was not yet written is dropped, so a close that follows waits at most for
                // the write under way. Messages in incoming stay and can still be taken.
                outgoing.clear();
                unsentBytes = 0;
            }
        }
        Notify();
    }

    void Configure() {
        ws->next_layer().set_option(tcp::no_delay(true));
        websocket::stream_base::timeout timeout{};
        timeout.handshake_timeout = options.setUpTimeout;
        // Beast pings when half the idle timeout has passed in silence, hence the doubling: with
        // pingAfter at 10 s the ping goes out after 10 s and the connection is given up after 20
        // s.
        timeout.idle_timeout = options.pingAfter * 2;
        timeout.keep_alive_pings = true;
        ws->set_option(timeout);
        ws->read_message_max(kMaxWireMessageBytes);
        ws->auto_fragment(false);
        ws->binary(true);
    }

    void StartConnect() {
        // One timer covers finding the host, connecting and the upgrade together.
        setUpTimer.expires_after(options.setUpTimeout);
        setUpTimer.async_wait([this](error_code ec) {
            if (ec) return;
            if (!open && !ending) {
                resolver.cancel();
                // This aborts the step under way. Its handler runs later on this same thread,
                // finds the state Closed and leaves the reason set here alone.
                if (ws) ws->next_layer().close(ec);
                SetState(LinkState::Closed, "no answer from " + HostHeader(endpoint));
            }
        });
        resolver.async_resolve(endpoint.host, std::to_string(endpoint.port), [this](error_code ec, auto results) {
            if (ending || IsClosed()) return;
            if (ec) return SetState(LinkState::Closed, "cannot find " + endpoint.host + ": " + ec.message());
            ws.emplace(io);
            asio::async_connect(ws->next_layer(), results, [this](error_code ec2, const tcp::endpoint&) {
                if (ending || IsClosed()) return;
                if (ec2)
                    return SetState(LinkState::Closed,
                                    "cannot connect to " + HostHeader(endpoint) + ": " + ec2.message());
                Configure();
                ws->async_handshake(HostHeader(endpoint), endpoint.target, [this](error_code ec3) {
                    if (ending || IsClosed()) return;
                    if (ec3)
                        return SetState(LinkState::Closed,
                                        HostHeader(endpoint) + " took no WebSocket connection: " + ec3.message());
                    setUpTimer.cancel();
                    Opened();
                });
            });
        });
    }

    void StartAccept() {
        acceptor.async_accept([this](error_code ec, tcp::socket socket) {
            if (ending) return;
            if (ec) return SetState(LinkState::Closed, "cannot take a connection: " + ec.message());
            ws.emplace(std::move(socket));
            Configure();
            ws->async_accept([this](error_code ec2) {
                if (ending) return;
                if (ec2) {
                    // Not a WebSocket, or too slow to become one: listen on for the real one.
                    asio::post(io, [this] {
                        // Posted, so that the stream is not destroyed inside the completion of its
                        // own accept.
                        ws.reset();
                        StartAccept();
                    });
                    return;
                }
                error_code ignored;
                // A link carries one connection: with the first good one the listening ends.
                acceptor.close(ignored);
                Opened();
            });
        });
    }

    // Asks under the mutex because Close can set the state from the program's thread at any
    // moment.
    bool IsClosed() {
        std::lock_guard lock(mutex);
        return state == LinkState::Closed;
    }

    void Opened() {
        open = true;
        // Open, the upgrade's timeout bounds the closing handshake.
        websocket::stream_base::timeout timeout{};
        timeout.handshake_timeout = options.closeTimeout;
        timeout.idle_timeout = options.pingAfter * 2;
        timeout.keep_alive_pings = true;
        ws->set_option(timeout);
        SetState(LinkState::Open);
        StartRead();
        // Send also takes messages before the link is open, and Flush leaves them queued until
        // then; this call starts them off.
        Flush();
    }

    // One read at a time: the handler starts the next after it has dealt with its message, and a
    // faulty message ends the chain.
    void StartRead() {
        ws->async_read(readBuffer, [this](error_code ec, std::size_t bytes) {
            if (ec) return Lost(ec);
            if (closing) return;
            if (!ws->got_binary()) return Fault("the other side sent a text message");
            const auto* data = static_cast<const uint8_t*>(readBuffer.data().data());
            if (const std::optional<WireError> error = ReadEnvelopes({data, readBuffer.size()}, views))
                return Fault("the other side sent " + std::string(WireErrorText(*error)));
            if (!guard.Admit(views.size(), bytes, NowMicros()))
                return Fault("the other side sent more messages than it may");
            {
                std::lock_guard lock(mutex);
                // A wire message is taken whole or not at all: with maxWaiting 100 and 98 waiting,
                // one of three envelopes is refused.
                if (incoming.size() + views.size() > options.maxWaiting) {
                    // Unlocked below through Fault.
                } else {
                    for (const EnvelopeView& view : views)
                        incoming.push_back(Message{view.kind, {view.payload.begin(), view.payload.end()}});
                    // Emptied views mark the message as queued. The test for it stands outside the
                    // block because Fault locks the mutex again.
                    views.clear();
                }
            }
            if (!views.empty()) return Fault("more messages came than the program took");
            // The payloads have been copied into incoming, so the buffer can be emptied for the
            // next message.
            readBuffer.consume(readBuffer.size());
            Notify();
            StartRead();
        });
    }

    bool HasOutgoing() {
        std::lock_guard lock(mutex);
        return !outgoing.empty();
    }

    // Writes one batch and is called again by its handler until the queue is empty, since a
    // WebSocket stream allows one write at a time.
    void Flush() {
        {
            std::lock_guard lock(mutex);
            // Cleared under the lock that also covers the look at the queue, so a Send coming
            // after it posts a new Flush and no message is left lying.
            flushPosted = false;
            if (!writingNow && open && !closing && outgoing.empty() && closeAfterWrites) {
                const websocket::close_code code = *closeAfterWrites;
                closeAfterWrites.reset();
                goodbyeTimer.cancel();
                // Posted because CloseGracefully locks the mutex, which is still held here.
                asio::post(io, [this, code] { CloseGracefully(code); });
                return;
            }
            if (writingNow || !open || closing || outgoing.empty()) return;
            writing = std::move(outgoing.front());
            outgoing.pop_front();
            unsentBytes -= writing.size();
        }
        writingNow = true;
        ws->async_write(asio::buffer(writing), [this](error_code ec, std::size_t) {
            writingNow = false;
            if (ec) return Lost(ec);
            Flush();
        });
    }

    // The connection ended: the other side closed it, went silent or the socket broke.
    void Lost(error_code ec) {
        // While ending, the link closes the socket itself, so an aborted operation is expected and
        // no loss to report.
        if (ending && ec == asio::error::operation_aborted) return;
        std::string why;
        if (ec == websocket::error::closed) {
            why = "the other side closed the connection";
            const std::string said = Printable(ws->reason().reason.c_str());
            if (!said.empty()) why += ": " + said;
        } else if (ec == beast::error::timeout) {
            why = "the other side stopped answering";
        } else if (ec == websocket::error::message_too_big) {
            why = "the other side sent a message too long";
        } else {
            why = "the connection broke: " + ec.message();
        }
        // A later CloseGracefully then skips the closing handshake, which a broken connection
        // could not answer.
        open = false;
        SetState(LinkState::Closed, why);
        error_code ignored;
        ws->next_layer().close(ignored);
    }

    // The other side broke the protocol: say so and close.
    void Fault(const std::string& why) {
        // Closed first, which empties the outgoing queue, so the goodbye is not held up by
        // messages still waiting.
        SetState(LinkState::Closed, why);
        CloseGracefully(websocket::close_code::policy_error);
    }

    // Ends in Finish by one of three ways: at once without a stream, by closing the socket when
    // the link is not open, or through a closing handshake. With writes still to do it notes the
    // code and returns, and Flush calls it again.
    void CloseGracefully(websocket::close_code code) {
        if (!ws) return Finish();
        if (closing) return; // the goodbye under way ends in Finish
        // What the program sent before it closed goes out first (the last write ends in
        // Flush, which closes then), for the closing handshake's time at most.
        if (open && (writingNow || HasOutgoing())) {
            // The first code stands: a destructor that follows Close neither changes it nor
            // restarts the timer.
            if (!closeAfterWrites) {
                closeAfterWrites = code;
                goodbyeTimer.expires_after(options.closeTimeout);
                goodbyeTimer.async_wait([this](error_code ec) {
                    // Flush cancels this timer once the writes are out. The test of closing covers
                    // a timer that had already run out when it was cancelled.
                    if (ec || closing) return;
                    closing = true;
                    error_code ignored;
                    ws->next_layer().close(ignored);
                    Finish();
                });
            }
            return;
        }
        closing = true;
        if (!open) {
            error_code ignored;
            ws->next_layer().close(ignored);
            return Finish();
        }
        // Bounds the wait for the other side's answer. If it runs out, closing the socket also
        // ends async_close, and Finish runs a second time with nothing further to change.
        goodbyeTimer.expires_after(options.closeTimeout);
        goodbyeTimer.async_wait([this](error_code ec) {
            if (ec) return;
            error_code ignored;
            ws->next_layer().close(ignored);
            Finish();
        });
        ws->async_close(code, [this](error_code) {
            goodbyeTimer.cancel();
            error_code ignored;
            ws->next_layer().close(ignored);
            Finish();
        });
    }

    // Once the link is being destroyed and its goodbye is said, the thread stops: the
    // WebSocket's own timers would otherwise keep it for their whole time.
    void Finish() {
        // Remembered for End, which may come long after the goodbye and then has to stop the
        // thread itself.
        saidGoodbye = true;
        if (ending) io.stop();
    }

    // From the destructor: close what is open, say goodbye, and stop the thread.
    void End() {
        asio::post(io, [this] {
            // Set before anything is cancelled, so that the aborted handlers see it and return.
            ending = true;
            error_code ignored;
            resolver.cancel();
            setUpTimer.cancel();
            acceptor.close(ignored);
            // A goodbye under way ends in Finish; one said already has nothing left to wait for.
            if (closing) return saidGoodbye ? io.stop() : void();
            CloseGracefully(websocket::close_code::going_away);
        });
        // Returns once io.stop() has let run() end; no handler touches the object after that. The
        // link must not be destroyed from inside onActivity, which runs on the very thread joined
        // here.
        thread.join();
    }
};

Link::Link(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Link::~Link() { impl_->End(); }

// Returns at once in the state Connecting; a failure shows later as Closed, with its cause in
// Reason.
std::unique_ptr<Link> Link::Connect(const Endpoint& endpoint, LinkOptions options) {
    auto impl = std::make_unique<Impl>(std::move(options), LinkState::Connecting);
    impl->endpoint = endpoint;
    // Taken before impl is moved from; the object itself stays where it is.
    Impl& started = *impl;
    std::unique_ptr<Link> link(new Link(std::move(impl)));
    asio::post(started.io, [&started] { started.StartConnect(); });
    started.Start();
    return link;
}

// Opens and binds on the caller's thread before the link's thread exists, so a bad address or a
// port in use comes back at once as a null link and a line of text.
Link::ListenResult Link::Listen(std::string_view bindAddress, uint16_t port, LinkOptions options) {
    auto impl = std::make_unique<Impl>(std::move(options), LinkState::Listening);
    error_code ec;
    const asio::ip::address address = asio::ip::make_address(std::string(bindAddress), ec);
    if (ec) return {nullptr, "'" + std::string(bindAddress) + "' is not an address to listen on"};
    const tcp::endpoint where(address, port);
    const std::string named = where.address().to_string() + ":" + std::to_string(port);
    impl->acceptor.open(where.protocol(), ec);
    // Lets the port be bound again while connections of an earlier run are still dying away.
    if (!ec) impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) impl->acceptor.bind(where, ec);
    if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return {nullptr, "cannot listen on " + named + ": " + ec.message()};
    // Read back from the socket because port 0 asks the system to choose one.
    impl->port = impl->acceptor.local_endpoint(ec).port();
    Impl& started = *impl;
    std::unique_ptr<Link> link(new Link(std::move(impl)));
    asio::post(started.io, [&started] { started.StartAccept(); });
    started.Start();
    return {std::move(link), {}};
}

// Needs no lock: the port is set before the thread starts and not changed afterwards. It is 0 for
// a link made by Connect.
uint16_t Link::Port() const { return impl_->port; }

LinkState Link::State() const {
    std::lock_guard lock(impl_->mutex);
    impl_->seenState = impl_->state;
    return impl_->state;
}

std::string Link::Reason() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->reason;
}

// True means queued, not delivered. On false nothing was queued: the payload is too long, the link
// is closed or the unsent bytes would pass maxUnsent.
bool Link::Send(Kind kind, std::span<const uint8_t> payload) {
    if (payload.size() > kMaxPayloadBytes) return false;
    Impl& impl = *impl_;
    std::lock_guard lock(impl.mutex);
    const std::size_t size = kEnvelopeHeaderBytes + payload.size();
    if (impl.state == LinkState::Closed || impl.unsentBytes + size > impl.options.maxUnsent) return false;
    // Small envelopes share a wire message until the next would pass its limit. The batch being
    // written has left the queue, so nothing is added to it.
    if (impl.outgoing.empty() || impl.outgoing.back().size() + size > kMaxWireMessageBytes)
        impl.outgoing.emplace_back();
    AppendEnvelope(impl.outgoing.back(), kind, payload);
    impl.unsentBytes += size;
    if (!impl.flushPosted) {
        impl.flushPosted = true;
        asio::post(impl.io, [&impl] { impl.Flush(); });
    }
    return true;
}

// Works on a closed link too, so messages that arrived before the end can still be collected.
std::optional<Message> Link::Take() {
    std::lock_guard lock(impl_->mutex);
    if (impl_->incoming.empty()) return std::nullopt;
    Message message = std::move(impl_->incoming.front());
    impl_->incoming.pop_front();
    return message;
}

// True when a message waits or the state differs from the one last seen, false at the deadline. A
// change of state wakes it once; a message left untaken makes the next call return at once.
bool Link::WaitUntil(std::chrono::steady_clock::time_point deadline) {
    Impl& impl = *impl_;
    std::unique_lock lock(impl.mutex);
    const bool woken = impl.changed.wait_until(
        lock, deadline, [&impl] { return !impl.incoming.empty() || impl.state != impl.seenState; });
    impl.seenState = impl.state;
    return woken;
}

void Link::Close() {
    Impl& impl = *impl_;
    {
        std::lock_guard lock(impl.mutex);
        if (impl.state != LinkState::Closed) {
            // Set here and not through SetState, which would drop the queue: what was sent before
            // Close still goes out, while Send refuses from now on.
            impl.state = LinkState::Closed;
            impl.reason = "closed by this side";
        }
    }
    asio::post(impl.io, [&impl] { impl.CloseGracefully(websocket::close_code::normal); });
}

} // namespace kalo::net
