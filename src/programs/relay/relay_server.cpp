// The relay over Boost.Beast's WebSocket on one Boost.Asio event loop. Each connection has
// one read always under way (which also answers pings and takes pongs) and at most one
// write; whatever comes for it while a write is under way goes out in the next one, so a
// busy relay writes each socket once per turn of the loop. Buffers are kept and reused: a
// message passed on costs no allocation.
#include "programs/relay/relay_server.h"

#include <algorithm>
#include <unordered_map>
#include <variant>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "net/wire.h"

namespace kalo::relay {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using net::Control;
using net::EnvelopeView;
using net::Kind;
using net::KindClass;
using net::Refusal;
using net::Role;

namespace {

// Runs the relay's connections and rooms on one event loop, so handlers take no locks. An accepted
// socket becomes a Session; OnMessage checks what it sends, and Handle picks the action by the
// session's phase. Outgoing bytes are queued in the session and StartWrite sends them, one write
// at a time, calling itself again until the queues are empty and then closing if asked to. Drop is
// the one place where a session leaves the map. Sweep watches for silence and idling, and Shut
// ends the loop.
int64_t NowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t Micros(std::chrono::milliseconds ms) { return static_cast<int64_t>(ms.count()) * 1000; }

// A connection moves forward through these: the WebSocket upgrade, the hello, the choice of a
// room, then play. There is no way back from Member to Lobby, and Closing can follow from the
// others; in it, incoming messages are discarded.
enum class Phase { SettingUp, Hello, Lobby, Member, Closing };

// Moves whole envelopes from the front of from into to (emptied first), at most one wire
// message's worth.
void TakeChunk(std::vector<uint8_t>& from, std::vector<uint8_t>& to) {
    to.clear();
    // When the whole queue fits, the buffers trade places without copying, and from receives the
    // emptied one with its capacity.
    if (from.size() <= net::kMaxWireMessageBytes) {
        to.swap(from);
        return;
    }
    std::size_t end = 0;
    while (end < from.size()) {
        const std::size_t length = net::EnvelopeLengthAt(std::span(from).subspan(end));
        // A cut inside an envelope would make both wire messages unreadable, so the chunk ends
        // before the first one that does not fit. Progress relies on a single envelope fitting in
        // a wire message.
        if (end + length > net::kMaxWireMessageBytes) break;
        end += length;
    }
    to.assign(from.begin(), from.begin() + static_cast<std::ptrdiff_t>(end));
    from.erase(from.begin(), from.begin() + static_cast<std::ptrdiff_t>(end));
}

} // namespace

struct Session;

// The state of the loop. Apart from the atomic counters it belongs to the thread in Run; work from
// elsewhere has to be posted to io, as Stop does.
struct RelayServer::Impl {
    Impl(const RelayConfig& c, std::function<uint8_t()> randomByte)
        : config(c), table(c.rooms, c.prefix, std::move(randomByte)) {}

    RelayConfig config;
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    asio::steady_timer sweepTimer{io};
    asio::steady_timer acceptPause{io};
    std::optional<asio::signal_set> signals;
    RoomTable table;
    // Owns the live sessions. Rooms refer to members by id and look them up here, so an id whose
    // session has gone finds nothing instead of a dangling pointer.
    std::unordered_map<MemberId, std::shared_ptr<Session>> sessions;
    MemberId nextId = 1;
    uint16_t port = 0;
    bool stopping = false;
    std::vector<EnvelopeView> views; // reused by every read

    // Atomic because Counts reads them directly, without going through the loop.
    std::atomic<std::size_t> connectionCount{0};
    std::atomic<std::size_t> roomCount{0};
    std::atomic<uint64_t> passedOn{0};
    std::atomic<uint64_t> droppedSlow{0};

    void Accept();
    void Sweep();
    void Shut();

