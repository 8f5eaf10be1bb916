// The link between two machines on 127.0.0.1: a host listens, a guest connects, both send
// and take whole messages in order; a peer that goes, breaks the protocol or floods is
// told apart, and waiting sleeps.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "net_clients.h"

namespace kalo::net::test {
namespace {

// Drives two links, or a link and a raw socket, through real connections on loopback and checks
// what arrives, the state each link ends in and the reason it gives. Most tests start from a
// connected pair, the host listening and the guest connecting, and the rest build one side by hand
// to control its timing or its bytes. Waiting goes through WaitOn, which takes messages as they
// come and tests a condition between them, so a test names the state or count it needs and does
// not sleep a fixed time.
struct Pair {
    std::unique_ptr<Link> host;
    std::unique_ptr<Link> guest;
};

// Returns once both sides report Open, so a test can send at once without racing the handshake.
// Port 0 lets the system pick a free port, which is why the guest's endpoint is built from Port()
// after listening.
Pair Connected(LinkOptions hostOptions = {}, LinkOptions guestOptions = {}) {
    Link::ListenResult listening = Link::Listen("127.0.0.1", 0, std::move(hostOptions));
    EXPECT_TRUE(listening.link) << listening.error;
    EXPECT_NE(listening.link->Port(), 0);
    EXPECT_EQ(listening.link->State(), LinkState::Listening);
    Pair pair;
    pair.host = std::move(listening.link);
    pair.guest = Link::Connect(Local(pair.host->Port()), std::move(guestOptions));
    std::vector<Message> none;
    // Nothing has been sent yet, so the messages these waits would collect are of no interest. The
    // guest is not touched while the host is waited on, so its half of the handshake has to
    // progress by itself.
    EXPECT_TRUE(WaitOn(*pair.host, none, [&] { return pair.host->State() == LinkState::Open; }));
    EXPECT_TRUE(WaitOn(*pair.guest, none, [&] { return pair.guest->State() == LinkState::Open; }));
    return pair;
}

// Counts user and system time of the calling thread alone, so work done on other threads does not
// disturb the measurement.
double ThreadCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST(Link, BothSidesTakeWhatTheOtherSentInOrder) {
    Pair pair = Connected();
    // Many at once (they go in few writes), of every size up to the largest.
    const std::size_t count = 600;
    std::vector<Message> fromHost, fromGuest;
    for (uint32_t i = 0; i < count; ++i) {
        // Six of the 600 (0, 100, up to 500) have the largest size. The rest ask for 0 to 36
        // bytes, but Numbered never goes below its 5-byte header, so message 37, which asks for 0,
        // still has 5.
        const std::size_t size = i % 100 == 0 ? kMaxPayloadBytes : i % 37;
        // The kinds follow different patterns by direction, and the sender byte is 1 or 2, so a
        // message with the wrong kind, place or direction fails the comparison.
        fromHost.push_back({i % 2 ? Kind::Keys : Kind::Promise, Numbered(1, i, size)});
        fromGuest.push_back({i % 3 ? Kind::Digest : Kind::Start, Numbered(2, i, size)});
    }
    for (std::size_t i = 0; i < count; ++i) {
        ASSERT_TRUE(pair.host->Send(fromHost[i]));
        ASSERT_TRUE(pair.guest->Send(fromGuest[i]));
    }
    std::vector<Message> atGuest, atHost;
    // The host's messages are left untaken while the guest's are drained, so they have to wait in
    // the link without loss.
    ASSERT_TRUE(WaitOn(*pair.guest, atGuest, [&] { return atGuest.size() >= count; }));
    ASSERT_TRUE(WaitOn(*pair.host, atHost, [&] { return atHost.size() >= count; }));
    EXPECT_EQ(atGuest, fromHost);
    EXPECT_EQ(atHost, fromGuest);
    EXPECT_FALSE(pair.host->Take());
}

TEST(Link, WhatIsSentBeforeTheLinkOpensGoesOutOnceItIs) {
    Link::ListenResult listening = Link::Listen("127.0.0.1", 0);
    ASSERT_TRUE(listening.link);
    std::unique_ptr<Link> guest = Link::Connect(Local(listening.link->Port()));
    // No wait for Open comes first: Send accepts the message while the handshake may still be
    // running.
    ASSERT_TRUE(guest->Send(Kind::Hello, Numbered(2, 1)));
    ASSERT_TRUE(guest->Send(Kind::Keys, Numbered(2, 2)));
    std::vector<Message> took;
    ASSERT_TRUE(WaitOn(*listening.link, took, [&] { return took.size() >= 2; }));
    EXPECT_EQ(took, (std::vector<Message>{{Kind::Hello, Numbered(2, 1)}, {Kind::Keys, Numbered(2, 2)}}));
}

TEST(Link, SendRefusesWhatCannotGo) {
    Pair pair = Connected();
    // One byte over the limit is refused even though the link is open.
    EXPECT_FALSE(pair.host->Send(Kind::Keys, std::vector<uint8_t>(kMaxPayloadBytes + 1)));
    // The state is checked without waiting, so Close has to take effect before it returns.
    pair.host->Close();
    EXPECT_EQ(pair.host->State(), LinkState::Closed);
    EXPECT_FALSE(pair.host->Send(Kind::Keys, Numbered(1, 1)));

    // Queued while the link still connects: a peer that never answers the handshake keeps
    // it there (a closed port would refuse at once, and the race with the refusal decides).
    SilentListener silent;
    // The port stays 0 when the listener could not bind or listen, and the test would then connect
    // to nothing.
    ASSERT_NE(silent.Port(), 0);
    LinkOptions small;
    // Two payloads of 50 bytes make exactly 100, so the second refusal depends on the envelope's
    // own bytes counting towards the limit too.
    small.maxUnsent = 100;
    std::unique_ptr<Link> unconnected = Link::Connect(Local(silent.Port()), small);
    EXPECT_TRUE(unconnected->Send(Kind::Keys, std::vector<uint8_t>(50)));
    EXPECT_FALSE(unconnected->Send(Kind::Keys, std::vector<uint8_t>(50))) << "more than 100 bytes queued";
}

TEST(Link, ListeningFailuresAreOneLine) {
    const struct {
        const char* address;
        const char* says;
    } cases[] = {
        {"no-address", "not an address"}, {"127.0.0.1:80", "not an address"}, {"127.0.0.256", "not an address"}};
    for (const auto& c : cases) {
        const Link::ListenResult result = Link::Listen(c.address, 0);
        EXPECT_FALSE(result.link) << c.address;
        EXPECT_NE(result.error.find(c.says), std::string::npos) << result.error;
        EXPECT_EQ(result.error.find('\n'), std::string::npos);
    }
    // The first link stays alive to the end of the test, which keeps its port taken when the
    // second tries it.
    Link::ListenResult first = Link::Listen("127.0.0.1", 0);
    ASSERT_TRUE(first.link);
    const Link::ListenResult second = Link::Listen("127.0.0.1", first.link->Port());
    EXPECT_FALSE(second.link);
    EXPECT_NE(second.error.find("cannot listen on 127.0.0.1:" + std::to_string(first.link->Port())), std::string::npos)
        << second.error;
}

TEST(Link, ConnectingWhereNothingListensCloses) {
    // A port that was just free: nothing listens there.
    uint16_t port = 0;
    {
        // The port is copied out before the scope ends, because the probe's end is what releases
        // it.
        Link::ListenResult probe = Link::Listen("127.0.0.1", 0);
        ASSERT_TRUE(probe.link);
        port = probe.link->Port();
    }
    std::unique_ptr<Link> link = Link::Connect(Local(port));
    std::vector<Message> none;
    ASSERT_TRUE(WaitOn(*link, none, [&] { return link->State() == LinkState::Closed; }));
    EXPECT_NE(link->Reason().find("cannot connect to 127.0.0.1:" + std::to_string(port)), std::string::npos)
        << link->Reason();
}

TEST(Link, APeerThatGoesIsGone) {
    Pair pair = Connected();
    ASSERT_TRUE(pair.guest->Send(Kind::Bye, Numbered(2, 9)));
    pair.guest.reset();
    std::vector<Message> took;
    ASSERT_TRUE(WaitOn(*pair.host, took, [&] { return pair.host->State() == LinkState::Closed; }));
    // What it sent before it went is still taken.
    EXPECT_EQ(took, (std::vector<Message>{{Kind::Bye, Numbered(2, 9)}}));
    EXPECT_NE(pair.host->Reason().find("the other side closed the connection"), std::string::npos)
        << pair.host->Reason();
}

TEST(Link, WhatWasSentBeforeTheCloseStillGoesOut) {
    // Each of these is a wire message of its own, so some still wait when the close comes,
    // by the close and by the link's end alike.
    for (const bool byDestructor : {false, true}) {
        SCOPED_TRACE(byDestructor ? "the link's end" : "Close");
        Pair pair = Connected();
        std::vector<Message> sent;
        for (uint32_t i = 0; i < 6; ++i) sent.push_back({Kind::Keys, Numbered(2, i, kMaxPayloadBytes)});
        sent.push_back({Kind::Bye, Numbered(2, 99)});
        for (const Message& m : sent) ASSERT_TRUE(pair.guest->Send(m));
        // Nothing waits for the queue to drain between the last Send and the close, so the closing
        // side itself has to finish the writing.
        if (byDestructor)
            pair.guest.reset();
        else
            pair.guest->Close();
        std::vector<Message> took;
        ASSERT_TRUE(WaitOn(*pair.host, took, [&] { return pair.host->State() == LinkState::Closed; }));
        EXPECT_EQ(took, sent);
        EXPECT_NE(pair.host->Reason().find("the other side closed the connection"), std::string::npos)
            << pair.host->Reason();
    }
}

TEST(Link, APeerThatStopsAnsweringIsGivenUp) {
    LinkOptions quick;
    // Short enough that silence is noticed well within the wait's 20 seconds.
    quick.pingAfter = std::chrono::milliseconds(200);
    Link::ListenResult listening = Link::Listen("127.0.0.1", 0, quick);
    ASSERT_TRUE(listening.link);
    RawClient silent(listening.link->Port());
    // After the upgrade this client neither reads nor answers pings, yet its socket stays open, so
    // only the missing answers can end the link.
    ASSERT_TRUE(silent.Upgrade(listening.link->Port()));
    std::vector<Message> none;
    ASSERT_TRUE(WaitOn(*listening.link, none, [&] { return listening.link->State() == LinkState::Closed; }));
    EXPECT_NE(listening.link->Reason().find("stopped answering"), std::string::npos) << listening.link->Reason();
}

// A hostile or broken peer: the listening side closes with one line saying what it did.
TEST(Link, APeerBreakingTheProtocolIsClosedWithTheReason) {
    std::vector<uint8_t> flood;
    for (int i = 0; i < 50; ++i) AppendEnvelope(flood, Kind::Promise, Numbered(2, static_cast<uint32_t>(i)));
    // The first byte 0x81 is a final text frame and 0x82 a final binary one. The cut envelope
    // announces 9 payload bytes and carries 1. The too long message is only a header declaring one
    // byte over the limit, so it has to be refused before any payload arrives.
    const struct {
        const char* what;
        std::vector<uint8_t> frame;
        const char* reason;
    } cases[] = {
        {"a text message", RawClient::MakeFrame(0x81, std::vector<uint8_t>{'h', 'i'}), "text message"},
        {"no envelope", RawClient::MakeFrame(0x82, std::vector<uint8_t>{1, 0x41, 0, 9, 1}), "cut short"},
        {"an envelope of another version", RawClient::MakeFrame(0x82, std::vector<uint8_t>{3, 0x41, 0, 0}),
         "another version"},
        {"more than it may send", RawClient::MakeFrame(0x82, flood), "more messages than it may"},
        {"a message too long", RawClient::MakeFrame(0x82, {}, true, kMaxWireMessageBytes + 1), "too long"},
    };
    for (const auto& c : cases) {
        LinkOptions strict;
        // Ten messages a second with 20 at once, and a million bytes for both byte limits: the
        // flood's 50 small envelopes exceed the message count long before the bytes matter.
        strict.inbound = RateLimits{10, 20, 1e6, 1e6};
        Link::ListenResult listening = Link::Listen("127.0.0.1", 0, strict);
        ASSERT_TRUE(listening.link);
        RawClient peer(listening.link->Port());
        ASSERT_TRUE(peer.Upgrade(listening.link->Port())) << c.what;
        ASSERT_TRUE(peer.Write(c.frame)) << c.what;
        // The peer reads on, as a peer does, and hears that it is closed.
        RawClient::Seen seen;
        // Reads on its own thread because this one is busy waiting on the link.
        std::thread reader([&] { seen = peer.ReadUntilEnd(false); });
        std::vector<Message> took;
        EXPECT_TRUE(WaitOn(*listening.link, took, [&] { return listening.link->State() == LinkState::Closed; }))
            << c.what;
        // The reader writes seen, so it must have finished before the checks below read it.
        reader.join();
        // The flood's first 20 envelopes would fit the burst, yet none is delivered: the wire
        // message is refused as a whole.
        EXPECT_TRUE(took.empty()) << c.what;
        EXPECT_NE(listening.link->Reason().find(c.reason), std::string::npos)
            << c.what << ": " << listening.link->Reason();
        EXPECT_TRUE(seen.ended) << c.what;
        EXPECT_TRUE(seen.closeCode) << c.what;
    }
}

TEST(Link, AConnectionThatIsNoWebSocketLeavesTheHostListening) {
    Link::ListenResult listening = Link::Listen("127.0.0.1", 0);
    ASSERT_TRUE(listening.link);
    const uint16_t port = listening.link->Port();
    {
        RawClient stranger(port);
        // The blank line ends the text as it would an HTTP request's head, so the host has
        // something complete to reject.
        ASSERT_TRUE(stranger.Write(std::string_view("SSH-2.0-OpenSSH\r\n\r\n")));
        EXPECT_TRUE(stranger.ReadUntilEnd(false).ended);
    }
    EXPECT_EQ(listening.link->State(), LinkState::Listening);
    // A real guest still gets in, which shows that the stranger did not use up the one place.
    std::unique_ptr<Link> guest = Link::Connect(Local(port));
    std::vector<Message> none;
    EXPECT_TRUE(WaitOn(*listening.link, none, [&] { return listening.link->State() == LinkState::Open; }));
}

TEST(Link, OnlyTheFirstPeerIsTaken) {
    Pair pair = Connected();
    std::unique_ptr<Link> late = Link::Connect(Local(pair.host->Port()));
    std::vector<Message> none;
    ASSERT_TRUE(WaitOn(*late, none, [&] { return late->State() == LinkState::Closed; }));
    EXPECT_EQ(pair.host->State(), LinkState::Open);
}

TEST(Link, WaitingSleepsUntilTheDeadlineOrAMessage) {
    Pair pair = Connected();
    // Measured on the thread that will wait: spinning through the 300 ms would cost about 0.3
    // seconds, against the 0.05 allowed.
    const double before = ThreadCpuSeconds();
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(300);
    EXPECT_FALSE(pair.host->WaitUntil(deadline));
    EXPECT_GE(Clock::now(), deadline);
    // A thread that slept used next to nothing of its core.
    EXPECT_LT(ThreadCpuSeconds() - before, 0.05);

    std::thread sender([&] { pair.guest->Send(Kind::Promise, Numbered(2, 1)); });
    // The message may arrive before this call or during it, and the wait has to return true either
    // way.
    EXPECT_TRUE(pair.host->WaitUntil(Clock::now() + kPatience));
    sender.join();
    EXPECT_EQ(pair.host->Take(), (Message{Kind::Promise, Numbered(2, 1)}));
}

TEST(Link, TheProgramHearsOfEachArrival) {
    // What a program's event loop would do: count the calls, woken by each.
    struct Calls {
        std::mutex mutex;
        std::condition_variable called;
        int count = 0;
        bool AtLeast(int n) {
            std::unique_lock lock(mutex);
            // The condition is tested before sleeping, so a call that came earlier is not missed;
            // the result is false only if the count is still short at the deadline.
            return called.wait_until(lock, Clock::now() + kPatience, [&] { return count >= n; });
        }
    };
    auto calls = std::make_shared<Calls>();
    LinkOptions options;
    // The callback keeps its own share of the counter, so the counter lives as long as the
    // callback does. The lock is needed because the call may come from another thread than the
    // test's.
    options.onActivity = [calls] {
        std::lock_guard lock(calls->mutex);
        ++calls->count;
        calls->called.notify_all();
    };
    Pair pair = Connected(options);
    ASSERT_TRUE(calls->AtLeast(1)) << "the link opened";
    int opened = 0;
    {
        std::lock_guard lock(calls->mutex);
        // Opening may have caused more than one call, so the message is measured against the count
        // read here and not against a fixed number.
        opened = calls->count;
    }
    pair.guest->Send(Kind::Keys, Numbered(2, 1));
    EXPECT_TRUE(calls->AtLeast(opened + 1)) << "a message came";
    // Taken without a further wait, so the message has to be ready by the time the program is
    // called.
    EXPECT_EQ(pair.host->Take(), (Message{Kind::Keys, Numbered(2, 1)}));
}

} // namespace
} // namespace kalo::net::test
