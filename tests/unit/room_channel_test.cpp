// A match's channel through a relay's room: the lobby before the match, the relay's news
// kept from the match, and the room's end closing the channel behind what came before it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_channel.h"
#include "net/room_protocol.h"
#include "replay/lockstep_messages.h"
#include "replay/room_channel.h"

namespace kalo::platform {
namespace {

using net::RelayLobby;
using net::Role;
using test::FakeChannel;
using test::FakeClock;

// The code in the relay's form. The guest and spectator test types it as " kxmtra " and still
// expects this text in the request, so it has to stay in capitals with no spaces around it.
constexpr const char* kCode = "KXMTRA";

// Stands in for a message of the match, as opposed to the relay's own news. The tests give
// different times so that a lost, extra or reordered message shows up when lists are compared.
net::Message Promise(Side side, int64_t micros) { return WritePromise({side, micros}); }

// Records what the room reports through its callbacks. These capture this, so a Heard must stay
// where it is and outlive the room using it; each test declares it before the room for that
// reason.
struct Heard {
    std::vector<std::string> codes;
    std::vector<int> watchers;
    std::vector<std::string> notices;
    RoomChannel::News News() {
        return {[this](const std::string& c) { codes.push_back(c); }, [this](int n) { watchers.push_back(n); },
                [this](const std::string& l) { notices.push_back(l); }};
    }
};

// Takes messages until Take() gives nothing. The tests drain before they check that the channel
// has closed, because messages that came before the end must still be handed out first.
std::vector<net::Message> Drain(RoomChannel& room) {
    std::vector<net::Message> out;
    while (std::optional<net::Message> m = room.Take()) out.push_back(*m);
    return out;
}

TEST(RoomChannel, AHostGetsItsCodeAndPlaysOnceTheGuestHasCome) {
    FakeClock clock;
    FakeChannel relay(clock);
    Heard heard;
    RoomChannel room(relay, RelayLobby::Want::Host, "", heard.News());
    room.Begin();
    // Both requests go out from Begin() alone: the relay has not given its Welcome yet, so the
    // host doesn't wait for it before asking for a room.
    ASSERT_EQ(relay.sent.size(), 2u);
    EXPECT_EQ(relay.sent[0].kind, net::Kind::Hello);
    EXPECT_EQ(relay.sent[1].kind, net::Kind::HostRoom);

    relay.Give({net::ToMessage(net::Welcome{}), net::ToMessage(net::RoomCode{kCode})});
    EXPECT_FALSE(room.PollRoom()) << "no guest yet";
    EXPECT_EQ(heard.codes, std::vector<std::string>{kCode});
    EXPECT_EQ(room.Code(), kCode);
    EXPECT_FALSE(room.Send(Promise(Side::Host, 5))) << "nothing of the match goes out before the guest";

    // The guest comes, pings; a spectator comes; the guest's messages come through unchanged.
    relay.Give({net::ToMessage(net::PeerJoined{Role::Guest}), WritePing({7, 99}, false),
                net::ToMessage(net::Watchers{1}), Promise(Side::Guest, 14'284)});
    // AwaitRoom() returns a reason when it fails and nothing when the room is reached, so false is
    // success here.
    EXPECT_FALSE(room.AwaitRoom(clock, 1'000'000));
    EXPECT_TRUE(room.Send(Promise(Side::Host, 14'284)));
    EXPECT_EQ(relay.sent.back(), Promise(Side::Host, 14'284));
    // The ping and the promise arrived in the same batch as PeerJoined, and both must survive the
    // wait in order. The Watchers message between them is missing from the list because it goes to
    // the callback instead.
    EXPECT_EQ(Drain(room), (std::vector<net::Message>{WritePing({7, 99}, false), Promise(Side::Guest, 14'284)}));
    EXPECT_EQ(heard.watchers, std::vector<int>{1});
    EXPECT_TRUE(room.Open());

    // What the guest said before it left comes first; then the channel is closed.
    relay.Give(
        {WriteBye({ByeReason::Leaving, {}}), net::ToMessage(net::PeerLeft{Role::Guest}), Promise(Side::Guest, 99'999)});
    // The promise at 99'999 was queued behind PeerLeft, so it must not come out: the guest's
    // leaving ends the match for the host, and only the Bye before it is delivered.
    EXPECT_EQ(Drain(room), std::vector<net::Message>{WriteBye({ByeReason::Leaving, {}})});
    EXPECT_FALSE(room.Open());
    EXPECT_EQ(room.Reason(), "the guest left the room");
    EXPECT_FALSE(relay.open) << "the relay's connection is closed with it";
}

TEST(RoomChannel, AGuestAndASpectatorTakeTheRecordThatFollowsJoining) {
    struct Case {
        RelayLobby::Want want;
        Role role;
        net::Message request;
        bool sends;
    };
    const Case cases[] = {{RelayLobby::Want::Join, Role::Guest, net::ToMessage(net::JoinRoom{kCode}), true},
                          {RelayLobby::Want::Watch, Role::Spectator, net::ToMessage(net::Watch{kCode}), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.role));
        FakeClock clock;
        FakeChannel relay(clock);
        Heard heard;
        // Lower case and spaces on purpose, to show that the typed code is tidied before it is
        // sent.
        RoomChannel room(relay, c.want, " kxmtra ", heard.News());
        const std::vector<net::Message> record = WriteStart("vornix-replay 2\n");
        relay.Give(net::ToMessage(net::Welcome{}));
        relay.Give(net::ToMessage(net::Joined{c.role, true, c.role == Role::Spectator}));
        relay.Give(record);
        // Begin() isn't called here, yet two messages are expected below, so AwaitRoom() has to
        // send the opening requests itself.
        EXPECT_FALSE(room.AwaitRoom(clock, 1'000'000));
        ASSERT_EQ(relay.sent.size(), 2u);
        EXPECT_EQ(relay.sent[1], c.request) << "the code as typed, in the relay's form";
        // The record was already waiting behind Joined when the room was reached. Reading too far
        // during the wait, or dropping what was left, would lose its start.
        EXPECT_EQ(Drain(room), record);
        EXPECT_EQ(room.Send(Promise(Side::Guest, 1)), c.sends) << "a spectator never sends";
    }
}

TEST(RoomChannel, ASpectatorFollowsThePlayerStillThereUntilBothHaveLeft) {
    FakeClock clock;
    FakeChannel relay(clock);
    Heard heard;
    RoomChannel room(relay, RelayLobby::Want::Watch, kCode, heard.News());
    // The host leaves first, while the guest's promise is still behind it. For a spectator one
    // departure is not the end, unlike the guest's leaving in the host's test above.
    relay.Give({net::ToMessage(net::Welcome{}), net::ToMessage(net::Joined{Role::Spectator, true, true}),
                net::ToMessage(net::PeerLeft{Role::Host}), Promise(Side::Guest, 50'000)});
    ASSERT_FALSE(room.AwaitRoom(clock, 1'000'000));
    EXPECT_EQ(Drain(room), std::vector<net::Message>{Promise(Side::Guest, 50'000)});
    EXPECT_TRUE(room.Open());
    relay.Give(net::ToMessage(net::PeerLeft{Role::Guest}));
    // PeerLeft is the relay's news, so it closes the channel without appearing as a message.
    EXPECT_EQ(Drain(room), std::vector<net::Message>{});
    EXPECT_FALSE(room.Open());
    EXPECT_EQ(room.Reason(), "both players have left the room");
}

TEST(RoomChannel, TheRoomNotReachedSaysWhy) {
    struct Case {
        const char* what;
        RelayLobby::Want want;
        std::vector<net::Message> relay;
        bool closedByRelay;
        std::string reason;
    };
    // Refusals take their wording from RefusalText, so only the prefix is fixed here; the other
    // reasons are compared word for word. The last two rows both run out of time but differ in how
    // far they got: after a RoomCode the reason is "nobody came", with no answer at all it is "the
    // relay did not answer".
    const Case cases[] = {
        {"no room has the code",
         RelayLobby::Want::Join,
         {net::ToMessage(net::Welcome{}), net::ToMessage(net::Refused{net::Refusal::NoSuchRoom})},
         false,
         "the relay says: " + std::string(net::RefusalText(net::Refusal::NoSuchRoom))},
        {"the room has its guest",
         RelayLobby::Want::Join,
         {net::ToMessage(net::Welcome{}), net::ToMessage(net::Refused{net::Refusal::RoomFull})},
         false,
         "the relay says: " + std::string(net::RefusalText(net::Refusal::RoomFull))},
        {"another protocol version",
         RelayLobby::Want::Host,
         {net::ToMessage(net::Refused{net::Refusal::Version})},
         false,
         "the relay says: " + std::string(net::RefusalText(net::Refusal::Version))},
        {"a match message before the room",
         RelayLobby::Want::Watch,
         {net::ToMessage(net::Welcome{}), Promise(Side::Host, 3)},
         false,
         "the relay broke its protocol (a match message before the room)"},
        {"a room code sent to a guest",
         RelayLobby::Want::Join,
         {net::ToMessage(net::Welcome{}), net::ToMessage(net::RoomCode{kCode})},
         false,
         "the relay broke its protocol (an unexpected room message)"},
        {"the relay went away",
         RelayLobby::Want::Host,
         {net::ToMessage(net::Welcome{})},
         true,
         "the relay closed the connection: the other side closed the connection"},
        {"nobody came within the time",
         RelayLobby::Want::Host,
         {net::ToMessage(net::Welcome{}), net::ToMessage(net::RoomCode{kCode})},
         false,
         "nobody came"},
        {"the relay never answered", RelayLobby::Want::Join, {}, false, "the relay did not answer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeClock clock;
        FakeChannel relay(clock);
        Heard heard;
        RoomChannel room(relay, c.want, kCode, heard.News());
        relay.Give(c.relay);
        // The Welcome is given before the connection closes, and the relay's own reason must end
        // up after the room's prefix in the expected text.
        if (c.closedByRelay) {
            relay.open = false;
            relay.reason = "the other side closed the connection";
        }
        const int64_t began = clock.now;
        // If the room were reached by mistake, value_or gives a text that no case expects, so the
        // failure is easy to read.
        EXPECT_EQ(room.AwaitRoom(clock, 3'000'000).value_or("(in the room)"), c.reason);
        EXPECT_LE(clock.now - began, 3'000'000) << "the wait ends at its time";
        EXPECT_FALSE(room.Send(Promise(Side::Host, 1)));
    }
}

TEST(RoomChannel, AWaitForTheGuestEndsWhenStopped) {
    FakeClock clock;
    FakeChannel relay(clock);
    Heard heard;
    RoomChannel room(relay, RelayLobby::Want::Host, "", heard.News());
    relay.Give({net::ToMessage(net::Welcome{}), net::ToMessage(net::RoomCode{kCode})});
    // The question is answered no at the first three looks and yes at the fourth, which leaves
    // exactly three waits in between. A loop that spun without sleeping would show fewer.
    int asked = 0;
    // No time limit is passed and no guest ever joins, so the stop question is what has to end
    // this wait.
    EXPECT_EQ(room.AwaitRoom(clock, std::nullopt, [&asked] { return ++asked > 3; }).value_or(""), "stopped");
    EXPECT_EQ(relay.waits, 3) << "it sleeps between the looks";
}

} // namespace
} // namespace kalo::platform