    void OnMessage(Session& s, std::size_t bytes);
    void Handle(Session& s, const EnvelopeView& envelope);
    void Lobby(Session& s, const Control& control);
    void Forward(Session& s, const EnvelopeView& envelope);
    void Deliver(MemberId to, std::span<const uint8_t> bytes);
    void Send(Session& s, const Control& control);
    void Refuse(Session& s, Refusal reason);
    void Miss(Session& s);
    void CatchUp(Session& s, const Control& joined);
    void TellPlayers(Room& room, const Control& control, MemberId except);
    void TellWatchers(Room& room, const Control& control);
    void LeaveRoom(Session& s);
    // Closes at once; abortive throws away what the socket still holds and resets it.
    void Drop(Session& s, bool abortive = false);
    void StartWrite(Session& s);
    void StartClose(Session& s);
    void CountRooms() { roomCount = table.Size(); }
};

// One connection. The map holds it while it is live, and pending handlers hold it through shared
// pointers, so it can outlast Drop; handlers therefore test dropped before they act.
struct Session : std::enable_shared_from_this<Session> {
    Session(RelayServer::Impl& s, MemberId i, tcp::socket socket)
        : server(s), id(i), ws(std::move(socket)), guard(s.config.limits), since(NowMicros()), lastHeard(since) {}

    RelayServer::Impl& server;
    MemberId id;
    websocket::stream<tcp::socket, false> ws;
    beast::flat_buffer in;
    Phase phase = Phase::SettingUp;
    Role role = Role::Spectator;
    // Null outside a room. LeaveRoom clears it, which is what makes leaving twice harmless.
    Room* room = nullptr; // the room table's, while a member
    net::RateGuard guard;
    int misses = 0;
    int64_t since;
    int64_t lastHeard;
    bool pinging = false;
    // Limits pinging to one ping per silence; hearing from the client clears it.
    bool pingedSinceHeard = false;
    bool dropped = false;
    bool controlFlood = false;

    // What goes out, in this order: head (what came before a late comer's catching up),
    // the room's history up to the moment it came, then pending.
    std::vector<uint8_t> head;
    // The room's record so far, shared rather than copied per late comer. historyEnd is fixed on
    // joining because later records also arrive through pending: reading past it would send them
    // twice.
    std::shared_ptr<const std::vector<uint8_t>> history;
    std::size_t historyAt = 0;
    std::size_t historyEnd = 0;
    std::vector<uint8_t> pending;
    // The bytes of the write under way. Asio reads them in place until the handler runs, so new
    // output goes to pending and this stays untouched while writingNow is set.
    std::vector<uint8_t> writing;
    bool writingNow = false;
    bool closeWhenSent = false;
    bool closeStarted = false;
    websocket::close_code closeCode = websocket::close_code::normal;

    std::size_t BufferLimit() const {
        return role == Role::Spectator ? server.config.spectatorBuffer : server.config.playerBuffer;
    }

    void Read() {
        // The handler's shared pointer keeps the stream and its buffer alive until the read ends.
        // A WebSocket stream allows one read at a time, so the next starts from OnMessage once
        // this one is dealt with.
        ws.async_read(in, [self = shared_from_this()](error_code ec, std::size_t bytes) {
            if (self->dropped) return;
            if (ec) return self->server.Drop(*self);
            self->server.OnMessage(*self, bytes);
        });
    }
};

// --- connections -----------------------------------------------------------------------

void RelayServer::Impl::Accept() {
    acceptor.async_accept([this](error_code ec, tcp::socket socket) {
        if (stopping) return;
        if (ec) {
            // Out of descriptors, say: take a breath rather than spin on the error.
            acceptPause.expires_after(std::chrono::milliseconds(100));
            acceptPause.async_wait([this](error_code e) {
                if (!e && !stopping) Accept();
            });
            return;
        }
        error_code ignored;
        // Sends small messages at once instead of holding them back to be merged with later ones.
        socket.set_option(tcp::no_delay(true), ignored);
        if (config.socketSendBuffer > 0)
            socket.set_option(asio::socket_base::send_buffer_size(config.socketSendBuffer), ignored);
        auto session = std::make_shared<Session>(*this, nextId++, std::move(socket));
        sessions.emplace(session->id, session);
        connectionCount = sessions.size();

        websocket::stream_base::timeout timeout{};
        timeout.handshake_timeout = config.setUpTimeout;
        timeout.idle_timeout = websocket::stream_base::none(); // the sweep pings and gives up
        timeout.keep_alive_pings = false;
        session->ws.set_option(timeout);
        // A longer message fails the read, and the read's handler then drops the session.
        session->ws.read_message_max(net::kMaxWireMessageBytes);
        session->ws.auto_fragment(false);
        session->ws.binary(true);
        session->ws.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& response) { response.set(beast::http::field::server, "kalo-relay"); }));
        // A plain pointer, since the callback is stored in the session's own stream: a shared one
        // would make the session own itself and it would not be freed.
        Session* raw = session.get();
        session->ws.control_callback([raw](websocket::frame_type, beast::string_view payload) {
            raw->lastHeard = NowMicros();
            raw->pingedSinceHeard = false;
            // Pings and pongs count as messages: a flood of them is a flood.
            if (!raw->guard.Admit(1, payload.size(), raw->lastHeard) && !raw->controlFlood) {
                raw->controlFlood = true;
                // The callback runs in the middle of a read, so the refusal waits for its own turn
                // of the loop. controlFlood keeps a burst from posting it again and again.
                asio::post(raw->server.io, [self = raw->shared_from_this()] {
                    if (!self->dropped) self->server.Refuse(*self, Refusal::Flood);
                });
            }
        });
        session->ws.async_accept([session](error_code e) {
            if (session->dropped) return;
            if (e) return session->server.Drop(*session);
            session->phase = Phase::Hello;
            session->since = session->lastHeard = NowMicros();
            // The map already counts this session: with a limit of 100, a connection that finds
            // 101 there is refused. Checking after the upgrade lets the client receive the reason
            // as a message.
            if (session->server.sessions.size() > session->server.config.maxConnections)
                return session->server.Refuse(*session, Refusal::Busy);
            session->Read();
        });
        Accept();
    });
}

