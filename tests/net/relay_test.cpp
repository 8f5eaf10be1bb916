// The relay on 127.0.0.1 with scripted clients: pairing in rooms, messages passed on in
// order and unchanged, spectators who catch up with the match from its start, codes that
// expire; and hostile clients (bad frames, floods, slow readers, half-open connections,
// guessed codes) that leave every other room unharmed.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

#include "net/room_code.h"
#include "net_clients.h"
#include "programs/relay/relay_server.h"

namespace kalo::net::test {
namespace {

using relay::RelayConfig;
using relay::RelayServer;
using Type = RelayLobby::Event::Type;

// The limits of the tests' relay: short enough that a silent connection is found out in
// a second or two, roomy enough for a test's players to send fast.
RelayConfig TestConfig() {
    RelayConfig config;
    config.bind = "127.0.0.1";
    config.port = 0;
    config.setUpTimeout = std::chrono::milliseconds(1000);
    config.pingAfter = std::chrono::milliseconds(1000);
    config.lobbyTimeout = std::chrono::milliseconds(2000);
    config.limits = RateLimits{2000, 2000, 8 * 1024 * 1024, 8 * 1024 * 1024};
    config.socketSendBuffer = 32 * 1024;
    return config;
}

class RelayTest : public ::testing::Test {
protected:
    void Start(const RelayConfig& config = TestConfig()) {
        auto random = std::make_shared<std::mt19937>(std::random_device{}());
        RelayServer::OpenResult opened =
            RelayServer::Open(config, [random] { return static_cast<uint8_t>((*random)() & 0xff); });
        ASSERT_TRUE(opened.server) << opened.error;
        server_ = std::move(opened.server);
        port_ = server_->Port();
        thread_ = std::thread([this] { server_->Run(false); });
    }
    void SetUp() override { Start(); }
    void TearDown() override {
        if (!server_) return;
        server_->Stop();
        thread_.join();
    }

    // A host with its room and a guest in it.
    struct Room {
        std::unique_ptr<RelayClient> host;
        std::unique_ptr<RelayClient> guest;
        std::string code;
    };
    Room Paired() {
        Room room;
        room.host = RelayClient::Host(port_);
        EXPECT_TRUE(room.host->Await(Type::RoomCode));
        room.code = room.host->Code();
        room.guest = RelayClient::Join(port_, room.code);
        EXPECT_TRUE(room.guest->Await(Type::Joined));
        EXPECT_TRUE(room.host->Await(Type::PeerJoined));
        return room;
    }

    // Both players of a room send count messages each; each takes the other's, in order
    // and unchanged. Only what came after those taken before is looked at.
    void Exchange(Room& room, uint32_t count, uint32_t first = 0) {
        const std::size_t hostHad = room.host->match.size(), guestHad = room.guest->match.size();
        std::vector<Message> fromHost, fromGuest;
        for (uint32_t i = first; i < first + count; ++i) {
            fromHost.push_back({i % 2 ? Kind::Promise : Kind::Keys, Numbered(1, i, 5 + i % 40)});
            fromGuest.push_back({i % 2 ? Kind::Digest : Kind::Keys, Numbered(2, i, 5 + i % 30)});
            ASSERT_TRUE(room.host->Send(fromHost.back().kind, fromHost.back().payload)) << room.host->link().Reason();
            ASSERT_TRUE(room.guest->Send(fromGuest.back().kind, fromGuest.back().payload));
        }
        const auto states = [&] {
            const relay::RelayCounts counts = server_->Counts();
            return "host: " + room.host->link().Reason() + ", guest: " + room.guest->link().Reason() +
                   ", connections " + std::to_string(counts.connections) + ", passed on " +
                   std::to_string(counts.passedOn);
        };
        ASSERT_TRUE(room.guest->AwaitMatch(guestHad + count)) << states();
        ASSERT_TRUE(room.host->AwaitMatch(hostHad + count)) << states();
        EXPECT_EQ(std::vector<Message>(room.guest->match.begin() + static_cast<std::ptrdiff_t>(guestHad),
                                       room.guest->match.end()),
                  fromHost);
        EXPECT_EQ(std::vector<Message>(room.host->match.begin() + static_cast<std::ptrdiff_t>(hostHad),
                                       room.host->match.end()),
                  fromGuest);
    }

