// A match watched: the spectator's opening from the match's record, its keys and promises
// from both players, the ends that stop it where the match stopped, and a spectator that
// never sends.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "assembly/station.h"
#include "fake_channel.h"
#include "platform/backend/machine_access.h"
#include "platform/machine.h"
#include "platform/ports.h"
#include "platform/sim/sim_backend.h"
#include "replay/lockstep_messages.h"
#include "replay/watch_session.h"

namespace kalo::platform {
namespace {

using test::FakeChannel;
using test::FakeClock;

// Plays the spectator of a match against a fake channel and clock. The helpers build a recording's
// head and the messages that host and guest would have sent; tests hand these to the channel, and
// WatchMatch takes the opening from them or a WatchSession follows the rest. Each poll of the
// session turns messages into keys, a time up to which the machine may run, and a stop when the
// match broke off. The last test runs one program on a player's machine and on a watching one and
// compares the moments at which they stop.
Recording Head() {
    Recording r;
    r.program = "kalo";
    r.build = BuildIdentity{"1.0", std::string(64, 'b')};
    r.startOfDayMicros = 43'200'000'000;
    r.dataSet = std::string(64, 'a');
    // The files carry the names later passed to WatchMatch, in the same order; all but the first
    // are left without contents.
    for (std::string_view name : kalo::kPlayerFiles) r.files.push_back({std::string(name), std::nullopt});
    r.files[0].contents = "1\r\n";
    return r;
}

std::vector<net::Message> StartOf(const Recording& head) { return WriteStart(FormatRecordingHead(head)); }

// An empty result means that the spectator can play the recording; a string would be the reason
// for refusing it.
StartCheck Accept() {
    return [](const Recording&) -> std::optional<std::string> { return std::nullopt; };
}

net::Message Key(Side side, int64_t micros, std::string key) { return WriteKey({side, micros, std::move(key)}); }
net::Message Promise(Side side, int64_t micros) { return WritePromise({side, micros}); }
// Tells a game that ended by itself (byProgram) from one stopped from outside, which is the
// difference the session's stop depends on.
net::Message End(Side side, bool byProgram, int status, int64_t micros) {
    return WriteEnd({side, RecordedEnd{byProgram, status, micros}});
}
std::string Guest(GuestKey key) { return std::string(1, static_cast<char>(key)); }

TEST(WatchMatch, TakesTheHostsStartAndTheGuestsReadyFromTheRecord) {
    struct Case {
        const char* what;
        std::vector<net::Message> record;
        std::optional<std::string> refusal; // the spectator's check says
        std::string failure; // empty: the opening succeeds
        bool refused = false;
    };
    const Recording head = Head();
    const std::vector<net::Message> start = StartOf(head);
    // Takes the first list by value and appends to that copy, so the shared start can be used
    // again in other cases.
    auto with = [](std::vector<net::Message> a, const std::vector<net::Message>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const net::Message ready = WriteReady({28'571, 12'000});
    // Each failing record breaks one rule: the start comes before the ready, keys come after both,
    // and a goodbye in place of the ready carries its own reason into the failure line.
    const Case cases[] = {
        {"the start, the players' round trips, the ready",
         with(start, {WritePing({0, 5}, false), WritePing({0, 5}, true), ready}), std::nullopt, ""},
        {"the ready before the start", with({ready}, start), std::nullopt,
         "the match's record has the guest's ready before the host's start"},
        {"a key before the match began", with(start, {Key(Side::Host, 10, "a")}), std::nullopt,
         "the match's record has a keys before it began"},
        {"the guest could not join", with(start, {WriteBye({ByeReason::Refused, "another data set"})}), std::nullopt,
         "the match did not begin: another data set"},
        {"a start that is no recording's head", WriteStart("vornix-replay 2\nnonsense\n"), std::nullopt,
         "the host's start is no recording's head ("},
        {"this spectator cannot play the host's machine", with(start, {ready}), "another build", "another build", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeClock clock;
        FakeChannel channel(clock);
        channel.Give(c.record);
        const StartCheck check = [&c](const Recording&) { return c.refusal; };
        auto opening = WatchMatch(channel, kalo::kPlayerFiles, check);
        EXPECT_TRUE(channel.sent.empty()) << "a spectator sends nothing";
        if (c.failure.empty()) {
            // The streamed text is evaluated only when the assertion fails, so getting the failure
            // out of the variant is not tried on a success.
            ASSERT_TRUE(std::holds_alternative<WatchOpening>(opening)) << std::get<OpeningFailure>(opening).line;
            EXPECT_EQ(std::get<WatchOpening>(opening).head, head);
            EXPECT_EQ(std::get<WatchOpening>(opening).inputDelayMicros, 28'571);
            // The pings and the ready have all been taken off the channel, so none is left over
            // for the session that follows.
            EXPECT_TRUE(channel.inbound.empty());
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<OpeningFailure>(opening));
        const OpeningFailure& failure = std::get<OpeningFailure>(opening);
        // Only the beginning is compared, as the line for an unreadable head goes on with details
        // after the bracket.
        EXPECT_EQ(failure.line.substr(0, c.failure.size()), c.failure);
        // Set only when this spectator's own check says no; a guest refused by the host is an
        // ordinary failure.
        EXPECT_EQ(failure.refused, c.refused);
        EXPECT_FALSE(channel.open);
    }
}

TEST(WatchMatch, WaitsForTheMatchToBeginUntilStopped) {
    FakeClock clock;
    FakeChannel channel(clock);
    channel.Give(StartOf(Head()));
    int looks = 0;
    // The record has a start but no ready, so the opening cannot finish. The callback says no
    // fifty times and yes at the 51st look, which is why at least fifty waits are expected.
    auto opening = WatchMatch(channel, kalo::kPlayerFiles, Accept(), [&looks] { return ++looks > 50; });
    ASSERT_TRUE(std::holds_alternative<OpeningFailure>(opening));
    EXPECT_EQ(std::get<OpeningFailure>(opening).line, "stopped");
    EXPECT_GE(channel.waits, 50) << "it sleeps while it waits";
}

// A spectator's session on a machine of its own, with the test's channel and clock.
struct Watching {
    FakeClock clock;
    FakeChannel channel{clock};
    SimBackend backend{SimBackend::Options{}};
    Machine machine{backend};
    std::vector<int64_t> followed;
    std::vector<std::string> notices;
    // Has to stay the last member: it is built from channel and clock, and the callbacks made by
    // Options write to followed and notices, which must exist by then.
    WatchSession session{channel, clock, Options()};

    WatchOptions Options() {
        WatchOptions o;
        o.inputDelayMicros = InputDelayMicros(2);
        o.notice = [this](const std::string& line) { notices.push_back(line); };
        o.following = [this](int64_t at) { followed.push_back(at); };
        return o;
    }
    // All the messages go in before a single poll, so the session sees them together.
    void Give(const std::vector<net::Message>& ms) {
        channel.Give(ms);
        session.Poll(machine);
    }
};

TEST(WatchSession, FollowsBothPlayersKeysInTheMachinesOrderAndSendsNothing) {
    Watching w;
    PadKeyMap pads;
    // The guest sends directions, not keys of this machine; its Left comes out below as "4", the
    // third entry here.
    pads.player[2] = {"8", "2", "4", "6"};
    w.machine.SetPadKeys(pads);
    // The guest's key is given first although the host's has the same time, to show that the order
    // of arrival does not decide. The length of 2 is needed because the string begins with a zero
    // byte.
    w.Give({Key(Side::Guest, 20'000, Guest(GuestKey::Left)), Key(Side::Host, 20'000, "\r"),
            Key(Side::Host, 21'000, std::string("\0H", 2)), WritePing({3, 4}, false), Promise(Side::Host, 60'000),
            Promise(Side::Guest, 40'000)});
    EXPECT_TRUE(w.channel.sent.empty()) << "not even a pong";
    // A player may be stopped anywhere from its machine's time on, the input delay behind its
    // promise: the spectator goes no further than that.
    EXPECT_EQ(w.session.PromisedUntil(), 40'000 - InputDelayMicros(2) + 1)
        << "where the player of the earlier of the two promises is";
    std::vector<std::pair<int64_t, std::string>> keys;
    // Taking a key uncovers the next one, and the loop ends when no key is left.
    while (const std::optional<int64_t> at = w.session.NextKeyAt(w.machine))
        keys.emplace_back(*at, w.session.TakeKey(w.machine));
    EXPECT_EQ(keys, (std::vector<std::pair<int64_t, std::string>>{
                        {20'000, "\r"}, {20'000, "4"}, {21'000, std::string("\0H", 2)}}))
        << "the host's first at one time; the guest's direction as player 2's key";
    EXPECT_EQ(w.followed, std::vector<int64_t>{40'000 - InputDelayMicros(2) + 1})
        << "the players' machines are the input delay behind their promises";
    // With the guest now at 70'000 the host's 60'000 is the earlier promise, so the limit moves on
    // to the host's.
    w.Give({Promise(Side::Guest, 70'000)});
    EXPECT_EQ(w.session.PromisedUntil(), 60'000 - InputDelayMicros(2) + 1);
    EXPECT_EQ(w.followed.back(), 60'000 - InputDelayMicros(2) + 1);
    EXPECT_FALSE(w.session.StopAt());
}

TEST(WatchSession, TheMatchEndsForTheSpectatorWhereItEnded) {
    struct Case {
        const char* what;
        std::vector<net::Message> messages;
        bool closeAfter = false;
        int64_t silentFor = 0;
        std::optional<RecordedEnd> stop; // where the spectator stops; nothing: its game ends it
        int64_t promised = 0; // the machine may run this far
    };
    constexpr int64_t kFree = KeySource::kUnbounded;
    // Three rules decide the stop. An end from outside gives its own time and status: 66'000 and
    // 130. Games that end by themselves give none, unless the room closes while only one has
    // ended. All the rest stop at the earlier promise with status 0: 90'000 and 85'000 give
    // 85'000. Once there is a stop, the machine may run up to exactly that time, without the input
    // delay taken off. A key at the very time of its side's promise already counts as past.
    const Case cases[] = {
        {"one side's game ended by itself: the other's promise still holds",
         {Promise(Side::Host, 90'000), Promise(Side::Guest, 80'000), End(Side::Host, true, 0, 75'000),
          WriteBye({ByeReason::Leaving, {}})},
         false,
         0,
         std::nullopt,
         80'000 - InputDelayMicros(2) + 1},
        {"both games ended by themselves, then the room closed",
         {Promise(Side::Host, 90'000), Promise(Side::Guest, 80'000), End(Side::Host, true, 0, 75'000),
          End(Side::Guest, true, 0, 75'000)},
         true,
         0,
         std::nullopt,
         kFree},
        {"the host's game ended by itself; the guest went on alone and the room closed",
         {Promise(Side::Host, 90'000), Promise(Side::Guest, 80'000), End(Side::Host, true, 0, 75'000)},
         true,
         0,
         RecordedEnd{false, 0, 80'000},
         80'000},
        {"the guest's window was closed: the spectator stops there, with the guest's status",
         {Promise(Side::Host, 90'000), Promise(Side::Guest, 80'000), End(Side::Guest, false, 130, 66'000),
          WriteBye({ByeReason::Leaving, {}})},
         true,
         0,
         RecordedEnd{false, 130, 66'000},
         66'000},
        {"a player's machine broke the rules: as far as both promised",
         {Promise(Side::Host, 90'000), Promise(Side::Guest, 80'000), WriteBye({ByeReason::Fault, "sent a flood"})},
         false,
         0,
         RecordedEnd{false, 0, 80'000},
         80'000},
        {"the players' machines disagree",
         {Promise(Side::Host, 90'000), Promise(Side::Guest, 85'000),
          WriteBye({ByeReason::Disagreed, "the machines disagree at 1.000 s"})},
         false,
         0,
         RecordedEnd{false, 0, 85'000},
         85'000},
        {"the relay went away",
         {Promise(Side::Host, 30'000), Promise(Side::Guest, 31'000)},
         true,
         0,
         RecordedEnd{false, 0, 30'000},
         30'000},
        {"nothing came for five seconds",
         {Promise(Side::Host, 30'000), Promise(Side::Guest, 31'000)},
         false,
         5'000'000,
         RecordedEnd{false, 0, 30'000},
         30'000},
        {"a key in the past of its side's promise",
         {Promise(Side::Host, 30'000), Promise(Side::Guest, 31'000), Key(Side::Guest, 31'000, Guest(GuestKey::Up))},
         false,
         0,
         RecordedEnd{false, 0, 30'000},
         30'000},
        {"a promise that goes back",
         {Promise(Side::Host, 30'000), Promise(Side::Guest, 31'000), Promise(Side::Host, 29'000)},
         false,
         0,
         RecordedEnd{false, 0, 30'000},
         30'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Watching w;
        w.Give(c.messages);
        if (c.closeAfter) {
            w.channel.open = false;
            w.channel.reason = "the relay closed";
        }
        // Time passes only after the messages were polled, so it counts as silence, and the second
        // poll is the one that notices it or the closed channel.
        w.clock.now += c.silentFor;
        w.session.Poll(w.machine);
        EXPECT_EQ(w.session.StopAt(), c.stop);
        EXPECT_EQ(w.session.PromisedUntil(), c.promised);
        EXPECT_TRUE(w.channel.sent.empty());
        // Cases without a stop make no demand on notices.
        if (c.stop) {
            EXPECT_FALSE(w.notices.empty()) << "the spectator is told why";
        }
    }
}

// A program that works the ports for a while (20 ms, a fade's worth) and waits in turn, the
// same on every machine.
void RunProgram(Machine& machine) {
    for (int round = 0;; ++round) {
        for (int i = 0; i < 20'000 + round % 7; ++i) machine.Out(kDacDataPort, static_cast<uint8_t>(i));
        machine.ReadKey();
    }
}

TEST(WatchBackend, TheSpectatorStopsAtTheMomentTheStoppedSideStopped) {
    // Stopped at moments in the middle of port work and in the waits between.
    for (const int64_t stopAt : {int64_t{250'137}, int64_t{512'345}, int64_t{200'000}}) {
        SCOPED_TRACE(stopAt);
        // The player's machine, stopped from outside.
        SimBackend playerBackend{SimBackend::Options{}};
        // Set before the program starts, so that this run ends by itself and yields a reference
        // time.
        playerBackend.StopAt(stopAt);
        Machine player(playerBackend);
        int64_t stoppedAt = -1;
        try {
            RunProgram(player);
        } catch (const ProcessEnd& end) {
            EXPECT_EQ(end.reason, ProcessEnd::Reason::ScriptDone);
            // The machine's own time is kept because it may be a little past the time asked for;
            // the watching machine has to match this one.
            stoppedAt = player.NowMicros();
        }
        ASSERT_GE(stoppedAt, stopAt);

        FakeClock clock;
        FakeChannel channel(clock);
        WatchSession session(channel, clock, WatchOptions{});
        SimBackend inner{SimBackend::Options{}};
        WatchBackend backend(inner, session, 0, std::nullopt);
        Machine machine(backend);
        // Connects the session to the machine as the source of its keys; it is done before the
        // program first waits for one.
        AttachKeySource(machine, session);
        // Both promises lie far beyond the latest stop tried, 512'345, so only the guest's end can
        // halt the spectator.
        channel.Give(
            {Promise(Side::Host, 2'000'000), Promise(Side::Guest, 2'000'000), End(Side::Guest, false, 143, stoppedAt)});
        try {
            RunProgram(machine);
            FAIL() << "the spectator ran on";
        } catch (const ProcessEnd& end) {
            EXPECT_EQ(end.reason, ProcessEnd::Reason::MatchStopped);
            EXPECT_EQ(end.status, 143);
            // The times must be equal to the microsecond, even where the stop falls in the middle
            // of port work.
            EXPECT_EQ(machine.NowMicros(), stoppedAt);
        }
    }
}

} // namespace
} // namespace kalo::platform