// Ends a session at once, without a closing handshake. The caller has to hold a shared pointer,
// because erasing the map's entry may release the last other one.
void RelayServer::Impl::Drop(Session& s, bool abortive) {
    if (s.dropped) return;
    // Set before LeaveRoom, which sends to other members, so that from here on writes to this
    // session are turned away.
    s.dropped = true;
    LeaveRoom(s);
    s.phase = Phase::Closing;
    error_code ignored;
    // A slow or silent client's unsent bytes would keep its socket (and the kernel's
    // memory) until it read them: a reset frees both now.
    if (abortive) s.ws.next_layer().set_option(asio::socket_base::linger(true, 0), ignored);
    s.ws.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
    s.ws.next_layer().close(ignored);
    // The session lives on in the handlers still under way, which see it dropped.
    sessions.erase(s.id);
    connectionCount = sessions.size();
}

void RelayServer::Impl::Sweep() {
    // Checks four times within the shorter of the two waits, between 20 ms and one second apart:
    // with 2000 and 10000 ms the period is 500 ms.
    const auto period = std::clamp(std::min(config.pingAfter, config.lobbyTimeout) / 4, std::chrono::milliseconds(20),
                                   std::chrono::milliseconds(1000));
    sweepTimer.expires_after(period);
    sweepTimer.async_wait([this](error_code ec) {
        if (ec || stopping) return;
        const int64_t now = NowMicros();
        // Drop and Refuse can erase from the map or change other sessions, which would upset the
        // loop over it, so the candidates are gathered first.
        std::vector<std::shared_ptr<Session>> silent, idle;
        for (auto& [id, s] : sessions) {
            if (s->phase == Phase::SettingUp) continue; // the upgrade's own timeout holds
            const int64_t quiet = now - s->lastHeard;
            // With pingAfter at 10 seconds, a client is pinged after 10 quiet seconds and dropped
            // after 20 if nothing, not even a pong, has come.
            if (quiet > 2 * Micros(config.pingAfter)) {
                silent.push_back(s);
            } else if (quiet > Micros(config.pingAfter) && !s->pingedSinceHeard && !s->pinging && !s->closeStarted) {
                s->pingedSinceHeard = true;
                s->pinging = true;
                s->ws.async_ping({}, [self = s](error_code) {
                    self->pinging = false;
                    // StartClose holds off while a ping is under way, so a waiting close is taken
                    // up again from here.
                    if (!self->dropped && self->closeWhenSent) self->server.StartWrite(*self);
                });
            }
            // Measured from the end of the upgrade, not from the last message, so chatter does not
            // let a client linger outside a room.
            if ((s->phase == Phase::Hello || s->phase == Phase::Lobby) && now - s->since > Micros(config.lobbyTimeout))
                idle.push_back(s);
        }
        for (auto& s : silent) Drop(*s, true);
        // A session can be on both lists, and the loop above may have dropped it already.
        for (auto& s : idle)
            if (!s->dropped) Refuse(*s, Refusal::Idle);
        Sweep();
    });
}