    // The room is as it was: both still there, nobody told of a leaving.
    void Unharmed(Room& room) {
        EXPECT_EQ(room.host->link().State(), LinkState::Open);
        EXPECT_EQ(room.guest->link().State(), LinkState::Open);
        EXPECT_EQ(room.host->Count(Type::PeerLeft), 0);
        EXPECT_EQ(room.guest->Count(Type::PeerLeft), 0);
        EXPECT_TRUE(room.host->Refusals().empty());
        EXPECT_TRUE(room.guest->Refusals().empty());
    }

    std::unique_ptr<RelayServer> server_;
    uint16_t port_ = 0;
    std::thread thread_;
};

TEST_F(RelayTest, TwoPlayersArePairedAndTakeEachOthersMessagesInOrder) {
    Room room = Paired();
    EXPECT_EQ(NormalizeRoomCode(room.code), room.code);
    EXPECT_EQ(room.code.size(), kRoomCodeLetters);
    const RelayLobby::Event* joined = room.guest->Last(Type::Joined);
    ASSERT_NE(joined, nullptr);
    EXPECT_EQ(joined->role, Role::Guest);
    EXPECT_TRUE(joined->hostPresent);
    Exchange(room, 1000);
    // Nothing a client takes names another client's address.
    for (RelayClient* client : {room.host.get(), room.guest.get()})
        for (const Message& m : client->all) {
            const std::string bytes(m.payload.begin(), m.payload.end());
            EXPECT_EQ(bytes.find("127.0.0.1"), std::string::npos);
        }
    EXPECT_EQ(server_->Counts().rooms, 1u);
}

TEST_F(RelayTest, RoomsAreApartAndAFullRoomTakesNoThirdPlayer) {
    Room a = Paired();
    Room b = Paired();
    EXPECT_NE(a.code, b.code);
    Exchange(a, 200);
    Exchange(b, 50, 7000);
    // Each took only its own room's: the other room's numbers never came.
    for (const Message& m : a.guest->match) EXPECT_LT(NumberOf(m), 200u);
    for (const Message& m : b.guest->match) EXPECT_GE(NumberOf(m), 7000u);

    RelayClient third(port_, RelayLobby::Want::Join, a.code);
    ASSERT_TRUE(third.Await(Type::Refused));
    EXPECT_EQ(third.Refusals(), (std::vector<Refusal>{Refusal::RoomFull}));
    // Refused a place, it may still watch on the same connection.
    EXPECT_EQ(third.link().State(), LinkState::Open);
    third.Send(Kind::Watch, ToMessage(Watch{a.code}).payload);
    EXPECT_TRUE(third.Until([&] {
        return std::any_of(third.all.begin(), third.all.end(), [](const Message& m) { return m.kind == Kind::Joined; });
    }));
}

// Spectators take the match's record from its start, then follow live; what they take is
// what the players sent, and two spectators who came at different times took the same.
TEST_F(RelayTest, SpectatorsCatchUpWithWhatThePlayersSentThenFollowLive) {
    Room room = Paired();
    std::vector<Message> hostRecord, guestRecord;
    uint32_t n = 0;
    const auto play = [&](int messages) {
        for (int i = 0; i < messages; ++i, ++n) {
            const Kind kind = n == 0 ? Kind::Start : n % 3 == 0 ? Kind::Promise : Kind::Keys;
            const Message fromHost{kind, Numbered(1, n, n == 0 ? 9000 : 8)};
            const Message fromGuest{n % 3 == 0 ? Kind::Digest : Kind::Keys, Numbered(2, n)};
            room.host->Send(fromHost.kind, fromHost.payload);
            room.guest->Send(fromGuest.kind, fromGuest.payload);
            if (ClassOf(fromHost.kind) == KindClass::Record) hostRecord.push_back(fromHost);
            if (ClassOf(fromGuest.kind) == KindClass::Record) guestRecord.push_back(fromGuest);
        }
        // Once both players took it all, the relay has passed it all on.
        ASSERT_TRUE(room.guest->AwaitMatch(n));
        ASSERT_TRUE(room.host->AwaitMatch(n));
    };
    const auto records = [](const std::vector<Message>& messages, uint8_t sender) {
        std::vector<Message> out;
        for (const Message& m : messages)
            if (ClassOf(m.kind) == KindClass::Record && (sender == 0 || m.payload[0] == sender)) out.push_back(m);
        return out;
    };

    play(300);
    std::unique_ptr<RelayClient> early = RelayClient::Watch(port_, room.code);
    ASSERT_TRUE(early->Await(Type::Joined));
    ASSERT_TRUE(early->AwaitMatch(records(room.guest->match, 0).size() + records(room.host->match, 0).size()));
    ASSERT_TRUE(room.host->Await(Type::Watchers));
    EXPECT_EQ(room.host->Last(Type::Watchers)->count, 1);
    // Caught up: the record only, both players' in the order they sent it.
    EXPECT_EQ(early->match.size(), hostRecord.size() + guestRecord.size());
    EXPECT_EQ(records(early->match, 1), hostRecord);
    EXPECT_EQ(records(early->match, 2), guestRecord);

    const std::size_t caughtUp = early->match.size();
    play(300);
    // Live, the spectator takes the transient messages too (promises and digests).
    ASSERT_TRUE(early->AwaitMatch(caughtUp + 600));
    std::unique_ptr<RelayClient> late = RelayClient::Watch(port_, room.code);
    ASSERT_TRUE(late->Await(Type::Joined));
    ASSERT_TRUE(late->AwaitMatch(hostRecord.size() + guestRecord.size()));
    EXPECT_EQ(records(early->match, 1), hostRecord);
    EXPECT_EQ(records(early->match, 2), guestRecord);
    EXPECT_EQ(records(late->match, 0), records(early->match, 0));
    EXPECT_EQ(late->match, records(early->match, 0)) << "catching up gives the record alone";
    EXPECT_EQ(late->Last(Type::Joined)->role, Role::Spectator);
    EXPECT_TRUE(late->Last(Type::Joined)->guestPresent);
}

TEST_F(RelayTest, ALateGuestTakesWhatTheHostKeptBeforeIt) {
    std::unique_ptr<RelayClient> host = RelayClient::Host(port_);
    ASSERT_TRUE(host->Await(Type::RoomCode));
    // A spectator from the start takes everything live: once it has the host's two
    // messages, the relay has passed them on (and kept the one of the record).
    std::unique_ptr<RelayClient> early = RelayClient::Watch(port_, host->Code());
    ASSERT_TRUE(early->Await(Type::Joined));
    ASSERT_TRUE(host->Await(Type::Watchers));
    const Message start{Kind::Start, Numbered(1, 0, 3000)};
    const Message promise{Kind::Promise, Numbered(1, 1)};
    host->Send(start.kind, start.payload);
    host->Send(promise.kind, promise.payload);
    ASSERT_TRUE(early->AwaitMatch(2));
    EXPECT_EQ(early->match, (std::vector<Message>{start, promise}));
    // The guest and a later spectator take the record kept before them, not the promise.
    std::unique_ptr<RelayClient> guest = RelayClient::Join(port_, host->Code());
    ASSERT_TRUE(guest->AwaitMatch(1));
    EXPECT_EQ(guest->match, (std::vector<Message>{start}));
    std::unique_ptr<RelayClient> late = RelayClient::Watch(port_, host->Code());
    ASSERT_TRUE(late->AwaitMatch(1));
    EXPECT_EQ(late->match, (std::vector<Message>{start}));
    ASSERT_TRUE(early->Await(Type::PeerJoined));
    EXPECT_EQ(early->match.size(), 2u);
}

TEST_F(RelayTest, ASpectatorThatSendsIsRefusedAndThePlayersPlayOn) {
    Room room = Paired();
    std::unique_ptr<RelayClient> watcher = RelayClient::Watch(port_, room.code);
    ASSERT_TRUE(watcher->Await(Type::Joined));
    watcher->Send(Kind::Keys, Numbered(3, 1));
    ASSERT_TRUE(watcher->AwaitClosed());
    EXPECT_EQ(watcher->Refusals(), (std::vector<Refusal>{Refusal::SpectatorSends}));
    Exchange(room, 100);
    for (const Message& m : room.host->match) EXPECT_NE(m.payload[0], 3);
    for (const Message& m : room.guest->match) EXPECT_NE(m.payload[0], 3);
    Unharmed(room);
}

TEST_F(RelayTest, ACodeExpiresWhenBothPlayersHaveLeft) {
    const struct {
        const char* what;
        bool guestComes;
        bool hostFirst;
    } cases[] = {{"host first", true, true}, {"guest first", true, false}, {"a host nobody joined", false, true}};
    for (const auto& c : cases) {
        std::unique_ptr<RelayClient> host = RelayClient::Host(port_);
        ASSERT_TRUE(host->Await(Type::RoomCode)) << c.what;
        const std::string code = host->Code();
        std::unique_ptr<RelayClient> guest;
        if (c.guestComes) {
            guest = RelayClient::Join(port_, code);
            ASSERT_TRUE(guest->Await(Type::Joined)) << c.what;
        }
        std::unique_ptr<RelayClient> watcher = RelayClient::Watch(port_, code);
        ASSERT_TRUE(watcher->Await(Type::Joined)) << c.what;
        if (c.hostFirst) {
            host.reset();
            if (guest) {
                ASSERT_TRUE(guest->Await(Type::PeerLeft)) << c.what;
                EXPECT_EQ(guest->Last(Type::PeerLeft)->role, Role::Host);
            }
            guest.reset();
        } else {
            guest.reset();
            ASSERT_TRUE(host->Await(Type::PeerLeft)) << c.what;
            EXPECT_EQ(host->Last(Type::PeerLeft)->role, Role::Guest);
            host.reset();
        }
        // The spectator sees each player leave, then the relay closes it.
        ASSERT_TRUE(watcher->AwaitClosed()) << c.what;
        EXPECT_EQ(watcher->Count(Type::PeerLeft), c.guestComes ? 2 : 1) << c.what;
        EXPECT_NE(watcher->link().Reason().find("closed the connection"), std::string::npos) << c.what;

        RelayClient tooLate(port_, RelayLobby::Want::Join, code);
        ASSERT_TRUE(tooLate.Await(Type::Refused)) << c.what;
        EXPECT_EQ(tooLate.Refusals(), (std::vector<Refusal>{Refusal::NoSuchRoom})) << c.what;
    }
    EXPECT_EQ(server_->Counts().rooms, 0u);
}

// --- hostile clients -------------------------------------------------------------------

std::vector<uint8_t> Wire(const std::vector<Control>& controls) {
    std::vector<uint8_t> wire;
    for (const Control& c : controls) AppendControl(wire, c);
    return wire;
}

TEST_F(RelayTest, BadFramesCloseTheirConnectionAndNoOtherRoom) {
    Room room = Paired();
    Room watched = Paired();
    std::unique_ptr<RelayClient> watcher = RelayClient::Watch(port_, watched.code);
    ASSERT_TRUE(watcher->Await(Type::Joined));

    std::vector<uint8_t> keys;
    AppendEnvelope(keys, Kind::Keys, Numbered(9, 1));
    const std::vector<uint8_t> hello = Wire({Hello{}});
    const std::vector<uint8_t> shortPing(130, 0);
    const struct {
        const char* what;
        bool hello; // say hello first
        std::vector<uint8_t> wire; // the bytes after the upgrade
        std::optional<Refusal> refusal;
    } cases[] = {
        {"a text message", false, RawClient::MakeFrame(0x81, Wire({Hello{}})), Refusal::BadMessage},
        {"an empty message", false, RawClient::MakeFrame(0x82, {}), Refusal::BadMessage},
        {"an envelope cut short", false, RawClient::MakeFrame(0x82, std::vector<uint8_t>{1, 1, 0, 2, 0}),
         Refusal::BadMessage},
        {"an envelope of no kind", false, RawClient::MakeFrame(0x82, std::vector<uint8_t>{1, 0x77, 0, 0}),
         Refusal::BadMessage},
        {"an envelope of another version", false, RawClient::MakeFrame(0x82, std::vector<uint8_t>{9, 1, 0, 2, 0, 1}),
         Refusal::Version},
        {"hello of another version", false, RawClient::MakeFrame(0x82, Wire({Hello{2}})), Refusal::Version},
        {"a bad hello", false, RawClient::MakeFrame(0x82, std::vector<uint8_t>{1, 1, 0, 1, 0}), Refusal::BadMessage},
        {"keys before hello", false, RawClient::MakeFrame(0x82, keys), Refusal::Protocol},
        {"hello twice", true, RawClient::MakeFrame(0x82, hello), Refusal::Protocol},
        {"keys in no room", true, RawClient::MakeFrame(0x82, keys), Refusal::Protocol},
        {"the relay's own message", true, RawClient::MakeFrame(0x82, Wire({Welcome{}})), Refusal::Protocol},
        {"a room and a second room", true, RawClient::MakeFrame(0x82, Wire({HostRoom{}, HostRoom{}})),
         Refusal::Protocol},
        {"a code outside the alphabet", true,
         RawClient::MakeFrame(0x82, std::vector<uint8_t>{1, 5, 0, 7, 6, 'I', 'I', 'I', 'I', 'I', 'I'}),
         Refusal::BadMessage},
        {"a message longer than the relay takes", true, RawClient::MakeFrame(0x82, {}, true, kMaxWireMessageBytes + 1),
         std::nullopt},
        {"a frame not masked", true, RawClient::MakeFrame(0x82, hello, false), std::nullopt},
        {"reserved bits", true, RawClient::MakeFrame(0xc2, hello), std::nullopt},
        {"an opcode nobody names", true, RawClient::MakeFrame(0x83, hello), std::nullopt},
        {"a continuation with nothing to continue", true, RawClient::MakeFrame(0x80, hello), std::nullopt},
        {"a control frame in pieces", true, RawClient::MakeFrame(0x09, {}), std::nullopt},
        {"a control frame too long", true, RawClient::MakeFrame(0x89, shortPing), std::nullopt},
        {"a close frame of one byte", true, RawClient::MakeFrame(0x88, std::vector<uint8_t>{3}), std::nullopt},
    };
    uint32_t n = 0;
    for (const auto& c : cases) {
        RawClient hostile(port_);
        ASSERT_TRUE(hostile.Upgrade(port_)) << c.what;
        if (c.hello) {
            ASSERT_TRUE(hostile.SendBinary(hello)) << c.what;
        }
        ASSERT_TRUE(hostile.Write(c.wire)) << c.what;
        const RawClient::Seen seen = hostile.ReadUntilEnd(false);
        EXPECT_TRUE(seen.ended) << c.what;
        if (c.refusal) {
            EXPECT_EQ(seen.Refusals(), (std::vector<Refusal>{*c.refusal})) << c.what;
            EXPECT_EQ(seen.closeCode, 1008) << c.what;
        }
        Exchange(room, 20, n);
        n += 20;
    }
    // Garbage where the upgrade should be.
    for (const char* junk : {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03",
                             "GET / HTTP/1.1\r\nUpgrade: websocket\r\n\r\n"}) {
        RawClient hostile(port_);
        ASSERT_TRUE(hostile.Write(std::string_view(junk))) << junk;
        std::vector<uint8_t> answer;
        EXPECT_TRUE(hostile.ReadUntilEnd(false).ended) << junk;
    }
    Exchange(room, 20, n);
    Unharmed(room);
    Unharmed(watched);
    EXPECT_EQ(watcher->link().State(), LinkState::Open);
    // And the relay still takes new rooms.
    Room after = Paired();
    Exchange(after, 10);
}

TEST_F(RelayTest, AFloodingPlayerIsClosedAndItsGuestToldWhileOtherRoomsPlayOn) {
    RelayConfig config = TestConfig();
    config.limits = RateLimits{100, 200, 1024 * 1024, 1024 * 1024};
    TearDown();
    Start(config);
    Room calm = Paired();
    const struct {
        const char* what;
        bool pings; // a flood of pings rather than of messages
    } cases[] = {{"messages, many to a write", false}, {"pings", true}};
    for (const auto& c : cases) {
        Room flooded = Paired();
        if (c.pings) {
            // The flooder's link sends no pings of its own: the raw client does, in its room.
            RawClient flooder(port_);
            ASSERT_TRUE(flooder.Upgrade(port_));
            ASSERT_TRUE(flooder.SendControls({Hello{}, JoinRoom{calm.code}}));
            std::vector<uint8_t> pings;
            for (int i = 0; i < 400; ++i) {
                const std::vector<uint8_t> ping = RawClient::MakeFrame(0x89, std::vector<uint8_t>{1, 2});
                pings.insert(pings.end(), ping.begin(), ping.end());
            }
            ASSERT_TRUE(flooder.Write(pings));
            const RawClient::Seen seen = flooder.ReadUntilEnd(true);
            EXPECT_TRUE(seen.ended) << c.what;
            EXPECT_NE(std::find(seen.messages.begin(), seen.messages.end(), ToMessage(Refused{Refusal::Flood})),
                      seen.messages.end())
                << c.what;
        } else {
            // 300 promises in one message: more than the 200 a burst may hold.
            for (uint32_t i = 0; i < 300; ++i) flooded.host->Send(Kind::Promise, Numbered(1, i));
            ASSERT_TRUE(flooded.host->AwaitClosed()) << c.what;
            EXPECT_EQ(flooded.host->Refusals(), (std::vector<Refusal>{Refusal::Flood})) << c.what;
            ASSERT_TRUE(flooded.guest->Await(Type::PeerLeft)) << c.what;
            // What came within the limits was passed on, in order; nothing after.
            EXPECT_LE(flooded.guest->match.size(), 200u);
            for (std::size_t i = 0; i < flooded.guest->match.size(); ++i)
                EXPECT_EQ(flooded.guest->match[i].payload, Numbered(1, static_cast<uint32_t>(i)));
        }
        Exchange(calm, 50);
    }
    Unharmed(calm);
}

TEST_F(RelayTest, ASlowSpectatorIsDroppedWithoutSlowingThePlayers) {
    Room room = Paired();
    // A spectator that never reads: its socket holds little, and it takes nothing off it.
    RawClient slow(port_, 4096);
    ASSERT_TRUE(slow.Upgrade(port_));
    ASSERT_TRUE(slow.SendControls({Hello{}, Watch{room.code}}));
    ASSERT_TRUE(room.host->Until([&] {
        const RelayLobby::Event* w = room.host->Last(Type::Watchers);
        return w && w->count == 1;
    }));
    // The players go on, at their pace, while the spectator's share piles up at the relay.
    uint32_t n = 0;
    const auto dropped = [&] {
        const RelayLobby::Event* w = room.host->Last(Type::Watchers);
        return w && w->count == 0;
    };
    while (!dropped() && n < 4000) {
        const std::size_t had = room.guest->match.size();
        for (int i = 0; i < 20; ++i, ++n) room.host->Send(Kind::Ping, Numbered(1, n, 4000));
        ASSERT_TRUE(room.guest->AwaitMatch(had + 20)) << "the player waited for the spectator";
        room.host->Until([] { return true; });
    }
    EXPECT_TRUE(dropped()) << "the spectator was never dropped";
    EXPECT_EQ(server_->Counts().dropped, 1u);
    // Every message reached the guest, in order.
    ASSERT_EQ(room.guest->match.size(), n);
    for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(room.guest->match[i].payload, Numbered(1, i, 4000)) << i;
    EXPECT_TRUE(slow.EndedWithoutReading(Clock::now() + kPatience));
    Exchange(room, 50, n);
    Unharmed(room);
}

TEST_F(RelayTest, HalfOpenAndIdleConnectionsAreClosedWhileTheRoomsPlayOn) {
    Room room = Paired();
    // A connection that never upgrades; one that upgrades, says hello and falls silent,
    // answering no ping (a half-open one); a spectator doing the same; and a link that
    // answers pings but asks for no room.
    RawClient noUpgrade(port_);
    RawClient silent(port_);
    ASSERT_TRUE(silent.Upgrade(port_));
    ASSERT_TRUE(silent.SendControls({Hello{}}));
    RawClient silentWatcher(port_);
    ASSERT_TRUE(silentWatcher.Upgrade(port_));
    ASSERT_TRUE(silentWatcher.SendControls({Hello{}, Watch{room.code}}));
    std::unique_ptr<Link> lobbyOnly = Link::Connect(Local(port_));
    lobbyOnly->Send(ToMessage(Hello{}));

    bool noUpgradeEnded = false, silentEnded = false, watcherEnded = false;
    std::vector<Message> took;
    uint32_t n = 0;
    const Clock::time_point deadline = Clock::now() + kPatience;
    while (!(noUpgradeEnded && silentEnded && watcherEnded && lobbyOnly->State() == LinkState::Closed) &&
           Clock::now() < deadline) {
        // The room plays on meanwhile, a few messages at a time, well within its limits:
        // each round waits for the lobby-only link's messages and end for up to 20 ms.
        Exchange(room, 5, n);
        n += 5;
        while (std::optional<Message> m = lobbyOnly->Take()) took.push_back(std::move(*m));
        lobbyOnly->WaitUntil(Clock::now() + std::chrono::milliseconds(20));
        noUpgradeEnded = noUpgradeEnded || noUpgrade.EndedWithoutReading(Clock::now());
        silentEnded = silentEnded || silent.EndedWithoutReading(Clock::now());
        watcherEnded = watcherEnded || silentWatcher.EndedWithoutReading(Clock::now());
    }
    EXPECT_TRUE(noUpgradeEnded);
    EXPECT_TRUE(silentEnded);
    EXPECT_TRUE(watcherEnded);
    ASSERT_TRUE(WaitOn(*lobbyOnly, took, [&] { return lobbyOnly->State() == LinkState::Closed; }));
    EXPECT_EQ(took, (std::vector<Message>{ToMessage(Welcome{}), ToMessage(Refused{Refusal::Idle})}));
    // The silent spectator came and went; the players were told, and played on.
    room.host->Until([&] { return room.host->Count(Type::Watchers) >= 2; });
    ASSERT_GE(room.host->Count(Type::Watchers), 2);
    EXPECT_EQ(room.host->Last(Type::Watchers)->count, 0);
    Exchange(room, 20, n);
    Unharmed(room);
}

TEST_F(RelayTest, GuessingCodesIsBoundedPerConnection) {
    Room room = Paired();
    std::vector<std::string> guesses;
    for (const char* g : {"AAAAAA", "BBBBBB", "CCCCCC", "DDDDDD"})
        if (g != room.code) guesses.push_back(g);
    RelayClient guesser(port_, RelayLobby::Want::Join, guesses[0]);
    ASSERT_TRUE(guesser.Await(Type::Refused));
    guesser.Send(Kind::Watch, ToMessage(Watch{guesses[1]}).payload);
    ASSERT_TRUE(guesser.Until([&] { return guesser.Count(Type::Refused) >= 2; }));
    EXPECT_EQ(guesser.link().State(), LinkState::Open) << "a mistyped code may be typed again";
    guesser.Send(Kind::JoinRoom, ToMessage(JoinRoom{guesses[2]}).payload);
    ASSERT_TRUE(guesser.AwaitClosed());
    EXPECT_EQ(guesser.Refusals(),
              (std::vector<Refusal>{Refusal::NoSuchRoom, Refusal::NoSuchRoom, Refusal::TooManyGuesses}));
    EXPECT_EQ(guesser.Count(Type::Joined), 0);
    Exchange(room, 20);
    Unharmed(room);
}

TEST_F(RelayTest, AFullRelayRefusesMoreConnectionsOrRooms) {
    const struct {
        const char* what;
        std::size_t maxConnections;
        std::size_t maxRooms;
    } cases[] = {{"connections", 2, 0}, {"rooms", 100, 1}};
    for (const auto& c : cases) {
        RelayConfig config = TestConfig();
        config.maxConnections = c.maxConnections;
        config.maxRooms = c.maxRooms;
        TearDown();
        Start(config);
        Room room = Paired();
        RelayClient third(port_, RelayLobby::Want::Host);
        ASSERT_TRUE(third.AwaitClosed()) << c.what;
        EXPECT_EQ(third.Refusals(), (std::vector<Refusal>{Refusal::Busy})) << c.what;
        Exchange(room, 20);
        Unharmed(room);
    }
}

} // namespace
} // namespace kalo::net::test
