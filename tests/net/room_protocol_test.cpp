// The room protocol's messages read back as written, malformed ones are refused, and the
// client's side of the lobby turns the relay's answers into events.
#include <gtest/gtest.h>

#include <vector>

#include "net/room_protocol.h"

namespace kalo::net {
namespace {

using Type = RelayLobby::Event::Type;

// Checks the room protocol at two levels. The lower one writes control messages with AppendControl
// or ToMessage and reads them with ReadControl, or hands that reader payload bytes that break one
// rule at a time. The upper one drives RelayLobby as a client would: Opening gives the messages to
// send, Take turns each relay message into one event, and Retry makes a new request after a
// refused code. The lobby keeps state between calls, so the order of messages matters: a welcome
// or a refusal comes first, then the room, then messages of the match. Each test builds its own
// lobbies and shares nothing with the others.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int v : values) out.push_back(static_cast<uint8_t>(v));
    return out;
}

// Writes the code as the protocol's text, a length byte and then the characters, so "KXMTR"
// becomes 5, 'K', 'X', 'M', 'T', 'R'. The code is not checked here, which lets a bad one reach
// ReadControl in a well-formed text and be refused for its letters or length alone.
std::vector<uint8_t> CodeBytes(std::string_view code) {
    std::vector<uint8_t> out;
    ByteWriter(out).Text(code);
    return out;
}

TEST(RoomProtocol, EveryControlMessageReadsBackAsWritten) {
    // The values include the edges of what is accepted: codes of six and of seven letters, and 0
    // and 32 watchers, where 33 is refused in the next test. A new control message needs an entry
    // here to be covered.
    const std::vector<Control> cases = {
        Hello{},
        Hello{7},
        Welcome{},
        HostRoom{},
        RoomCode{"KXMTRA"},
        RoomCode{"BKXMTRA"},
        JoinRoom{"ABCDEF"},
        Watch{"ZZZZZZ"},
        Joined{Role::Guest, true, true},
        Joined{Role::Spectator, false, true},
        Joined{Role::Spectator, true, false},
        PeerJoined{Role::Guest},
        PeerLeft{Role::Host},
        PeerLeft{Role::Guest},
        Watchers{0},
        Watchers{32},
        Refused{Refusal::Version},
        Refused{Refusal::Busy},
    };
    std::vector<uint8_t> wire;
    // All messages go into one buffer, so the reader must also find where each ends. The views
    // point into this buffer, which therefore has to stay alive and unchanged while they are used.
    for (const Control& c : cases) AppendControl(wire, c);
    std::vector<EnvelopeView> views;
    ASSERT_FALSE(ReadEnvelopes(wire, views));
    ASSERT_EQ(views.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(views[i].kind, KindOf(cases[i])) << i;
        EXPECT_EQ(ClassOf(views[i].kind), KindClass::Control) << i;
        const std::optional<Control> read = ReadControl(views[i].kind, views[i].payload);
        ASSERT_TRUE(read) << i;
        EXPECT_EQ(*read, cases[i]) << i;
        // ToMessage is a second way to write a control message; its kind and payload must agree
        // with what AppendControl put on the wire.
        const Message message = ToMessage(cases[i]);
        EXPECT_EQ(message.kind, views[i].kind);
        EXPECT_EQ(message.payload, std::vector<uint8_t>(views[i].payload.begin(), views[i].payload.end()));
    }
}

// Each payload goes straight to ReadControl without an envelope, so the refusal comes from the
// message's own rules. For Joined the first byte is the role and the second holds the flags: {1,
// 3} has both known flags but names the host, while {2, 4} has a valid role and a flag bit outside
// those two. The code that starts with 6 is tried with three letters after it and with seven,
// since the length must match exactly. The last two kinds are not control messages, so no payload
// would do.
TEST(RoomProtocol, MalformedControlMessagesAreRefused) {
    const struct {
        const char* what;
        Kind kind;
        std::vector<uint8_t> payload;
    } cases[] = {
        {"hello without its version", Kind::Hello, Bytes({1})},
        {"welcome with more", Kind::Welcome, Bytes({0, 1, 0})},
        {"host-room with a payload", Kind::HostRoom, Bytes({0})},
        {"a code in lower case", Kind::JoinRoom, CodeBytes("kxmtra")},
        {"a code with a look-alike", Kind::JoinRoom, CodeBytes("KXMTRI")},
        {"a code too short", Kind::Watch, CodeBytes("KXMTR")},
        {"a code too long", Kind::Watch, CodeBytes("ABCDEFGHJ")},
        {"a code with a blank", Kind::Room, CodeBytes("KXM TRA")},
        {"a code cut short", Kind::JoinRoom, Bytes({6, 'A', 'B', 'C'})},
        {"a code with more after it", Kind::JoinRoom, Bytes({6, 'A', 'B', 'C', 'D', 'E', 'F', 'G'})},
        {"joined as host", Kind::Joined, Bytes({1, 3})},
        {"joined as role zero", Kind::Joined, Bytes({0, 3})},
        {"joined as role four", Kind::Joined, Bytes({4, 3})},
        {"joined with an unknown flag", Kind::Joined, Bytes({2, 4})},
        {"peer-joined as spectator", Kind::PeerJoined, Bytes({3})},
        {"peer-joined as host", Kind::PeerJoined, Bytes({1})},
        {"peer-left as spectator", Kind::PeerLeft, Bytes({3})},
        {"peer-left without its role", Kind::PeerLeft, {}},
        {"more watchers than a room takes", Kind::Watchers, Bytes({33})},
        {"refused for reason zero", Kind::Refused, Bytes({0})},
        {"refused for a reason nobody names", Kind::Refused, Bytes({13})},
        {"a record kind", Kind::Start, {}},
        {"a transient kind", Kind::Promise, {}},
    };
    for (const auto& c : cases) EXPECT_FALSE(ReadControl(c.kind, c.payload)) << c.what;
}

TEST(RoomProtocol, AHelloOfALaterVersionStillSaysItsVersion) {
    // The version is the first two bytes, high byte first: 0 * 256 + 2 = 2. The three 9s after it
    // are ignored, whereas a Welcome with an extra byte is refused; a Hello has to stay readable
    // when a later version adds fields to it.
    const std::optional<Control> read = ReadControl(Kind::Hello, Bytes({0, 2, 9, 9, 9}));
    ASSERT_TRUE(read);
    EXPECT_EQ(std::get<Hello>(*read).version, 2);
}

TEST(RoomProtocol, OnlyTheRefusalsOfAMistypedOrFullRoomLeaveTheConnectionOpen) {
    // The loop walks the numeric values from Version to Busy, so it relies on them having no gaps.
    // A reason numbered after Busy would not be visited until the upper bound is moved.
    for (int byte = static_cast<int>(Refusal::Version); byte <= static_cast<int>(Refusal::Busy); ++byte) {
        const auto reason = static_cast<Refusal>(byte);
        const bool staysOpen = reason == Refusal::NoSuchRoom || reason == Refusal::RoomFull ||
                               reason == Refusal::TooManyWatchers || reason == Refusal::HistoryTooLong;
        EXPECT_EQ(RefusalCloses(reason), !staysOpen) << byte;
        // Each reason needs a text of its own kind, not the bare word "refused".
        EXPECT_NE(RefusalText(reason), "refused") << byte;
    }
}

TEST(RoomProtocol, TheLobbyOpensWithHelloAndItsRequest) {
    // The typed codes show the clean-up before sending: " kxmtra\n" loses its blank and line end
    // and becomes upper case, and "Bkxmtra" keeps all seven letters.
    const struct {
        RelayLobby::Want want;
        const char* typed;
        Message request;
    } cases[] = {
        {RelayLobby::Want::Host, "", ToMessage(HostRoom{})},
        {RelayLobby::Want::Join, " kxmtra\n", ToMessage(JoinRoom{"KXMTRA"})},
        {RelayLobby::Want::Watch, "Bkxmtra", ToMessage(Watch{"BKXMTRA"})},
    };
    for (const auto& c : cases) {
        // Opening is asked of a lobby that has taken no message yet, so both messages are ready
        // before the relay's welcome arrives.
        const std::vector<Message> opening = RelayLobby(c.want, c.typed).Opening();
        ASSERT_EQ(opening.size(), 2u);
        EXPECT_EQ(opening[0], ToMessage(Hello{kRoomProtocolVersion}));
        EXPECT_EQ(opening[1], c.request);
    }
}

// A client's lobby fed a run of the relay's messages: the events it makes of them.
TEST(RoomProtocol, TheLobbyTurnsTheRelaysAnswersIntoEvents) {
    // Keys is a record kind, not a control one, so the lobby passes it on as Match. That holds
    // once the client is in a room; before that the same message is a Fault.
    const Message keys{Kind::Keys, Bytes({1, 2})};
    const struct {
        const char* what;
        RelayLobby::Want want;
        // The two lists run in step: message i must give event i. Where a Fault is expected it is
        // the last entry, so these cases do not settle what Take returns after one.
        std::vector<Message> from;
        std::vector<Type> events;
    } cases[] = {
        {"a host's room, its guest and the match",
         RelayLobby::Want::Host,
         {ToMessage(Welcome{}), ToMessage(RoomCode{"KXMTRA"}), ToMessage(PeerJoined{}), ToMessage(Watchers{2}), keys,
          ToMessage(PeerLeft{Role::Guest})},
         {Type::Welcome, Type::RoomCode, Type::PeerJoined, Type::Watchers, Type::Match, Type::PeerLeft}},
        {"a guest in its room",
         RelayLobby::Want::Join,
         {ToMessage(Welcome{}), ToMessage(Joined{Role::Guest, true, true}), keys, ToMessage(Watchers{1})},
         {Type::Welcome, Type::Joined, Type::Match, Type::Watchers}},
        {"a spectator sees the guest come",
         RelayLobby::Want::Watch,
         {ToMessage(Welcome{}), ToMessage(Joined{Role::Spectator, true, false}), ToMessage(PeerJoined{}), keys},
         {Type::Welcome, Type::Joined, Type::PeerJoined, Type::Match}},
        {"a mistyped code, then the right one",
         RelayLobby::Want::Join,
         {ToMessage(Welcome{}), ToMessage(Refused{Refusal::NoSuchRoom}), ToMessage(Joined{Role::Guest, true, true})},
         {Type::Welcome, Type::Refused, Type::Joined}},
        {"refused before the welcome", RelayLobby::Want::Host, {ToMessage(Refused{Refusal::Version})}, {Type::Refused}},
        {"no welcome first", RelayLobby::Want::Host, {ToMessage(RoomCode{"KXMTRA"})}, {Type::Fault}},
        {"two welcomes",
         RelayLobby::Want::Host,
         {ToMessage(Welcome{}), ToMessage(Welcome{})},
         {Type::Welcome, Type::Fault}},
        {"a welcome of another version", RelayLobby::Want::Host, {ToMessage(Welcome{2})}, {Type::Fault}},
        {"a room code to a guest",
         RelayLobby::Want::Join,
         {ToMessage(Welcome{}), ToMessage(RoomCode{"KXMTRA"})},
         {Type::Welcome, Type::Fault}},
        {"joined as spectator when joining",
         RelayLobby::Want::Join,
         {ToMessage(Welcome{}), ToMessage(Joined{Role::Spectator, true, true})},
         {Type::Welcome, Type::Fault}},
        {"a match message before the room",
         RelayLobby::Want::Host,
         {ToMessage(Welcome{}), keys},
         {Type::Welcome, Type::Fault}},
        {"a second room",
         RelayLobby::Want::Host,
         {ToMessage(Welcome{}), ToMessage(RoomCode{"KXMTRA"}), ToMessage(RoomCode{"ABCDEF"})},
         {Type::Welcome, Type::RoomCode, Type::Fault}},
        {"a message the client sends, from the relay",
         RelayLobby::Want::Host,
         {ToMessage(Welcome{}), ToMessage(HostRoom{})},
         {Type::Welcome, Type::Fault}},
        {"a bad payload", RelayLobby::Want::Host, {Message{Kind::Welcome, Bytes({1})}}, {Type::Fault}},
        {"watchers to a spectator",
         RelayLobby::Want::Watch,
         {ToMessage(Welcome{}), ToMessage(Joined{Role::Spectator, true, true}), ToMessage(Watchers{1})},
         {Type::Welcome, Type::Joined, Type::Fault}},
    };
    for (const auto& c : cases) {
        // Take changes the lobby's state, so each case starts with a new one. The same code is
        // given whatever the lobby wants, also to a host.
        RelayLobby lobby(c.want, "KXMTRA");
        // Stops the test before the loop below could index past the shorter list.
        ASSERT_EQ(c.from.size(), c.events.size()) << c.what;
        for (std::size_t i = 0; i < c.from.size(); ++i) {
            const RelayLobby::Event event = lobby.Take(c.from[i]);
            EXPECT_EQ(event.type, c.events[i]) << c.what << ", message " << i;
            // A Fault must come with a text that tells what went wrong.
            if (event.type == Type::Fault) {
                EXPECT_FALSE(event.text.empty()) << c.what;
            }
        }
    }
}

TEST(RoomProtocol, AMistypedCodeIsAskedForAgain) {
    // The whole exchange stays on one lobby: after NoSuchRoom the earlier welcome still counts, so
    // Retry gives just the new request, and the Joined that answers it is accepted without a
    // second Hello or Welcome.
    RelayLobby guest(RelayLobby::Want::Join, "KXMTRA");
    guest.Take(ToMessage(Welcome{}));
    EXPECT_EQ(guest.Take(ToMessage(Refused{Refusal::NoSuchRoom})).type, Type::Refused);
    EXPECT_EQ(guest.Retry(" kxmtrb"), ToMessage(JoinRoom{"KXMTRB"}));
    // Retry also replaces the stored code, in its cleaned-up form.
    EXPECT_EQ(guest.Code(), "KXMTRB");
    EXPECT_EQ(guest.Take(ToMessage(Joined{Role::Guest, true, true})).type, Type::Joined);

    RelayLobby watcher(RelayLobby::Want::Watch, "KXMTRA");
    // The kind of request follows what the lobby was made for, so a watcher's retry is a Watch and
    // not a JoinRoom.
    EXPECT_EQ(watcher.Retry("ABCDEF"), ToMessage(Watch{"ABCDEF"}));
}

TEST(RoomProtocol, TheEventsCarryWhatTheMessagesSay) {
    RelayLobby host(RelayLobby::Want::Host);
    host.Take(ToMessage(Welcome{}));
    // For a host the code comes from the relay. It must appear both in the event and in the lobby,
    // and its arrival is what puts the host in the room.
    const RelayLobby::Event room = host.Take(ToMessage(RoomCode{"BKXMTRA"}));
    EXPECT_EQ(room.code, "BKXMTRA");
    EXPECT_EQ(host.Code(), "BKXMTRA");
    EXPECT_TRUE(host.InRoom());
    EXPECT_EQ(host.Take(ToMessage(Watchers{5})).count, 5);
    EXPECT_EQ(host.Take(ToMessage(PeerLeft{Role::Guest})).role, Role::Guest);
    // A refusal can also come when the client is already in a room. It is still a Refused event,
    // not a Fault, and takes its text from RefusalText.
    const RelayLobby::Event refused = host.Take(ToMessage(Refused{Refusal::Flood}));
    EXPECT_EQ(refused.reason, Refusal::Flood);
    EXPECT_EQ(refused.text, RefusalText(Refusal::Flood));

    RelayLobby watcher(RelayLobby::Want::Watch, "kxmtra");
    // The constructor cleans up the typed code at once, before any message is taken; being in the
    // room has to wait for Joined.
    EXPECT_EQ(watcher.Code(), "KXMTRA");
    EXPECT_FALSE(watcher.InRoom());
    watcher.Take(ToMessage(Welcome{}));
    // The two presence flags differ on purpose of the check: with equal values, a lobby that
    // swapped host and guest would still pass.
    const RelayLobby::Event joined = watcher.Take(ToMessage(Joined{Role::Spectator, false, true}));
    EXPECT_EQ(joined.role, Role::Spectator);
    EXPECT_FALSE(joined.hostPresent);
    EXPECT_TRUE(joined.guestPresent);
    EXPECT_TRUE(watcher.InRoom());
}

} // namespace
} // namespace kalo::net