// Runs on the loop's own thread. stopping is set first so that handlers of the cancelled
// operations do not start new ones.
void RelayServer::Impl::Shut() {
    stopping = true;
    error_code ignored;
    acceptor.close(ignored);
    sweepTimer.cancel();
    acceptPause.cancel();
    if (signals) signals->cancel(ignored);
    std::vector<std::shared_ptr<Session>> all;
    // A copy, because Drop erases from the map.
    for (auto& [id, s] : sessions) all.push_back(s);
    for (auto& s : all) Drop(*s);
    // The WebSocket's own timers of connections still upgrading would keep the loop.
    io.stop();
}

// --- messages in -----------------------------------------------------------------------

void RelayServer::Impl::OnMessage(Session& s, std::size_t bytes) {
    s.lastHeard = NowMicros();
    s.pingedSinceHeard = false;
    // While closing, input is taken off the socket and thrown away without being parsed or
    // counted.
    const bool ignore = s.phase == Phase::Closing;
    if (!ignore) {
        const auto* data = static_cast<const uint8_t*>(s.in.data().data());
        if (!s.ws.got_binary()) {
            Refuse(s, Refusal::BadMessage);
        } else if (const std::optional<net::WireError> error = net::ReadEnvelopes({data, s.in.size()}, views)) {
            // An unknown wire version gets its own answer, so that an outdated client can be told
            // apart from a malformed message.
            Refuse(s, *error == net::WireError::Version ? Refusal::Version : Refusal::BadMessage);
        } else if (!s.guard.Admit(views.size(), bytes, s.lastHeard)) {
            // The guard counts envelopes, not wire messages, so packing many into one message
            // gains nothing; that is why parsing comes first.
            Refuse(s, Refusal::Flood);
        } else {
            for (const EnvelopeView& envelope : views) {
                Handle(s, envelope);
                // An envelope may have closed the session; the rest of its message is then
                // ignored.
                if (s.phase == Phase::Closing) break;
            }
        }
    }
    // Done after the loop, since the envelopes were read from this buffer.
    s.in.consume(s.in.size());
    // Reading goes on while closing, to take the other side's close.
    if (!s.dropped) s.Read();
}

// Judges one envelope by the phase as it is now. The phase can change within a wire message, so a
// hello and a request to host may travel together.
void RelayServer::Impl::Handle(Session& s, const EnvelopeView& envelope) {
    const KindClass kindClass = net::ClassOf(envelope.kind);
    switch (s.phase) {
    case Phase::Hello: {
        if (envelope.kind != Kind::Hello) return Refuse(s, Refusal::Protocol);
        const std::optional<Control> hello = net::ReadControl(envelope.kind, envelope.payload);
        if (!hello) return Refuse(s, Refusal::BadMessage);
        if (std::get<net::Hello>(*hello).version != net::kRoomProtocolVersion) return Refuse(s, Refusal::Version);
        s.phase = Phase::Lobby;
        return Send(s, net::Welcome{});
    }
    case Phase::Lobby: {
        if (kindClass != KindClass::Control) return Refuse(s, Refusal::Protocol);
        const std::optional<Control> control = net::ReadControl(envelope.kind, envelope.payload);
        if (!control) return Refuse(s, Refusal::BadMessage);
        return Lobby(s, *control);
    }
    case Phase::Member:
        // Spectators are turned away before the kind is looked at: nothing they send is passed on.
        if (s.role == Role::Spectator) return Refuse(s, Refusal::SpectatorSends);
        if (kindClass == KindClass::Control) return Refuse(s, Refusal::Protocol);
        return Forward(s, envelope);
    case Phase::SettingUp:
    case Phase::Closing: return;
    }
}

