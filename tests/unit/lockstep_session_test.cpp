// A match in lockstep as one machine plays it, on a channel and a clock of the test's own:
// every message read back as written and every malformed one refused; the opening (the
// start, the round trip, the input delay, a refusal); promises and digests as the clock goes;
// the other side's faults, silence, goodbye and disagreement; the wait told after half a
// second.
#include "replay/lockstep_session.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/backend/machine_access.h"
#include "platform/machine.h"
#include "platform/process_end.h"
#include "platform/sim/sim_backend.h"
#include "replay/lockstep_messages.h"

namespace kalo::platform {
namespace {

using net::Kind;
using net::Message;

// Time stands still here until a test adds to now or FakeChannel::Wait moves it, so timeouts of
// many seconds run at once and every measured span comes out exact.
class FakeClock final : public HostClock {
public:
    int64_t now = 1'000'000;
    int64_t Micros() override { return now; }
};

// The other side as the test plays it: what this side sent, what comes and when, and an
// answer the other side gives to what it is sent.
class FakeChannel final : public MatchChannel {
public:
    // The channel keeps a reference to the clock, so the clock must outlive it. Arrival times and
    // Wait both work on that one clock.
    explicit FakeChannel(FakeClock& clock) : clock_(clock) {}

    std::vector<Message> sent;
    // Called from inside Send once the message is recorded. It may call Arrive on the same
    // channel, which is how a scripted side replies.
    std::function<void(const Message&)> answer;
    bool open = true;
    std::string reason;

    // The arrival time is fixed when this is called, as the clock's now plus after. The queue
    // keeps the order of the calls and is not sorted by time: a message due now that is queued
    // behind one due in 1,000 microseconds waits for that one.
    void Arrive(Message m, int64_t after = 0) { inbound_.push_back({clock_.now + after, std::move(m)}); }
    std::vector<Message> SentOf(Kind kind) const {
        std::vector<Message> out;
        for (const Message& m : sent)
            if (m.kind == kind) out.push_back(m);
        return out;
    }

