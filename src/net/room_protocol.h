// The relay's room protocol: the control messages between a client and the relay, each
// with its reader and writer, and what a client does with them (RelayLobby).
//
//   client -> relay   hello VERSION, then one of: host-room | join-room CODE | watch CODE
//   relay -> client   welcome VERSION; room CODE (to a host); joined ROLE PRESENT (to a
//                     guest or a spectator, then the match's record so far); peer-joined,
//                     peer-left ROLE; watchers COUNT (to the players); refused REASON TEXT
//
// Once in a room, the players' record and transient messages are passed on unchanged to
// the other player and the spectators; a spectator sends nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "net/wire.h"

namespace kalo::net {

inline constexpr uint16_t kRoomProtocolVersion = 1;
inline constexpr uint16_t kDefaultRelayPort = 7086;
// Spectators a room takes beside its two players.
inline constexpr int kMaxWatchers = 32;

enum class Role : uint8_t { Host = 1, Guest = 2, Spectator = 3 };
std::string_view RoleName(Role role);

enum class Refusal : uint8_t {
    Version = 1, // another protocol version
    Protocol, // a message out of turn
    BadMessage, // a message that is none
    NoSuchRoom, // no room has that code
    RoomFull, // the room has its guest
    TooManyWatchers, // the room has its spectators
    HistoryTooLong, // the match is too long to catch up with
    TooManyGuesses, // too many codes that name no room
    Flood, // more messages or bytes than a connection may send
    Idle, // nothing asked for too long
    SpectatorSends, // a spectator sent a match message
    Busy, // the relay holds all the rooms or connections it can
};
// The line a program shows for a refusal.
std::string_view RefusalText(Refusal reason);
// Whether the relay closes the connection after the refusal (otherwise the client may ask
// again, with another code say).
bool RefusalCloses(Refusal reason);

struct Hello {
    uint16_t version = kRoomProtocolVersion;
    bool operator==(const Hello&) const = default;
};
struct Welcome {
    uint16_t version = kRoomProtocolVersion;
    bool operator==(const Welcome&) const = default;
};
struct HostRoom {
    bool operator==(const HostRoom&) const = default;
};
struct RoomCode {
    std::string code;
    bool operator==(const RoomCode&) const = default;
};
struct JoinRoom {
    std::string code;
    bool operator==(const JoinRoom&) const = default;
};
struct Watch {
    std::string code;
    bool operator==(const Watch&) const = default;
};
struct Joined {
    Role role = Role::Guest;
    bool hostPresent = true;
    bool guestPresent = true;
    bool operator==(const Joined&) const = default;
};
struct PeerJoined {
    Role role = Role::Guest;
    bool operator==(const PeerJoined&) const = default;
};
struct PeerLeft {
    Role role = Role::Guest;
    bool operator==(const PeerLeft&) const = default;
};
struct Watchers {
    uint8_t count = 0;
    bool operator==(const Watchers&) const = default;
};
struct Refused {
    Refusal reason = Refusal::Protocol;
    bool operator==(const Refused&) const = default;
};

using Control =
    std::variant<Hello, Welcome, HostRoom, RoomCode, JoinRoom, Watch, Joined, PeerJoined, PeerLeft, Watchers, Refused>;

Kind KindOf(const Control& control);
// The control message as one envelope appended to a wire message.
void AppendControl(std::vector<uint8_t>& wire, const Control& control);
Message ToMessage(const Control& control);
// A control message read from its envelope; nothing when the kind is no control kind or
// the payload is not exactly what its writer writes (a code outside the alphabet too).
std::optional<Control> ReadControl(Kind kind, std::span<const uint8_t> payload);

// What a client of the relay does: it opens with hello and its request, then each message
// it takes is an event.
class RelayLobby {
public:
    enum class Want { Host, Join, Watch };
    // code: the room to join or watch (as typed; normalized here).
    RelayLobby(Want want, std::string_view code = {});

    // The messages to send as soon as the link is open.
    std::vector<Message> Opening() const;
    // After a refusal that leaves the connection open (a mistyped code, a full room): the
    // request again, for another code as typed.
    Message Retry(std::string_view code);

    struct Event {
        enum class Type {
            Welcome, // the relay speaks this protocol
            RoomCode, // a host's room: code
            Joined, // in the room as role; host/guest present
            PeerJoined, // the guest came
            PeerLeft, // role left
            Watchers, // count spectators watch
            Refused, // reason; closes tells whether the relay ends the connection
            Match, // a record or transient message of the match, to the game
            Fault, // the relay broke its protocol: text says how
        };
        Type type = Type::Fault;
        std::string code;
        Role role = Role::Guest;
        bool hostPresent = false;
        bool guestPresent = false;
        int count = 0;
        Refusal reason = Refusal::Protocol;
        std::string text;
    };
    Event Take(const Message& message);

    // The room's code: asked for by a guest or spectator, or given to a host.
    const std::string& Code() const { return code_; }
    bool InRoom() const { return inRoom_; }

private:
    Want want_;
    std::string code_;
    bool welcomed_ = false;
    bool inRoom_ = false;
};

} // namespace kalo::net