void RelayServer::Impl::Lobby(Session& s, const Control& control) {
    if (std::holds_alternative<net::HostRoom>(control)) {
        // The relay's own limit is tested before a code is drawn; a table that cannot make a room
        // gives the same answer.
        if (config.maxRooms > 0 && table.Size() >= config.maxRooms) return Refuse(s, Refusal::Busy);
        Room* room = table.Create(s.id);
        if (!room) return Refuse(s, Refusal::Busy);
        CountRooms();
        s.room = room;
        s.role = Role::Host;
        s.phase = Phase::Member;
        return Send(s, net::RoomCode{room->code});
    }
    if (const auto* join = std::get_if<net::JoinRoom>(&control)) {
        const RoomTable::Entry entry = table.Join(join->code, s.id);
        // Kept apart from other refusals because a wrong code counts as a guess.
        if (entry.refusal == Refusal::NoSuchRoom) return Miss(s);
        if (entry.refusal) return Refuse(s, *entry.refusal);
        // Room, role and phase are set before CatchUp, which reads the room's history, and before
        // the others are told.
        s.room = entry.room;
        s.role = Role::Guest;
        s.phase = Phase::Member;
        // The guest's own answer reports both seats, while the host and the spectators get
        // PeerJoined; passing the guest's id keeps it from being told about itself.
        CatchUp(s, net::Joined{Role::Guest, s.room->host != kNobody, true});
        TellPlayers(*s.room, net::PeerJoined{Role::Guest}, s.id);
        TellWatchers(*s.room, net::PeerJoined{Role::Guest});
        return;
    }
    if (const auto* watch = std::get_if<net::Watch>(&control)) {
        const RoomTable::Entry entry = table.Watch(watch->code, s.id);
        if (entry.refusal == Refusal::NoSuchRoom) return Miss(s);
        if (entry.refusal) return Refuse(s, *entry.refusal);
        s.room = entry.room;
        s.role = Role::Spectator;
        s.phase = Phase::Member;
        CatchUp(s, net::Joined{Role::Spectator, s.room->host != kNobody, s.room->guest != kNobody});
        // The count already includes the new spectator. With kNobody as the exception, both
        // players are told.
        TellPlayers(*s.room, net::Watchers{static_cast<uint8_t>(s.room->watchers.size())}, kNobody);
        return;
    }
    Refuse(s, Refusal::Protocol);
}

void RelayServer::Impl::Miss(Session& s) {
    ++s.misses;
    // The count lasts for the whole connection: with maxMisses at 5, the fifth wrong code gets
    // TooManyGuesses.
    Refuse(s, s.misses >= config.maxMisses ? Refusal::TooManyGuesses : Refusal::NoSuchRoom);
}

void RelayServer::Impl::Forward(Session& s, const EnvelopeView& envelope) {
    Room& room = *s.room;
    // Records are kept as well as passed on, so that a later comer can catch up. Other envelopes
    // reach just those present now.
    if (net::ClassOf(envelope.kind) == KindClass::Record) table.Keep(room, envelope.bytes);
    const MemberId peer = s.role == Role::Host ? room.guest : room.host;
    if (peer != kNobody) Deliver(peer, envelope.bytes);
    // Deliver does not drop anyone on the spot, so the list of watchers does not change under this
    // loop.
    for (const MemberId watcher : room.watchers) Deliver(watcher, envelope.bytes);
}

// --- messages out ----------------------------------------------------------------------

void RelayServer::Impl::Deliver(MemberId to, std::span<const uint8_t> bytes) {
    const auto it = sessions.find(to);
    if (it == sessions.end()) return;
    Session& s = *it->second;
    // Nothing may follow the last message of a session that is about to close.
    if (s.dropped || s.closeWhenSent) return;
    s.pending.insert(s.pending.end(), bytes.begin(), bytes.end());
    ++passedOn;
    // Only pending is measured. A long history does not count against a late comer, but what piles
    // up while it is being sent does.
    if (s.pending.size() > s.BufferLimit()) {
        // Too slow to keep up: dropped, never waited for. Later, since the sender may be
        // going through this member's room right now.
        s.closeWhenSent = true;
        ++droppedSlow;
        asio::post(io, [self = s.shared_from_this()] {
            if (!self->dropped) self->server.Drop(*self, true);
        });
        return;
    }
    StartWrite(s);
}

