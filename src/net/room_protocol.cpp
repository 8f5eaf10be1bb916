// The room protocol's messages, each read and written side by side, and the client's
// side of the lobby.
#include "net/room_protocol.h"

#include "net/room_code.h"

namespace kalo::net {
namespace {

// One object that inherits the call operator of each lambda it is built from, so std::visit picks
// the lambda by overload resolution on the alternative's type. Without a catch-all lambda, an
// alternative that none accepts does not compile.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Lets Overloaded{...} deduce its bases from the lambdas in the braces, whose types cannot be
// written out.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Bits of the presence byte in Joined: 1 is the host alone, 2 the guest alone, 3 both. ReadControl
// refuses a byte with other bits set.
constexpr uint8_t kHostPresent = 1;
constexpr uint8_t kGuestPresent = 2;

// True only for a code already in its normal form. "abcdef" normalizes to "ABCDEF", differs from
// the text and fails, so a code read off the wire has one spelling.
bool IsCode(const std::string& text) {
    const std::optional<std::string> normal = NormalizeRoomCode(text);
    return normal && *normal == text;
}

// The range check relies on Role's values running from 1 to 3 without a gap: 0 and 4 give nothing,
// and the cast never makes a Role that has no name.
std::optional<Role> RoleFromByte(uint8_t byte) {
    if (byte >= static_cast<uint8_t>(Role::Host) && byte <= static_cast<uint8_t>(Role::Spectator))
        return static_cast<Role>(byte);
    return std::nullopt;
}

// Appends the fields alone, without kind or envelope. Their order and widths must match the case
// for the same message in ReadControl, so change the two together.
void WritePayload(std::vector<uint8_t>& out, const Control& control) {
    ByteWriter w(out);
    std::visit(
        Overloaded{
            [&](const Hello& m) { w.U16(m.version); },
            [&](const Welcome& m) { w.U16(m.version); },
            [&](const HostRoom&) {},
            [&](const RoomCode& m) { w.Text(m.code); },
            [&](const JoinRoom& m) { w.Text(m.code); },
            [&](const Watch& m) { w.Text(m.code); },
            [&](const Joined& m) {
                w.U8(static_cast<uint8_t>(m.role));
                w.U8(static_cast<uint8_t>((m.hostPresent ? kHostPresent : 0) | (m.guestPresent ? kGuestPresent : 0)));
            },
            [&](const PeerJoined& m) { w.U8(static_cast<uint8_t>(m.role)); },
            [&](const PeerLeft& m) { w.U8(static_cast<uint8_t>(m.role)); },
            [&](const Watchers& m) { w.U8(m.count); },
            [&](const Refused& m) { w.U8(static_cast<uint8_t>(m.reason)); },
        },
        control);
}

} // namespace

std::string_view RoleName(Role role) {
    switch (role) {
    case Role::Host: return "host";
    case Role::Guest: return "guest";
    case Role::Spectator: return "spectator";
    }
    // Reached only by a value outside the enum. With no default in the switch, compilers can warn
    // when a new role is left out.
    return "unknown";
}

std::string_view RefusalText(Refusal reason) {
    switch (reason) {
    case Refusal::Version: return "the relay speaks another version of the protocol";
    case Refusal::Protocol: return "a message out of turn";
    case Refusal::BadMessage: return "a message the relay cannot read";
    case Refusal::NoSuchRoom: return "no room has that code";
    case Refusal::RoomFull: return "that room has its two players";
    case Refusal::TooManyWatchers: return "that room has all the spectators it takes";
    case Refusal::HistoryTooLong: return "that match is too long to watch from its start";
    case Refusal::TooManyGuesses: return "too many codes that name no room";
    case Refusal::Flood: return "more messages than a connection may send";
    case Refusal::Idle: return "nothing asked for too long";
    case Refusal::SpectatorSends: return "a spectator sends nothing";
    case Refusal::Busy: return "the relay is full";
    }
    return "refused";
}

// The four refusals that answer false concern one room or match, so the same connection can carry
// another request, made by RelayLobby::Retry. A reason added to the enum closes the connection
// unless it is listed here.
bool RefusalCloses(Refusal reason) {
    switch (reason) {
    case Refusal::NoSuchRoom:
    case Refusal::RoomFull:
    case Refusal::TooManyWatchers:
    case Refusal::HistoryTooLong: return false;
    default: return true;
    }
}

// There is no catch-all here, so a new alternative in Control does not compile until it is given
// its kind.
Kind KindOf(const Control& control) {
    return std::visit(Overloaded{
                          [](const Hello&) { return Kind::Hello; },
                          [](const Welcome&) { return Kind::Welcome; },
                          [](const HostRoom&) { return Kind::HostRoom; },
                          [](const RoomCode&) { return Kind::Room; },
                          [](const JoinRoom&) { return Kind::JoinRoom; },
                          [](const Watch&) { return Kind::Watch; },
                          [](const Joined&) { return Kind::Joined; },
                          [](const PeerJoined&) { return Kind::PeerJoined; },
                          [](const PeerLeft&) { return Kind::PeerLeft; },
                          [](const Watchers&) { return Kind::Watchers; },
                          [](const Refused&) { return Kind::Refused; },
                      },
                      control);
}

void AppendControl(std::vector<uint8_t>& wire, const Control& control) {
    std::vector<uint8_t> payload;
    WritePayload(payload, control);
    AppendEnvelope(wire, KindOf(control), payload);
}

// The same payload as AppendControl, but left beside its kind instead of wrapped in an envelope,
// which is the form Link::Send takes.
Message ToMessage(const Control& control) {
    Message message{KindOf(control), {}};
    WritePayload(message.payload, control);
    return message;
}

std::optional<Control> ReadControl(Kind kind, std::span<const uint8_t> payload) {
    ByteReader r(payload);
    // The argument is evaluated before the body runs, so the fields are already read from r when
    // Done is asked.
    const auto done = [&r](Control control) -> std::optional<Control> {
        if (!r.Done()) return std::nullopt;
        return control;
    };
    // Serves the three messages that hold nothing but a code; the caller passes an empty one to
    // choose the type.
    const auto code = [&r](auto message) -> std::optional<Control> {
        message.code = r.Text();
        if (!r.Done() || !IsCode(message.code)) return std::nullopt;
        return message;
    };
    switch (kind) {
    case Kind::Hello: {
        // A later version may say more after its number; the number is enough to refuse it.
        Hello hello{r.U16()};
        // Takes the extra bytes of a longer hello, so that done does not turn it away for them.
        r.Rest();
        return done(hello);
    }
    case Kind::Welcome: return done(Welcome{r.U16()});
    case Kind::HostRoom: return done(HostRoom{});
    case Kind::Room: return code(RoomCode{});
    case Kind::JoinRoom: return code(JoinRoom{});
    case Kind::Watch: return code(Watch{});
    case Kind::Joined: {
        const std::optional<Role> role = RoleFromByte(r.U8());
        const uint8_t present = r.U8();
        // A host is told its room by a Room message, so Joined never names that role. A presence
        // byte of 5 leaves 4 after the mask and is refused.
        if (!role || *role == Role::Host || (present & ~(kHostPresent | kGuestPresent)) != 0) return std::nullopt;
        return done(Joined{*role, (present & kHostPresent) != 0, (present & kGuestPresent) != 0});
    }
    case Kind::PeerJoined: {
        const std::optional<Role> role = RoleFromByte(r.U8());
        // An empty optional also differs from Guest, so an unknown role byte is refused here too.
        if (role != Role::Guest) return std::nullopt;
        return done(PeerJoined{*role});
    }
    case Kind::PeerLeft: {
        const std::optional<Role> role = RoleFromByte(r.U8());
        // Spectators coming and going show only as a count, in Watchers.
        if (!role || *role == Role::Spectator) return std::nullopt;
        return done(PeerLeft{*role});
    }
    case Kind::Watchers: {
        const uint8_t count = r.U8();
        if (count > kMaxWatchers) return std::nullopt;
        return done(Watchers{count});
    }
    case Kind::Refused: {
        const uint8_t reason = r.U8();
        // Relies on the reasons being numbered without a gap from Version (1) to Busy (12). A
        // reason added after Busy is refused here until this bound moves.
        if (reason < static_cast<uint8_t>(Refusal::Version) || reason > static_cast<uint8_t>(Refusal::Busy))
            return std::nullopt;
        return done(Refused{static_cast<Refusal>(reason)});
    }
    default: return std::nullopt;
    }
}

// A typed " abcdef " is kept as "ABCDEF"; text that does not normalize is kept as typed. A host's
// code stays empty until the relay gives one.
RelayLobby::RelayLobby(Want want, std::string_view code) : want_(want) {
    if (want != Want::Host) code_ = NormalizeRoomCode(code).value_or(std::string(code));
}

// The request follows hello at once, without waiting for the welcome. No state changes here; Take
// tracks the answers.
std::vector<Message> RelayLobby::Opening() const {
    std::vector<Message> opening{ToMessage(Hello{})};
    switch (want_) {
    case Want::Host: opening.push_back(ToMessage(HostRoom{})); break;
    case Want::Join: opening.push_back(ToMessage(JoinRoom{code_})); break;
    case Want::Watch: opening.push_back(ToMessage(Watch{code_})); break;
    }
    return opening;
}

// No second hello: the connection has had its own, and welcomed_ stays as it was.
Message RelayLobby::Retry(std::string_view code) {
    code_ = NormalizeRoomCode(code).value_or(std::string(code));
    if (want_ == Want::Watch) return ToMessage(Watch{code_});
    if (want_ == Want::Join) return ToMessage(JoinRoom{code_});
    return ToMessage(HostRoom{});
}

// Checks run from the outside in: match messages by inRoom_ alone, then the payload, then whether
// a welcome came, then whether the message fits want_ and the state.
RelayLobby::Event RelayLobby::Take(const Message& message) {
    using Type = Event::Type;
    Event event;
    const auto fault = [&event](std::string text) {
        event.type = Type::Fault;
        event.text = std::move(text);
        return event;
    };
    // The payload of a match message is not looked at, and the event does not carry it; the caller
    // still holds the message.
    if (ClassOf(message.kind) != KindClass::Control) {
        if (!inRoom_) return fault("a match message before the room");
        event.type = Type::Match;
        return event;
    }
    const std::optional<Control> control = ReadControl(message.kind, message.payload);
    if (!control) return fault("a bad " + std::string(KindName(message.kind)) + " message");
    // A refusal may come in place of the welcome, as when the relay does not accept the version.
    if (!welcomed_ && message.kind != Kind::Welcome && message.kind != Kind::Refused)
        return fault("no welcome from the relay");
    // Fields already filled in stay in the event when this faults, so a caller must look at type
    // first.
    const auto expect = [&](bool ok, Type type) {
        if (!ok) return fault("an unexpected " + std::string(KindName(message.kind)) + " message");
        event.type = type;
        return event;
    };
    return std::visit(Overloaded{
                          [&](const Welcome& m) {
                              if (m.version != kRoomProtocolVersion) return fault("the relay speaks another version");
                              // Remembered before the flag is set, so that a second welcome is a
                              // fault.
                              const bool first = !welcomed_;
                              welcomed_ = true;
                              return expect(first, Type::Welcome);
                          },
                          [&](const RoomCode& m) {
                              if (want_ != Want::Host || inRoom_) return expect(false, Type::RoomCode);
                              code_ = m.code;
                              inRoom_ = true;
                              event.code = m.code;
                              return expect(true, Type::RoomCode);
                          },
                          [&](const Joined& m) {
                              const bool ok = !inRoom_ && ((want_ == Want::Join && m.role == Role::Guest) ||
                                                           (want_ == Want::Watch && m.role == Role::Spectator));
                              // Keeps the flag once set: a repeated Joined is a fault but does not
                              // put the client out of the room.
                              inRoom_ = inRoom_ || ok;
                              event.role = m.role;
                              event.hostPresent = m.hostPresent;
                              event.guestPresent = m.guestPresent;
                              return expect(ok, Type::Joined);
                          },
                          [&](const PeerJoined& m) {
                              event.role = m.role;
                              // A guest is the one who joins, so only a host or a spectator
                              // expects this.
                              return expect(inRoom_ && want_ != Want::Join, Type::PeerJoined);
                          },
                          [&](const PeerLeft& m) {
                              event.role = m.role;
                              // inRoom_ stays set, so match messages are still taken after the
                              // other side has left.
                              return expect(inRoom_, Type::PeerLeft);
                          },
                          [&](const Watchers& m) {
                              event.count = m.count;
                              return expect(inRoom_ && want_ != Want::Watch, Type::Watchers);
                          },
                          [&](const Refused& m) {
                              event.reason = m.reason;
                              // Accepted in any state and changes none. Whether the connection
                              // ends is for RefusalCloses to say, from the event's reason.
                              event.text = std::string(RefusalText(m.reason));
                              return expect(true, Type::Refused);
                          },
                          [&](const auto&) { return expect(false, Type::Fault); },
                      },
                      *control);
}

} // namespace kalo::net