    // Once the channel is closed a message is refused and not recorded. A Bye found in sent
    // therefore proves it went out before the close.
    bool Send(const Message& m) override {
        if (!open) return false;
        sent.push_back(m);
        if (answer) answer(m);
        return true;
    }
    // Only the front's time decides, not open: what has already arrived can still be taken after
    // the channel closes, as a goodbye followed by a hang-up would need.
    std::optional<Message> Take() override {
        if (inbound_.empty() || inbound_.front().at > clock_.now) return std::nullopt;
        Message m = std::move(inbound_.front().message);
        inbound_.pop_front();
        return m;
    }
    // Jumps the clock to the next arrival or to the end of the wait, whichever is first. At
    // 1,000,000 with atMost 5,000 and the front due at 1,002,000, the clock goes to 1,002,000. The
    // inner max keeps it from running backwards when the front is already overdue.
    void Wait(std::chrono::microseconds atMost) override {
        int64_t until = clock_.now + atMost.count();
        if (!inbound_.empty()) until = std::min(until, std::max(clock_.now, inbound_.front().at));
        clock_.now = until;
    }
    bool Open() const override { return open; }
    std::string Reason() const override { return reason; }
    // The reason is set only on the first close. A reason a test put there along with open = false
    // survives a later Close by the session, so the lines built from it can be checked.
    void Close() override {
        if (open) reason = "closed by this side";
        open = false;
    }

private:
    struct Timed {
        int64_t at;
        Message message;
    };
    FakeClock& clock_;
    std::deque<Timed> inbound_;
};

// A head the host may send: a recording's lines up to its first key.
std::string HeadText() {
    Recording head;
    head.program = "kalo";
    head.build = BuildIdentity{"1.0", std::string(64, 'a')};
    head.startOfDayMicros = 43'200'000'000;
    head.dataSet = std::string(64, 'b');
    head.dataFiles = {{"bmp/arena01.bmp", std::string(16, 'c')}};
    head.blaster = "A220 I5 D1";
    // The two names are those of kFiles, in the same order, because JoinHost is given kFiles along
    // with this head. Each name has 14 characters, so each file's content is 4,200 bytes.
    for (const std::string_view name : {"system/one.txt", "system/two.txt"})
        head.files.push_back({std::string(name), std::string(name.size() * 300, 'x')});
    return FormatRecordingHead(head);
}
const std::string_view kFiles[] = {"system/one.txt", "system/two.txt"};

TEST(LockstepMessages, EveryMessageReadsBackAsWritten) {
    // The length 2 is needed: built from the bare literal, the string would end at the leading
    // zero byte and be empty.
    const MatchKey hostKey{Side::Host, 123'456, std::string("\0H", 2)};
    const MatchKey guestKey{Side::Guest, kMaxRecordedMicros, std::string(1, static_cast<char>(GuestKey::Esc))};
    for (const MatchKey& key : {hostKey, guestKey}) EXPECT_EQ(ReadKey(WriteKey(key).payload), key);
    const PromiseMessage promise{Side::Guest, 98'765'432};
    EXPECT_EQ(ReadPromise(WritePromise(promise).payload), promise);
    // Second 4,000,000,000 is beyond a signed 32-bit number but within an unsigned one, so a
    // reader that took it as signed would not give it back.
    DigestMessage digest{Side::Host, 4'000'000'000, {}};
    // Steps of 17 give 0x00, 0x11, 0x22 and so on. Neighbouring bytes differ, so a shifted or
    // swapped byte would show in the comparison.
    for (std::size_t i = 0; i < digest.digest.size(); ++i) digest.digest[i] = static_cast<uint8_t>(i * 17);
    EXPECT_EQ(ReadDigest(WriteDigest(digest).payload), digest);
    const EndMessage end{Side::Guest, RecordedEnd{false, 143, 55'000'001}};
    EXPECT_EQ(ReadEnd(WriteEnd(end).payload), end);
    const ReadyMessage ready{InputDelayMicros(4), 51'234};
    EXPECT_EQ(ReadReady(WriteReady(ready).payload), ready);
    // With all 64 bits set, a time cut to fewer bits on the way would not compare equal.
    const PingMessage ping{7, 0xFFFF'FFFF'FFFF'FFFF};
    EXPECT_EQ(WritePing(ping, false).kind, Kind::Ping);
    EXPECT_EQ(WritePing(ping, true).kind, Kind::Pong);
    // A pong carries the same payload as a ping, so ReadPing serves both, and only the message's
    // kind tells them apart.
    EXPECT_EQ(ReadPing(WritePing(ping, true).payload), ping);
    const ByeMessage bye{ByeReason::Disagreed, "at 3.014 s"};
    EXPECT_EQ(ReadBye(WriteBye(bye).payload), bye);
    // The start in parts, put together again; too long a head is not sent at all.
    for (const std::size_t size : {std::size_t{0}, std::size_t{5}, kStartPartBytes, kStartPartBytes * 3 + 1}) {
        // The sizes are an empty head, one well inside a part, one that fills a part exactly, and
        // one that runs a single byte past three full parts.
        const std::string head(size, 'h');
        const std::vector<Message> parts = WriteStart(head);
        // Even an empty head makes at least one part. An empty list is kept for a head that is too
        // long, as the last check of this test shows.
        ASSERT_FALSE(parts.empty());
        StartAssembly assembly;
        for (const Message& m : parts) {
            ASSERT_EQ(m.kind, Kind::Start);
            ASSERT_LE(m.payload.size(), net::kMaxPayloadBytes);
            const std::optional<StartPart> part = ReadStartPart(m.payload);
            ASSERT_TRUE(part);
            // Add returns the fault as text, so an empty result means that the part was accepted.
            EXPECT_FALSE(assembly.Add(*part));
        }
        EXPECT_TRUE(assembly.Complete());
        EXPECT_EQ(assembly.Head(), head);
    }
    EXPECT_TRUE(WriteStart(std::string(kStartPartBytes * kMaxStartParts + 1, 'h')).empty());
}

TEST(LockstepMessages, AMalformedMessageReadsAsNone) {
    auto bytes = [](std::initializer_list<int> list) {
        std::vector<uint8_t> out;
        for (int b : list) out.push_back(static_cast<uint8_t>(b));
        return out;
    };
    auto with = [](std::vector<uint8_t> payload, std::initializer_list<int> more) {
        for (int b : more) payload.push_back(static_cast<uint8_t>(b));
        return payload;
    };
    // The payloads below start out well formed and the cases spoil one thing in each, so that a
    // refusal comes from that one thing.
    const std::vector<uint8_t> key = WriteKey({Side::Host, 5, "a"}).payload;
    const std::vector<uint8_t> promise = WritePromise({Side::Host, 5}).payload;
    const std::vector<uint8_t> digest = WriteDigest({Side::Host, 1, {}}).payload;
    const std::vector<uint8_t> end = WriteEnd({Side::Host, {}}).payload;
    const std::vector<uint8_t> ready = WriteReady({InputDelayMicros(2), 0}).payload;
    std::vector<uint8_t> past = promise;
    // Byte 0 is the side and the time begins at byte 1 with its highest byte, so 0xFF there makes
    // the time far too large.
    past[1] = 0xFF; // a time past what a recording holds
    std::vector<uint8_t> noSide = key;
    noSide[0] = 3;
    struct Case {
        const char* what;
        std::function<bool()> read;
    };
    const Case cases[] = {
        {"a key of no side", [&] { return ReadKey(noSide).has_value(); }},
        {"a key without its key",
         [&] {
             // Side 1 and then the eight bytes of the time, highest first, which make 5. The
             // payload stops where the key should begin.
             return ReadKey(bytes({1, 0, 0, 0, 0, 0, 0, 0, 5})).has_value();
         }},
        {"a key of three bytes",
         [&] {
             // The payload already holds the key "a", so two more bytes make a key of three. Two
             // is still a good length, as the host's "\0H" shows.
             return ReadKey(with(key, {'b', 'c'})).has_value();
         }},
        {"a key cut short",
         [&] {
             return ReadKey(bytes({1, 0, 0})).has_value();
         }},
        {"a promise past any recording", [&] { return ReadPromise(past).has_value(); }},
        {"a promise with more after it", [&] { return ReadPromise(with(promise, {0})).has_value(); }},
        {"a promise cut short",
         [&] {
             return ReadPromise(bytes({2, 0, 0, 0})).has_value();
         }},
        {"a digest one byte short", [&] { return ReadDigest(std::span(digest).first(digest.size() - 1)).has_value(); }},
        {"a digest one byte long", [&] { return ReadDigest(with(digest, {0})).has_value(); }},
        {"an end neither exit nor stop",
         [&] {
             std::vector<uint8_t> e = end;
             // Byte 1, right after the side, tells an exit from a stop. Here it is given a value
             // that is neither.
             e[1] = 2;
             return ReadEnd(e).has_value();
         }},
        {"an end cut short", [&] { return ReadEnd(std::span(end).first(end.size() - 1)).has_value(); }},
        {"a ready with no input delay",
         [&] {
             // WriteReady does not check the delay, so it can build the bad payload here and in
             // the next case. The refusal lies with ReadReady.
             return ReadReady(WriteReady({0, 0}).payload).has_value();
         }},
        {"a ready with too long a delay",
         [&] {
             return ReadReady(WriteReady({InputDelayMicros(kMaxInputDelayFrames) + 1, 0}).payload).has_value();
         }},
        {"a ready with more after it", [&] { return ReadReady(with(ready, {1})).has_value(); }},
        {"a ping cut short",
         [&] {
             return ReadPing(bytes({0, 0, 0, 1, 0})).has_value();
         }},
        {"a goodbye of no reason",
         [&] {
             return ReadBye(bytes({9, 0})).has_value();
         }},
        {"a goodbye whose text runs short",
         [&] {
             // The second byte is the length of the text: it announces five bytes and one follows.
             return ReadBye(bytes({1, 5, 'a'})).has_value();
         }},
        {"a start part past its count",
         [&] {
             // A part begins with its index, counted from 0, and the number of parts. Index 2 of 2
             // is therefore one past the last.
             return ReadStartPart(bytes({2, 2, 'x'})).has_value();
         }},
        {"a start of no parts",
         [&] {
             return ReadStartPart(bytes({0, 0})).has_value();
         }},
        {"a start of too many parts",
         [&] {
             return ReadStartPart(bytes({0, 17, 'x'})).has_value();
         }},
        {"a start part short before the last",
         [&] {
             // Only the last part may be shorter than kStartPartBytes. Part 0 of 2 is not the
             // last, so a single byte in it is refused.
             return ReadStartPart(bytes({0, 2, 'x'})).has_value();
         }},
    };
    for (const Case& c : cases) EXPECT_FALSE(c.read()) << c.what;
    StartAssembly assembly;
    // The refused part leaves no trace: the same assembly then takes part 0 of 1 and is complete.
    // After that, another part counts as a second start.
    EXPECT_EQ(assembly.Add({1, 2, "x"}).value_or(""), "sent its start out of order");
    EXPECT_FALSE(assembly.Add({0, 1, "x"}));
    EXPECT_EQ(assembly.Add({0, 1, "x"}).value_or(""), "sent its start twice");
}

// A host that sends its start and answers each ping a round trip later.
struct ScriptedHost {
    ScriptedHost(FakeChannel& channel, int64_t roundTrip, const std::string& head) {
        for (Message& m : WriteStart(head)) channel.Arrive(std::move(m));
        // The answer is stored in the channel, not in this struct, and holds the channel by
        // reference and the round trip by value. The pong echoes the ping's number and time, since
        // that payload is read and written back unchanged.
        channel.answer = [&channel, roundTrip](const Message& m) {
            if (m.kind == Kind::Ping) channel.Arrive(WritePing(*ReadPing(m.payload), true), roundTrip);
        };
    }
};

TEST(LockstepOpening, TheGuestMeasuresTheRoundTripAndChoosesTheDelay) {
    for (const int64_t roundTrip : {int64_t{0}, int64_t{20'000}, int64_t{50'000}, int64_t{100'000}, int64_t{200'000}}) {
        SCOPED_TRACE(roundTrip);
        FakeClock clock;
        FakeChannel channel(clock);
        ScriptedHost host(channel, roundTrip, HeadText());
        int checks = 0;
        auto result = JoinHost(channel, clock, kFiles, [&](const Recording& head) -> std::optional<std::string> {
            ++checks;
            EXPECT_EQ(head.blaster, "A220 I5 D1");
            return std::nullopt;
        });
        // The failure's line is read only when the assertion fails, which is when result does hold
        // an OpeningFailure.
        ASSERT_TRUE(std::holds_alternative<GuestOpening>(result)) << std::get<OpeningFailure>(result).line;
        const GuestOpening& opening = std::get<GuestOpening>(result);
        EXPECT_EQ(checks, 1);
        EXPECT_EQ(opening.headText, HeadText());
        EXPECT_EQ(FormatRecordingHead(opening.head), HeadText());
        // The result is exact, not near: the pong is queued for roundTrip later and Wait stops the
        // clock at that very moment. With a round trip of 20,000, the guest measures 20,000.
        EXPECT_EQ(opening.roundTripMicros, roundTrip);
        EXPECT_EQ(opening.inputDelayMicros, InputDelayMicros(InputDelayFrames(roundTrip)));
        EXPECT_EQ(channel.SentOf(Kind::Ping).size(), static_cast<std::size_t>(kRoundTripPings));
        const std::vector<Message> ready = channel.SentOf(Kind::Ready);
        ASSERT_EQ(ready.size(), 1u);
        // The delay is the guest's choice, and this message is how the host learns it. Both sides
        // must play with the same one.
        EXPECT_EQ(ReadReady(ready[0].payload), (ReadyMessage{opening.inputDelayMicros, roundTrip}));
        // Ready closes the guest's part of the opening, so no ping may follow it.
        EXPECT_EQ(channel.sent.back().kind, Kind::Ready);
    }
}

TEST(LockstepOpening, AStartTheGuestCannotPlayIsRefusedOnBothSides) {
    struct Case {
        const char* what;
        // host scripts the other side before JoinHost runs, refusal is what the guest's own check
        // returns, line is the text expected in the failure, and said is the reason of the
        // goodbye, or none where no goodbye may be sent.
        std::function<void(FakeChannel&)> host;
        std::optional<std::string> refusal;
        std::string line;
        std::optional<ByeReason> said;
    };
    auto starts = [](std::string head) {
        // The head is captured by value because the returned function is called after starts has
        // returned and its parameter is gone.
        return [head](FakeChannel& c) {
            for (Message& m : WriteStart(head)) c.Arrive(std::move(m));
        };
    };
    // A head must stop before the first key. One key line after an otherwise good head is enough
    // to make it a fault.
    std::string withKey = HeadText() + "key 5 20\n";
    const Case cases[] = {
        {"another data set", starts(HeadText()), "the host has another data set", "the host has another data set",
         ByeReason::Refused},
        {"a start that is no recording's head", starts("vornix-replay 2\nprogram pong\n"), std::nullopt,
         "the host's machine sent a start that is no recording's head (line 2: unknown program): the connection is "
         "closed",
         ByeReason::Fault},
        {"a start with keys", starts(withKey), std::nullopt,
         "the host's machine sent a start with keys or an end in it: the connection is closed", ByeReason::Fault},
        {"a promise before the start",
         [](FakeChannel& c) {
             c.Arrive(WritePromise({Side::Host, 5}));
         },
         std::nullopt, "the host's machine sent a promise before its start: the connection is closed",
         ByeReason::Fault},
        {"the start's parts out of order",
         [](FakeChannel& c) {
             std::vector<Message> parts = WriteStart(std::string(kStartPartBytes * 2, 'x'));
             // Part 0 never comes. The guest must fault on the first part it sees, without waiting
             // for the rest.
             c.Arrive(parts[1]);
         },
         std::nullopt, "the host's machine sent its start out of order: the connection is closed", ByeReason::Fault},
        {"a host that says nothing", [](FakeChannel&) {}, std::nullopt, "the host did not answer for 15 s",
         std::nullopt},
        {"a host that goes",
         [](FakeChannel& c) {
             c.open = false;
             c.reason = "the other side closed the connection";
         },
         std::nullopt, "the host left: the other side closed the connection", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeClock clock;
        FakeChannel channel(clock);
        c.host(channel);
        // For the host that says nothing, only FakeChannel::Wait moves the clock in this test, so
        // the 15 seconds pass without real waiting.
        auto result = JoinHost(channel, clock, kFiles, [&](const Recording&) { return c.refusal; });
        ASSERT_TRUE(std::holds_alternative<OpeningFailure>(result));
        const OpeningFailure& failure = std::get<OpeningFailure>(result);
        EXPECT_EQ(failure.line, c.line);
        // refused is set only when the guest's own check turned the head down. Faults, silence and
        // a lost connection are failures but not refusals.
        EXPECT_EQ(failure.refused, c.refusal.has_value());
        EXPECT_FALSE(channel.open);
        const std::vector<Message> bye = channel.SentOf(Kind::Bye);
        // A goodbye goes out for a refusal or a fault. A silent or departed host gets none, though
        // the channel ends up closed in every case.
        if (c.said) {
            ASSERT_EQ(bye.size(), 1u);
            EXPECT_EQ(ReadBye(bye[0].payload)->reason, *c.said);
        } else {
            EXPECT_TRUE(bye.empty());
        }
        // A Ready would let the host begin the match, so none may have gone out after a failed
        // opening.
        EXPECT_TRUE(channel.SentOf(Kind::Ready).empty());
    }
}

TEST(LockstepOpening, TheHostAnswersPingsUntilTheGuestIsReadyOrRefuses) {
    struct Case {
        const char* what;
        std::vector<Message> guest;
        // A ReadyMessage here means that the opening succeeds with it, and a string is the line of
        // the expected failure.
        std::variant<ReadyMessage, std::string> outcome;
        std::size_t pongs;
    };
    const ReadyMessage ready{InputDelayMicros(3), 21'000};
    const Case cases[] = {
        {"ready after its pings", {WritePing({0, 1}, false), WritePing({1, 2}, false), WriteReady(ready)}, ready, 2},
        {"refused",
         {WritePing({0, 1}, false), WriteBye({ByeReason::Refused, "the host has another data set"})},
         std::string("the guest could not join: the host has another data set"),
         1},
        {"keys before it is ready",
         {WriteKey({Side::Guest, 5, "\x01"})},
         std::string("the guest's machine sent a keys before it was ready: the connection is closed"),
         0},
        {"a ready that reads as none",
         {Message{Kind::Ready, {1, 2, 3}}},
         std::string("the guest's machine sent a ready that reads as none: the connection is closed"),
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeClock clock;
        FakeChannel channel(clock);
        // All the messages fall due at the same moment, 1,000 microseconds on, and are taken in
        // the order listed because the queue keeps it.
        for (const Message& m : c.guest) channel.Arrive(m, 1'000);
        auto result = AwaitGuest(channel, clock);
        if (const auto* expected = std::get_if<ReadyMessage>(&c.outcome)) {
            ASSERT_TRUE(std::holds_alternative<ReadyMessage>(result)) << std::get<OpeningFailure>(result).line;
            EXPECT_EQ(std::get<ReadyMessage>(result), *expected);
        } else {
            ASSERT_TRUE(std::holds_alternative<OpeningFailure>(result));
            EXPECT_EQ(std::get<OpeningFailure>(result).line, std::get<std::string>(c.outcome));
        }
        // Pongs are counted on failure too: a guest that pings once and then refuses has still had
        // its one answer.
        EXPECT_EQ(channel.SentOf(Kind::Pong).size(), c.pongs);
    }
}

// One side's machine in a match, without the game: its clock moved by the test.
struct Side1 {
    explicit Side1(Side side, int64_t delay = InputDelayMicros(2))
        : channel(clock),
          session(channel, clock, Options(side, delay)),
          backend(sim, session, 43'200'000'000, {}),
          machine(backend) {
        // This makes the session the machine's key source. The machine then gets the other side's
        // keys through it, may not run past PromisedUntil, and ends when the session stops.
        AttachKeySource(machine, session);
        PadKeyMap keys;
        // Player 1 belongs to the host and player 2 to the guest, and the first key of each is up.
        // The guest's keys travel as GuestKey values and are turned back through this map, so
        // GuestKey::Up is played as "W".
        keys.player[1] = {std::string("\0H", 2), std::string("\0P", 2), std::string("\0K", 2), std::string("\0M", 2)};
        keys.player[2] = {"W", "S", "A", "D"};
        machine.SetPadKeys(keys);
    }
    LockstepOptions Options(Side side, int64_t delay) {
        LockstepOptions o;
        o.mine = side;
        o.inputDelayMicros = delay;
        // Both callbacks hold this, so a Side1 must stay where it was built. A copy's session
        // would still write to the first one's lists.
        o.notice = [this](const std::string& line) { notices.push_back(line); };
        o.waiting = [this](std::optional<int64_t> waited) { waits.push_back(waited); };
        return o;
    }
    std::vector<int64_t> Promises() const {
        std::vector<int64_t> out;
        for (const Message& m : channel.SentOf(Kind::Promise)) out.push_back(ReadPromise(m.payload)->micros);
        return out;
    }
    // Looks for a part of a line, so that a test can check the wording it cares about without the
    // rest of the notice.
    bool Noticed(const std::string& part) const {
        for (const std::string& n : notices)
            if (n.find(part) != std::string::npos) return true;
        return false;
    }

    // Members are built in this order, whatever the constructor's list says. The channel needs the
    // clock, the session needs the channel and may call back into notices and waits, and the
    // machine needs the backend. They are destroyed in reverse, so each user goes before what it
    // uses.
    FakeClock clock;
    FakeChannel channel;
    std::vector<std::string> notices;
    std::vector<std::optional<int64_t>> waits;
    LockstepSession session;
    SimBackend sim{SimBackend::Options{}};
    LockstepBackend backend;
    Machine machine;
};

TEST(LockstepSession, EachFrameStartSendsThePromiseAndEachSecondItsDigest) {
    constexpr int64_t D = 42'806;
    Side1 s(Side::Host, D);
    for (int64_t frame = 1; frame <= 150; ++frame) AdvanceClock(s.machine, FrameStart(frame));
    const std::vector<int64_t> promises = s.Promises();
    ASSERT_EQ(promises.size(), 150u);
    // A key typed at time t is played at t + D, so at a frame's start everything up to t + D - 1
    // is settled, and that last microsecond is what gets promised.
    for (int64_t frame = 1; frame <= 150; ++frame) EXPECT_EQ(promises[frame - 1], FrameStart(frame) + D - 1);
    const std::vector<Message> digests = s.channel.SentOf(Kind::Digest);
    ASSERT_EQ(digests.size(), 3u) << "seconds 0, 1 and 2";
    for (std::size_t i = 0; i < digests.size(); ++i) EXPECT_EQ(ReadDigest(digests[i].payload)->second, int64_t(i));
    // A machine that jumps over frames promises from where it is.
    AdvanceClock(s.machine, 5'000'000);
    // The machine stands at 5,000,000, so with D at 42,806 the promise is 5,042,805.
    EXPECT_EQ(s.Promises().back(), 5'000'000 + D - 1);
    // Three digests had gone out by frame 150 and the jump adds two, so seconds passed over in a
    // single step still get theirs.
    EXPECT_EQ(s.channel.SentOf(Kind::Digest).size(), 5u);
}

TEST(LockstepSession, TheOtherSidesKeysComeAtTheirTimesAsItsPlayersKeys) {
    Side1 host(Side::Host);
    host.channel.Arrive(WriteKey({Side::Guest, 10'000, std::string(1, static_cast<char>(GuestKey::Up))}));
    host.channel.Arrive(WriteKey({Side::Guest, 10'000, std::string(1, static_cast<char>(GuestKey::Esc))}));
    // The promise follows the keys because a key earlier than its sender's own promise is a fault.
    // Reaching 200,000, it lets the loop below run to 100,000 without waiting for the guest.
    host.channel.Arrive(WritePromise({Side::Guest, 200'000}));
    std::vector<std::pair<int64_t, std::string>> seen;
    SetKeyObserver(host.machine, [&](int64_t micros, const std::string& key) { seen.emplace_back(micros, key); });
    host.session.Typed(host.machine, std::string("\0K", 2), 0);
    host.session.Typed(host.machine, "s", 0); // player 2's: not the host's to give
    while (host.machine.NowMicros() < 100'000) host.machine.ReadKey();
    const int64_t D = host.session.Rules().InputDelay();
    // The host's key first at one time: here the guest's come first, they are earlier.
    EXPECT_EQ(seen, (std::vector<std::pair<int64_t, std::string>>{
                        {10'000, "W"}, {10'000, "\x1b"}, {D, std::string("\0K", 2)}}));
    const std::vector<Message> keys = host.channel.SentOf(Kind::Keys);
    // Only the host's own key was sent. The "s" was dropped: it is neither here nor among the keys
    // the machine played.
    ASSERT_EQ(keys.size(), 1u);
    // The key is sent with the time at which it will be played, D, not the time it was typed. That
    // lets both machines play it at the same machine time.
    EXPECT_EQ(ReadKey(keys[0].payload), (MatchKey{Side::Host, D, std::string("\0K", 2)}));
    // A held key's repeat stays out while a key of this side waits.
    Side1 guest(Side::Guest);
    guest.session.Typed(guest.machine, "w", 0);
    // The first "w", typed at 0, is not due until D, so this repeat at 1,000 finds it still
    // waiting and is not sent.
    guest.session.Typed(guest.machine, "w", 1'000, true);
    EXPECT_EQ(guest.channel.SentOf(Kind::Keys).size(), 1u);
    EXPECT_EQ(ReadKey(guest.channel.SentOf(Kind::Keys)[0].payload)->key,
              std::string(1, static_cast<char>(GuestKey::Up)));
}

TEST(LockstepSession, AnOtherSideThatBreaksTheRulesIsClosedAndThisOnePlaysOnAlone) {
    struct Case {
        const char* what;
        std::vector<Message> messages;
        std::string said;
    };
    const Case cases[] = {
        {"bytes that read as no key", {Message{Kind::Keys, {2, 0}}}, "sent a key that reads as none"},
        {"a key in the past of its own promise",
         {WritePromise({Side::Guest, 50'000}), WriteKey({Side::Guest, 40'000, std::string(1, '\1')})},
         "sent a key at 0.040000 s, in the past of its own promise (0.050000 s)"},
        {"promises that go back",
         {WritePromise({Side::Guest, 50'000}), WritePromise({Side::Guest, 49'000})},
         "sent a promise that goes back"},
        {"a key of this side", {WriteKey({Side::Host, 40'000, "a"})}, "sent a key of this side's"},
        {"a digest of this side", {WriteDigest({Side::Host, 0, {}})}, "sent a digest of this side's"},
        {"a digest ahead of its promise", {WriteDigest({Side::Guest, 3, {}})}, "sent its digests out of order"},
        {"its start again", WriteStart("vornix-replay 2\n"), "sent a start in the middle of the match"},
        {"a message of the relay's", {Message{Kind::Hello, {0, 1}}}, "sent a hello in the middle of the match"},
        {"an end of this side", {WriteEnd({Side::Host, {}})}, "sent an end of this side's"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Side1 s(Side::Host);
        // Everything is queued for now, so the one Poll below takes the whole script, including
        // the cases where only the second message is at fault.
        for (const Message& m : c.messages) s.channel.Arrive(m);
        s.session.Poll(s.machine);
        EXPECT_TRUE(s.session.Alone());
        EXPECT_TRUE(s.Noticed(c.said)) << (s.notices.empty() ? "(nothing)" : s.notices.back());
        EXPECT_TRUE(s.Noticed("plays on alone"));
        EXPECT_FALSE(s.channel.open);
        const std::vector<Message> bye = s.channel.SentOf(Kind::Bye);
        // The goodbye must go out before the channel closes, since a closed FakeChannel records
        // nothing. Exactly one is expected.
        ASSERT_EQ(bye.size(), 1u);
        EXPECT_EQ(ReadBye(bye[0].payload)->reason, ByeReason::Fault);
        // Alone, nothing holds the machine: the other snake runs on without keys.
        EXPECT_EQ(s.session.PromisedUntil(), KeySource::kUnbounded);
        // A fault by the other side ends the connection, not the game. Stop is for machines that
        // disagree.
        EXPECT_FALSE(s.session.Stop());
        while (s.machine.NowMicros() < 500'000) s.machine.Idle();
    }
}

TEST(LockstepSession, AnOtherSideThatGoesOrFallsSilentIsGone) {
    struct Case {
        const char* what;
        std::function<void(Side1&)> other;
        std::string said;
    };
    const Case cases[] = {
        {"its game ended",
         [](Side1& s) {
             // The end comes before the goodbye, so its time is known when the notice is written:
             // 47,086,510 microseconds is told as 47.086510 s.
             s.channel.Arrive(WriteEnd({Side::Guest, RecordedEnd{true, 0, 47'086'510}}));
             s.channel.Arrive(WriteBye({ByeReason::Leaving, {}}));
         },
         "the other player left (their game ended at 47.086510 s)"},
        {"its connection dropped",
         [](Side1& s) {
             s.channel.open = false;
             s.channel.reason = "the connection broke: Connection reset by peer";
         },
         "the connection to the other player ended: the connection broke: Connection reset by peer"},
        {"it said nothing for five seconds", [](Side1& s) { s.clock.now += 5'000'000; },
         "the other player has not answered for 5 s"},
        {"it closed the match",
         [](Side1& s) {
             // The text comes from the other side and holds a raw escape byte, which with "[2J"
             // would clear a terminal. The notice must show that byte as the four visible
             // characters \x1b.
             s.channel.Arrive(WriteBye({ByeReason::Fault, "sent junk\x1b[2J"}));
         },
         "the other side closed the match: sent junk\\x1b[2J"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Side1 s(Side::Host);
        // The promise is taken first, so that the session has heard from the other side at the
        // present clock time. The five seconds of silence are counted from there.
        s.channel.Arrive(WritePromise({Side::Guest, 30'000}));
        s.session.Poll(s.machine);
        ASSERT_FALSE(s.session.Alone());
        c.other(s);
        s.session.Poll(s.machine);
        EXPECT_TRUE(s.session.Alone());
        EXPECT_TRUE(s.Noticed(c.said)) << (s.notices.empty() ? "(nothing)" : s.notices.back());
        EXPECT_EQ(s.session.PromisedUntil(), KeySource::kUnbounded);
        // The channel is closed on this side whichever way the other one went.
        EXPECT_FALSE(s.channel.open);
    }
}

TEST(LockstepSession, AWaitIsToldAfterHalfASecondAndTheOtherSideHearsThisOneStillThere) {
    Side1 s(Side::Host);
    s.channel.Arrive(WritePromise({Side::Guest, 30'000}));
    s.session.Poll(s.machine);
    // This brings the machine exactly to the guest's promise, past which it may not go. The count
    // below is taken afterwards so that promises sent on the way do not pass for signs of life.
    AdvanceClock(s.machine, 30'000);
    const std::size_t promisesBefore = s.channel.SentOf(Kind::Promise).size();
    // The machine waits at the promise; the host's clock goes on.
    for (int step = 0; step < 10; ++step) {
        s.session.Poll(s.machine);
        s.clock.now += 100'000;
    }
    // The polls from half a second on, at 500,000 to 900,000, give one notice between them, not
    // one each.
    EXPECT_EQ(s.notices, (std::vector<std::string>{"waiting for the other player"}));
    ASSERT_FALSE(s.waits.empty());
    EXPECT_GE(*s.waits.front(), 500'000);
    EXPECT_LT(*s.waits.front(), 700'000);
    // It said it was still there every quarter second.
    EXPECT_GE(s.channel.SentOf(Kind::Promise).size(), promisesBefore + 3);
    // The repeated promise has the same value as before, since the machine has not moved. It tells
    // nothing new but breaks the silence.
    EXPECT_EQ(s.Promises().back(), 30'000 + s.session.Rules().InputDelay() - 1);
    s.channel.Arrive(WritePromise({Side::Guest, 90'000}));
    s.session.Poll(s.machine);
    // An empty value tells the listener that the wait is over. The ten steps of 100,000 add up to
    // the 1.0 seconds in the notice.
    EXPECT_EQ(s.waits.back(), std::nullopt);
    EXPECT_TRUE(s.Noticed("going on after a wait of 1.0"));
    // A short wait is not told.
    Side1 t(Side::Guest);
    t.session.Poll(t.machine);
    t.clock.now += 400'000;
    t.session.Poll(t.machine);
    t.channel.Arrive(WritePromise({Side::Host, 90'000}));
    t.session.Poll(t.machine);
    // The wait ended at 400,000, short of 500,000, so neither its beginning nor its end may be
    // told.
    EXPECT_TRUE(t.notices.empty());
    EXPECT_TRUE(t.waits.empty());
}

TEST(LockstepSession, DigestsThatDifferStopTheMatchOnBothSides) {
    Side1 s(Side::Guest);
    // The host's digest of second 0 is another than this machine's.
    ShowDigest other{};
    other[3] = 0x5A;
    // The promise has to come before the digest, because a digest ahead of its sender's promise is
    // itself a fault and would end in playing on alone.
    s.channel.Arrive(WritePromise({Side::Host, 2'000'000}));
    s.channel.Arrive(WriteDigest({Side::Host, 0, other}));
    s.session.Poll(s.machine);
    // This machine has no digest of second 0 yet, so the host's is kept and nothing is decided.
    // Reaching the first frame's start makes this side's own, and only then can the two be
    // compared.
    EXPECT_FALSE(s.session.Stop());
    AdvanceClock(s.machine, FrameStart(1));
    ASSERT_TRUE(s.session.Stop());
    EXPECT_EQ(*s.session.Stop(), "the two machines disagree at 0.000000 s of machine time: the match stops");
    const std::vector<Message> bye = s.channel.SentOf(Kind::Bye);
    ASSERT_EQ(bye.size(), 1u);
    EXPECT_EQ(ReadBye(bye[0].payload)->reason, ByeReason::Disagreed);
    try {
        // Idle must throw, so the line after it is reached only if the stop was ignored. The
        // status and reason caught tell a disagreement from an ordinary end of the program.
        s.machine.Idle();
        ADD_FAILURE() << "the machine went on";
    } catch (const ProcessEnd& end) {
        EXPECT_EQ(end.status, kMatchDisagreed);
        EXPECT_EQ(end.reason, ProcessEnd::Reason::MatchStopped);
    }
    // The other side hears it and stops too.
    Side1 t(Side::Host);
    // Unlike a goodbye for leaving or for a fault, this one does not make the session play on
    // alone: it stops this machine as well.
    t.channel.Arrive(WriteBye({ByeReason::Disagreed, "the machines disagree at 0.000000 s of machine time"}));
    t.session.Poll(t.machine);
    ASSERT_TRUE(t.session.Stop());
    EXPECT_NE(t.session.Stop()->find("0.000000 s"), std::string::npos);
    EXPECT_THROW(t.machine.Idle(), ProcessEnd);
}

TEST(LockstepSession, TheEndOfThisSidesGameIsTold) {
    Side1 s(Side::Guest);
    s.session.Ended(ProcessEnd{0, ProcessEnd::Reason::Program}, 12'345'678);
    // The end goes first and the goodbye second, the order in which the other side can still name
    // the time at which this game ended. The channel closes after both.
    ASSERT_EQ(s.channel.sent.size(), 2u);
    EXPECT_EQ(ReadEnd(s.channel.sent[0].payload), (EndMessage{Side::Guest, RecordedEnd{true, 0, 12'345'678}}));
    EXPECT_EQ(ReadBye(s.channel.sent[1].payload)->reason, ByeReason::Leaving);
    EXPECT_FALSE(s.channel.open);
}

} // namespace
} // namespace kalo::platform