void RelayServer::Impl::Send(Session& s, const Control& control) {
    // Control messages join the same queue as forwarded ones, so the client sees them in the order
    // they arose.
    net::AppendControl(s.pending, control);
    StartWrite(s);
}

void RelayServer::Impl::Refuse(Session& s, Refusal reason) {
    // The first closing refusal stands; later ones are not sent.
    if (s.phase == Phase::Closing || s.dropped) return;
    Send(s, net::Refused{reason});
    // Otherwise the phase stays as it was, and a client in the lobby can ask again.
    if (!net::RefusalCloses(reason)) return;
    LeaveRoom(s);
    s.phase = Phase::Closing;
    s.closeWhenSent = true;
    s.closeCode = websocket::close_code::policy_error;
    // If the refusal is still being written, this returns at once and the write's handler goes on
    // to the close.
    StartWrite(s);
}

// Puts a new member's output in order. If a Welcome is still unsent, the client receives Welcome,
// Joined, the history so far and then whatever comes after. It relies on an empty head, which
// holds because a session enters a room once.
void RelayServer::Impl::CatchUp(Session& s, const Control& joined) {
    s.head = std::move(s.pending);
    // A moved-from vector has no promised contents; clearing makes it empty for certain.
    s.pending.clear();
    net::AppendControl(s.head, joined);
    s.history = s.room->history;
    s.historyAt = 0;
    s.historyEnd = s.history->size();
    StartWrite(s);
}

void RelayServer::Impl::TellPlayers(Room& room, const Control& control, MemberId except) {
    for (const MemberId player : {room.host, room.guest}) {
        if (player == kNobody || player == except) continue;
        // A player whose close is due is passed over, as nothing may come after its last message.
        if (const auto it = sessions.find(player); it != sessions.end() && !it->second->closeWhenSent)
            Send(*it->second, control);
    }
}

void RelayServer::Impl::TellWatchers(Room& room, const Control& control) {
    for (const MemberId watcher : room.watchers)
        if (const auto it = sessions.find(watcher); it != sessions.end() && !it->second->closeWhenSent)
            Send(*it->second, control);
}

// Takes a session out of its room and tells those who remain. Drop and Refuse both call it, so a
// session without a room returns at once.
void RelayServer::Impl::LeaveRoom(Session& s) {
    if (!s.room) return;
    Room& room = *s.room;
    s.room = nullptr;
    RoomTable::Leaving leaving = table.Leave(room, s.id);
    if (leaving.role == Role::Spectator) {
        TellPlayers(room, net::Watchers{static_cast<uint8_t>(room.watchers.size())}, kNobody);
        return;
    }
    if (!leaving.ended) {
        TellPlayers(room, net::PeerLeft{leaving.role}, s.id);
        TellWatchers(room, net::PeerLeft{leaving.role});
        return;
    }
    // Both players have gone: the code is free, the spectators see the end and are closed.
    CountRooms();
    // The room has ended, so from here the code works from the list that Leave handed over and not
    // from room.
    for (const MemberId watcher : leaving.watchers) {
        const auto it = sessions.find(watcher);
        if (it == sessions.end()) continue;
        Session& w = *it->second;
        // Cleared so that the spectator's own Drop does not try to leave a room that has ended.
        w.room = nullptr;
        if (w.closeWhenSent) continue;
        Send(w, net::PeerLeft{leaving.role});
        w.phase = Phase::Closing;
        // closeCode stays normal here, unlike after a refusal: the match ended and the spectator
        // did nothing wrong.
        w.closeWhenSent = true;
        StartWrite(w);
    }
}

