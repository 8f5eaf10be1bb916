// A match's channel through a relay's room.
#include "replay/room_channel.h"

#include <algorithm>
#include <utility>

namespace kalo::platform {

namespace {

using net::RelayLobby;
using net::Role;

// How long one wait for the room sleeps at most before it looks at the clock again.
constexpr std::chrono::milliseconds kRoomSlice{100};

} // namespace

RoomChannel::RoomChannel(MatchChannel& transport, RelayLobby::Want want, std::string_view code, News news)
    : transport_(transport), want_(want), lobby_(want, code), news_(std::move(news)) {}

void RoomChannel::Begin() {
    if (std::exchange(begun_, true)) return;
    for (const net::Message& m : lobby_.Opening()) transport_.Send(m);
}

void RoomChannel::Shut(const std::string& reason) {
    if (closed_) return;
    closed_ = reason;
    transport_.Close();
}

void RoomChannel::Handle(const net::Message& message) {
    using Type = RelayLobby::Event::Type;
    const RelayLobby::Event event = lobby_.Take(message);
    auto notice = [this](const std::string& line) {
        if (news_.notice) news_.notice(line);
    };
    switch (event.type) {
    case Type::Welcome: return;
    case Type::RoomCode:
        if (news_.room) news_.room(event.code);
        return;
    case Type::Joined:
        // A guest or a spectator is in the room: the match's record follows.
        ready_ = true;
        return;
    case Type::PeerJoined:
        if (want_ == RelayLobby::Want::Host) ready_ = true;
        if (want_ == RelayLobby::Want::Watch) notice("the second player came");
        return;
    case Type::PeerLeft: {
        const bool host = event.role == Role::Host;
        (host ? hostLeft_ : guestLeft_) = true;
        if (want_ == RelayLobby::Want::Watch) {
            // What a player said before it left came before this; a spectator follows the
            // one still there until both have gone.
            if (hostLeft_ && guestLeft_) Shut("both players have left the room");
            return;
        }
        return Shut(std::string(host ? "the host" : "the guest") + " left the room");
    }
    case Type::Watchers:
        if (news_.watchers) news_.watchers(event.count);
        return;
    case Type::Refused: return Shut("the relay says: " + event.text);
    case Type::Match: inbox_.push_back(message); return;
    case Type::Fault: return Shut("the relay broke its protocol (" + event.text + ")");
    }
}

void RoomChannel::Pump() {
    if (closed_) return;
    while (std::optional<net::Message> m = transport_.Take()) {
        Handle(*m);
        if (closed_) return;
    }
}

bool RoomChannel::PollRoom() {
    Begin();
    Pump();
    return ready_ && !closed_;
}

std::optional<std::string> RoomChannel::AwaitRoom(HostClock& clock, std::optional<int64_t> timeoutMicros,
                                                  const std::function<bool()>& stopped) {
    // (A plain number and a flag: GCC's optimizer takes an optional here for unset.)
    const bool bounded = timeoutMicros.has_value();
    const int64_t deadline = bounded ? clock.Micros() + *timeoutMicros : 0;
    for (;;) {
        if (PollRoom()) return std::nullopt;
        if (closed_) return *closed_;
        if (!transport_.Open()) return "the relay closed the connection: " + transport_.Reason();
        if (stopped && stopped()) return "stopped";
        auto slice = std::chrono::microseconds(kRoomSlice);
        if (bounded) {
            const int64_t left = deadline - clock.Micros();
            if (left <= 0) return want_ == RelayLobby::Want::Host ? "nobody came" : "the relay did not answer";
            slice = std::min(slice, std::chrono::microseconds(left));
        }
        transport_.Wait(slice);
    }
}

bool RoomChannel::Send(const net::Message& message) {
    // Nothing of the match goes to the relay before the room is there, and a spectator
    // sends nothing at all (the relay would turn it out).
    if (!ready_ || closed_ || want_ == RelayLobby::Want::Watch) return false;
    return transport_.Send(message);
}

std::optional<net::Message> RoomChannel::Take() {
    if (inbox_.empty()) Pump();
    if (inbox_.empty()) return std::nullopt;
    net::Message m = std::move(inbox_.front());
    inbox_.pop_front();
    return m;
}

void RoomChannel::Wait(std::chrono::microseconds atMost) {
    if (!inbox_.empty() || closed_) return;
    transport_.Wait(atMost);
}

bool RoomChannel::Open() const { return !closed_ && transport_.Open(); }

std::string RoomChannel::Reason() const { return closed_ ? *closed_ : transport_.Reason(); }

void RoomChannel::Close() {
    if (!closed_) closed_ = "closed";
    transport_.Close();
}

} // namespace kalo::platform