// Sends the next chunk if nothing is being written. Callers may use it freely after queueing: when
// a write is under way it does nothing, and that write's handler calls it again.
void RelayServer::Impl::StartWrite(Session& s) {
    if (s.writingNow || s.dropped) return;
    if (!s.head.empty()) {
        TakeChunk(s.head, s.writing);
    } else if (s.history && s.historyAt < s.historyEnd) {
        // The span is taken anew for each chunk, and the envelopes are walked as in TakeChunk, but
        // the shared history is copied from, not shortened.
        const std::span<const uint8_t> rest = std::span(*s.history).subspan(s.historyAt, s.historyEnd - s.historyAt);
        std::size_t end = 0;
        while (end < rest.size()) {
            const std::size_t length = net::EnvelopeLengthAt(rest.subspan(end));
            if (end + length > net::kMaxWireMessageBytes) break;
            end += length;
        }
        s.writing.assign(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(end));
        s.historyAt += end;
        // Lets go of the history as soon as its last part is copied, before that part is sent.
        if (s.historyAt == s.historyEnd) s.history.reset();
    } else if (!s.pending.empty()) {
        TakeChunk(s.pending, s.writing);
    } else {
        // Reached when head, history and pending are all empty, so a closing session first gets
        // everything queued for it.
        if (s.closeWhenSent) StartClose(s);
        return;
    }
    s.writingNow = true;
    s.ws.async_write(asio::buffer(s.writing), [self = s.shared_from_this()](error_code ec, std::size_t) {
        self->writingNow = false;
        if (self->dropped) return;
        if (ec) return self->server.Drop(*self);
        // A burst's buffer is not kept for the quiet that follows.
        if (self->writing.capacity() > 2 * net::kMaxWireMessageBytes) std::vector<uint8_t>().swap(self->writing);
        // What gathered during this write goes out together in the next one.
        self->server.StartWrite(*self);
    });
}

void RelayServer::Impl::StartClose(Session& s) {
    if (s.closeStarted || s.pinging || s.dropped) return; // a ping under way: its end comes back here
    s.closeStarted = true;
    // Drop runs whether or not the handshake succeeded, since the connection is finished either
    // way.
    s.ws.async_close(s.closeCode, [self = s.shared_from_this()](error_code) {
        if (!self->dropped) self->server.Drop(*self);
    });
}

// --- the server ------------------------------------------------------------------------

RelayServer::RelayServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Defined here, where Impl is complete, as the unique_ptr needs in order to delete it.
RelayServer::~RelayServer() = default;

// Sets up the listening socket without running the loop. Failure returns no server and a text
// instead of throwing for a bad address or a port in use.
RelayServer::OpenResult RelayServer::Open(const RelayConfig& config, std::function<uint8_t()> randomByte) {
    auto impl = std::make_unique<Impl>(config, std::move(randomByte));
    error_code ec;
    const asio::ip::address address = asio::ip::make_address(config.bind, ec);
    if (ec) return {nullptr, "'" + config.bind + "' is not an address to listen on"};
    const tcp::endpoint where(address, config.port);
    impl->acceptor.open(where.protocol(), ec);
    // Allows a restart while connections of the previous run still linger in the system. Each step
    // is tried only if those before it worked, so ec keeps the first error.
    if (!ec) impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) impl->acceptor.bind(where, ec);
    if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        return {nullptr, "cannot listen on " + config.bind + ":" + std::to_string(config.port) + ": " + ec.message()};
    // Asked of the socket because a configured port of 0 lets the system choose one.
    impl->port = impl->acceptor.local_endpoint(ec).port();
    return {std::unique_ptr<RelayServer>(new RelayServer(std::move(impl))), {}};
}

uint16_t RelayServer::Port() const { return impl_->port; }

// Blocks until Shut stops the loop, through a signal or Stop. Accept and Sweep come before run
// because a loop with no work returns immediately.
void RelayServer::Run(bool stopOnSignals) {
    Impl& impl = *impl_;
    if (stopOnSignals) {
        impl.signals.emplace(impl.io, SIGINT, SIGTERM);
        impl.signals->async_wait([&impl](error_code ec, int) {
            if (!ec) impl.Shut();
        });
    }
    impl.Accept();
    impl.Sweep();
    impl.io.run();
}

void RelayServer::Stop() {
    Impl& impl = *impl_;
    // Posted so that Shut runs among the other handlers, even when Stop is called from another
    // thread. Stop returns without waiting, so the server has to outlive the posted call.
    asio::post(impl.io, [&impl] { impl.Shut(); });
}

// The four values are loaded one after another and may belong to slightly different moments.
RelayCounts RelayServer::Counts() const {
    return {impl_->connectionCount.load(), impl_->roomCount.load(), impl_->passedOn.load(), impl_->droppedSlow.load()};
}

} // namespace kalo::relay
