// A match in lockstep as one machine plays it.
#include "replay/lockstep_session.h"

#include <algorithm>
#include <vector>

#include "common/printable.h"
#include "platform/backend/machine_access.h"

namespace kalo::platform {

namespace {

using net::Kind;
using net::Message;

// Opens a match over a channel and then keeps a running machine in step with the other one. In the
// opening JoinHost takes the host's start, measures the round trip and answers with a ready, for
// which AwaitGuest waits on the host's side. After that LockstepSession sends out typed keys,
// promises and digests, while Poll takes in the other side's and hands them to the rules, from
// which NextKeyAt and TakeKey feed the machine. Once alone_ is set nothing more is sent or polled;
// stop_ is set when the machines disagree, and LockstepBackend then ends the process by throwing.
std::string Seconds(int64_t micros) { return LogTime(micros) + " s"; }

std::string KindText(Kind kind) { return std::string(net::KindName(kind)); }

// How long a wait of the opening sleeps at most before it looks at the clock again.
constexpr std::chrono::milliseconds kOpeningSlice{100};

// Says why the other side is turned away, closes, and gives the player's line.
OpeningFailure TurnAway(MatchChannel& channel, const std::string& who, const std::string& what) {
    // The bye has to go before the close. The same words serve both players, so `what` must read
    // on from "the guest's machine", as in "sent a ping that reads as none".
    channel.Send(WriteBye({ByeReason::Fault, what}));
    channel.Close();
    return {"the " + who + "'s machine " + what + ": the connection is closed", false};
}

// The next message of the opening, or why there is none.
std::variant<Message, OpeningFailure> NextOpening(MatchChannel& channel, HostClock& clock, const std::string& who,
                                                  int64_t timeoutMicros) {
    // Counted anew in each call, so the timeout bounds the silence before one message and not the
    // length of the whole opening.
    const int64_t deadline = clock.Micros() + timeoutMicros;
    for (;;) {
        // Messages already here are taken before the channel's state is looked at, so a goodbye
        // sent just before the connection closed still gives its own reason.
        if (std::optional<Message> message = channel.Take()) return std::move(*message);
        if (!channel.Open()) return OpeningFailure{"the " + who + " left: " + channel.Reason(), false};
        const int64_t now = clock.Micros();
        if (now >= deadline) {
            channel.Close();
            return OpeningFailure{
                "the " + who + " did not answer for " + std::to_string(timeoutMicros / 1'000'000) + " s", false};
        }
        // Sleeps for the shorter of the slice and what is left: with 30 ms to the deadline it
        // waits 30 ms, not 100.
        channel.Wait(std::min<std::chrono::microseconds>(kOpeningSlice, std::chrono::microseconds(deadline - now)));
    }
}

OpeningFailure Said(const std::string& who, const ByeMessage& bye) {
    // The text comes from the other machine, so it is made printable before it goes into a line
    // for the player.
    const std::string text = Printable(bye.text);
    if (bye.reason == ByeReason::Refused) return {"the " + who + " could not join: " + text, false};
    if (bye.reason == ByeReason::Leaving) return {"the " + who + " left", false};
    return {"the " + who + " closed the connection: " + text, false};
}

} // namespace

// Answers the guest's pings until its ready comes, since JoinHost measures the round trip with
// them and sends its ready only afterwards. Any other message but a goodbye ends the opening.
std::variant<ReadyMessage, OpeningFailure> AwaitGuest(MatchChannel& channel, HostClock& clock, int64_t timeoutMicros) {
    for (;;) {
        auto next = NextOpening(channel, clock, "guest", timeoutMicros);
        if (auto* failure = std::get_if<OpeningFailure>(&next)) return *failure;
        const Message& m = std::get<Message>(next);
        switch (m.kind) {
        case Kind::Ping: {
            const std::optional<PingMessage> ping = ReadPing(m.payload);
            if (!ping) return TurnAway(channel, "guest", "sent a ping that reads as none");
            // The ping goes back with its number and stamp as they came; the guest needs both to
            // match the pong and to time it.
            channel.Send(WritePing(*ping, true));
            break;
        }
        case Kind::Ready: {
            const std::optional<ReadyMessage> ready = ReadReady(m.payload);
            if (!ready) return TurnAway(channel, "guest", "sent a ready that reads as none");
            return *ready;
        }
        case Kind::Bye: {
            const std::optional<ByeMessage> bye = ReadBye(m.payload);
            channel.Close();
            // A goodbye that can't be read still means that the guest is going, so it is no reason
            // to turn it away.
            if (!bye) return OpeningFailure{"the guest left", false};
            return Said("guest", *bye);
        }
        default: return TurnAway(channel, "guest", "sent a " + KindText(m.kind) + " before it was ready");
        }
    }
}

// Works in a fixed order: the whole start, its reading as a recording's head, this machine's own
// check of it, the round trip, then the ready. Each failure on the way closes the channel or finds
// it closed, so the caller gets either a finished opening or a line for the player.
std::variant<GuestOpening, OpeningFailure> JoinHost(MatchChannel& channel, HostClock& clock,
                                                    PlayerFileNames playerFiles, const StartCheck& check,
                                                    int64_t timeoutMicros) {
    GuestOpening opening;
    StartAssembly start;
    // The start comes in parts, and nothing of it is read before the last one is in. Until then
    // only parts and a goodbye are taken, not even a ping.
    while (!start.Complete()) {
        auto next = NextOpening(channel, clock, "host", timeoutMicros);
        if (auto* failure = std::get_if<OpeningFailure>(&next)) return *failure;
        const Message& m = std::get<Message>(next);
        if (m.kind == Kind::Bye) {
            const std::optional<ByeMessage> bye = ReadBye(m.payload);
            channel.Close();
            if (!bye) return OpeningFailure{"the host left", false};
            return Said("host", *bye);
        }
        if (m.kind != Kind::Start) return TurnAway(channel, "host", "sent a " + KindText(m.kind) + " before its start");
        const std::optional<StartPart> part = ReadStartPart(m.payload);
        if (!part) return TurnAway(channel, "host", "sent a start that reads as none");
        if (std::optional<std::string> wrong = start.Add(*part)) return TurnAway(channel, "host", *wrong);
    }
    opening.headText = start.Head();
    try {
        opening.head = ParseRecording(opening.headText, playerFiles);
    } catch (const RecordingError& e) {
        return TurnAway(channel, "host", std::string("sent a start that is no recording's head (") + e.what() + ")");
    }
    // The head describes how the match begins. Its keys come later as messages of their own, so a
    // recording that already holds keys, an end or a side is turned away.
    if (!opening.head.keys.empty() || opening.head.end || opening.head.side)
        return TurnAway(channel, "host", "sent a start with keys or an end in it");
    if (std::optional<std::string> refusal = check(opening.head)) {
        channel.Send(WriteBye({ByeReason::Refused, *refusal}));
        channel.Close();
        // The one failure here marked true: the refusal is this machine's own, while the others
        // tell of the other side or the connection.
        return OpeningFailure{*refusal, true};
    }
    // The round trip, measured a few times: the median of them.
    std::vector<int64_t> trips;
    for (uint32_t number = 0; number < kRoundTripPings; ++number) {
        // The stamp is this machine's clock and comes back in the pong, so the two machines'
        // clocks need not agree. The next ping waits for this one's pong.
        channel.Send(WritePing({number, static_cast<uint64_t>(clock.Micros())}, false));
        // The host may send pings of its own meanwhile; they are answered and the wait for the
        // pong goes on.
        for (;;) {
            auto next = NextOpening(channel, clock, "host", timeoutMicros);
            if (auto* failure = std::get_if<OpeningFailure>(&next)) return *failure;
            const Message& m = std::get<Message>(next);
            if (m.kind == Kind::Ping) {
                const std::optional<PingMessage> ping = ReadPing(m.payload);
                if (!ping) return TurnAway(channel, "host", "sent a ping that reads as none");
                channel.Send(WritePing(*ping, true));
                continue;
            }
            if (m.kind == Kind::Bye) {
                const std::optional<ByeMessage> bye = ReadBye(m.payload);
                channel.Close();
                if (!bye) return OpeningFailure{"the host left", false};
                return Said("host", *bye);
            }
            if (m.kind != Kind::Pong)
                return TurnAway(channel, "host", "sent a " + KindText(m.kind) + " before the match");
            const std::optional<PingMessage> pong = ReadPing(m.payload);
            if (!pong || pong->number != number) return TurnAway(channel, "host", "sent a pong of no ping of ours");
            // The stamp has been through the other machine and may lie ahead of this clock, so a
            // negative trip counts as 0.
            trips.push_back(std::max<int64_t>(0, clock.Micros() - static_cast<int64_t>(pong->stamp)));
            break;
        }
    }
    std::sort(trips.begin(), trips.end());
    // One slow trip doesn't move the median: of 40, 41, 42, 43 and 300 ms it takes 42. With an
    // even count it is the upper of the middle two.
    opening.roundTripMicros = trips[trips.size() / 2];
    opening.inputDelayMicros = InputDelayMicros(InputDelayFrames(opening.roundTripMicros));
    // Carries the delay worked out here to the host, because both machines must add the same D to
    // their keys.
    channel.Send(WriteReady({opening.inputDelayMicros, opening.roundTripMicros}));
    return opening;
}

// The rules are built from options_, as the parameter has been moved from by then; options_ must
// therefore be declared before rules_ in the class.
LockstepSession::LockstepSession(MatchChannel& channel, HostClock& clock, LockstepOptions options)
    : channel_(channel), clock_(clock), options_(std::move(options)), rules_(options_.mine, options_.inputDelayMicros) {
    // The other side's silence is counted from here until its first message comes.
    lastHeard_ = lastSent_ = clock_.Micros();
}

void LockstepSession::Notice(const std::string& line) {
    if (options_.notice) options_.notice(line);
}

// Drops everything once alone_ is set, so a goodbye must be sent before that flag. Any message
// sent puts off the next keep-alive.
void LockstepSession::Send(const Message& message) {
    if (alone_) return;
    channel_.Send(message);
    lastSent_ = clock_.Micros();
}

void LockstepSession::Typed(const Machine& machine, const std::string& key, int64_t machineMicros, bool repeat) {
    if (!options_.mine || stop_) return;
    // A held key's repeats are dropped while an earlier key of this side waits or the machine's
    // queue holds one. Otherwise they would pile up during the input delay and go on acting after
    // the key was let go. A first press passes regardless.
    if (repeat && (rules_.Waiting(*options_.mine) || !KeyQueueOf(machine).Empty())) return;
    std::optional<std::string> sideKey = SideKey(*options_.mine, key, PadKeysOf(machine));
    if (!sideKey) return;
    // Alone, the keys still come D later, as they did while the other side was there.
    const MatchKey typed = rules_.Typed(std::move(*sideKey), machineMicros);
    Send(WriteKey(typed));
}

void LockstepSession::SendPromise(int64_t machineMicros, bool again) {
    if (!options_.mine || alone_) return;
    if (const std::optional<int64_t> promise = rules_.Promise(machineMicros)) {
        Send(WritePromise({*options_.mine, *promise}));
    } else if (again && rules_.PromiseOf(*options_.mine) >= 0) {
        Send(WritePromise({*options_.mine, rules_.PromiseOf(*options_.mine)}));
    }
}

void LockstepSession::FrameStarted(const Machine& machine) {
    if (alone_ || stop_) return;
    const int64_t now = machine.NowMicros();
    // The promise goes before the digest, because the other side's DigestBook refuses a digest
    // whose moment lies beyond the promise it knows.
    SendPromise(now, false);
    // Disagree sets alone_ inside the loop, which must then end.
    while (DigestMomentOf(nextSecond_) <= now && !alone_) {
        const ShowDigest digest =
            DigestOfShow(machine.Screen(), DacOf(machine).Registers(), DacOf(machine).PixelMask());
        const int64_t second = nextSecond_++;
        // A spectator moves its count of seconds on but gives no digest, having no side to give it
        // for.
        if (!options_.mine) continue;
        Send(WriteDigest({*options_.mine, second, digest}));
        if (const std::optional<int64_t> differ = digests_.Mine(second, digest)) Disagree(*differ);
    }
}

void LockstepSession::Ended(const ProcessEnd& end, int64_t machineMicros) {
    if (alone_ || !options_.mine) return;
    // The end goes before the goodbye: the other side keeps it in otherEnd_ and puts it into its
    // line when the goodbye comes.
    Send(WriteEnd({*options_.mine, RecordedEnd{end.reason == ProcessEnd::Reason::Program, end.status, machineMicros}}));
    Send(WriteBye({ByeReason::Leaving, {}}));
    channel_.Close();
    alone_ = true;
}

// Goes on without the other side. With each side but this one marked as gone, PromisedUntil gives
// the largest time and the machine stops waiting; for a spectator that is both sides. A wait that
// was shown to the player is taken down here, since Poll returns early from now on.
void LockstepSession::Leave(const std::string& line) {
    for (Side side : {Side::Host, Side::Guest})
        if (side != options_.mine) rules_.Gone(side);
    alone_ = true;
    channel_.Close();
    if (waitTold_ && options_.waiting) options_.waiting(std::nullopt);
    waitingSince_.reset();
    waitTold_ = false;
    Notice(line);
}

// Tells the other side why before Leave closes the channel. The match isn't stopped by it: this
// machine plays on alone.
void LockstepSession::Fault(const std::string& what) {
    Send(WriteBye({ByeReason::Fault, what}));
    Leave("the other player's machine " + what + ": the connection is closed, and this one plays on alone");
}

// Ends the match rather than playing on, so stop_ is set where Leave would mark the other side as
// gone. The backend finds it at its next check.
void LockstepSession::Disagree(int64_t second) {
    const std::string at = Seconds(DigestMomentOf(second));
    Send(WriteBye({ByeReason::Disagreed, "the machines disagree at " + at + " of machine time"}));
    stop_ = "the two machines disagree at " + at + " of machine time: the match stops";
    alone_ = true;
    channel_.Close();
    Notice(*stop_);
}

// A payload that doesn't read, or a message against the rules, ends in Fault. Since that and
// several other cases set alone_, the caller has to look at it before taking another message.
void LockstepSession::Handle(const Message& m) {
    switch (m.kind) {
    case Kind::Keys: {
        const std::optional<MatchKey> key = ReadKey(m.payload);
        if (!key) return Fault("sent a key that reads as none");
        if (std::optional<std::string> wrong = rules_.Peer(*key)) return Fault(*wrong);
        return;
    }
    case Kind::Promise: {
        const std::optional<PromiseMessage> promise = ReadPromise(m.payload);
        if (!promise) return Fault("sent a promise that reads as none");
        if (std::optional<std::string> wrong = rules_.PeerPromise(promise->side, promise->micros)) return Fault(*wrong);
        return;
    }
    case Kind::Digest: {
        const std::optional<DigestMessage> digest = ReadDigest(m.payload);
        if (!digest) return Fault("sent a digest that reads as none");
        // A spectator makes no digests to compare with, so it reads the others' and lets them go.
        if (!options_.mine) return;
        if (digest->side == *options_.mine) return Fault("sent a digest of this side's");
        std::optional<int64_t> differ;
        if (std::optional<std::string> wrong =
                digests_.Theirs(digest->second, digest->digest, rules_.PromiseOf(digest->side), differ))
            return Fault(*wrong);
        if (differ) Disagree(*differ);
        return;
    }
    case Kind::End: {
        const std::optional<EndMessage> end = ReadEnd(m.payload);
        if (!end) return Fault("sent an end that reads as none");
        if (end->side == options_.mine) return Fault("sent an end of this side's");
        // Only kept for the line that the goodbye will give; the end alone doesn't stop the
        // waiting for this side.
        otherEnd_ = end;
        return;
    }
    case Kind::Bye: {
        const std::optional<ByeMessage> bye = ReadBye(m.payload);
        if (!bye) return Fault("sent a goodbye that reads as none");
        const std::string text = Printable(bye->text);
        if (bye->reason == ByeReason::Disagreed) {
            // The other machine found the difference first and has already said so, so no goodbye
            // goes back.
            stop_ = "the other machine says the two disagree (" + text + "): the match stops";
            alone_ = true;
            channel_.Close();
            return Notice(*stop_);
        }
        if (bye->reason == ByeReason::Leaving) {
            std::string line = "the other player left";
            if (otherEnd_)
                line += std::string(" (their game ") + (otherEnd_->end.byProgram ? "ended" : "was stopped") + " at " +
                        Seconds(otherEnd_->end.micros) + ")";
            return Leave(line + "; this machine plays on alone");
        }
        return Leave("the other side closed the match: " + text + "; this machine plays on alone");
    }
    case Kind::Ping: {
        const std::optional<PingMessage> ping = ReadPing(m.payload);
        if (!ping) return Fault("sent a ping that reads as none");
        return Send(WritePing(*ping, true));
    }
    case Kind::Pong:
        // A pong needs no answer; Poll has already counted it as a sign of life.
        if (!ReadPing(m.payload)) return Fault("sent a pong that reads as none");
        return;
    default: return Fault("sent a " + KindText(m.kind) + " in the middle of the match");
    }
}

void LockstepSession::Poll(const Machine& machine) {
    if (alone_) return;
    // Takes in all that has arrived before it judges the connection, so the last keys and a
    // goodbye count even when the channel has closed behind them.
    while (std::optional<Message> message = channel_.Take()) {
        lastHeard_ = clock_.Micros();
        Handle(*message);
        if (alone_) return;
    }
    const int64_t now = clock_.Micros();
    if (!channel_.Open())
        return Leave("the connection to the other player ended: " + channel_.Reason() +
                     "; this machine plays on alone");
    if (now - lastHeard_ >= options_.silenceMicros)
        return Leave("the other player has not answered for " + std::to_string(options_.silenceMicros / 1'000'000) +
                     " s; this machine plays on alone");
    const int64_t machineNow = machine.NowMicros();
    // Equal counts as waiting, since the machine may reach the promised time but not pass it.
    if (machineNow >= rules_.PromisedUntil()) {
        // While this machine waits, the other knows how far it may run.
        SendPromise(machineNow, false);
        if (!waitingSince_) waitingSince_ = now;
        const int64_t waited = now - *waitingSince_;
        if (waited >= options_.waitNoticeMicros) {
            if (!waitTold_) Notice("waiting for the other player");
            waitTold_ = true;
            // The shown wait is renewed at most once in 100,000 microseconds, ten times a second,
            // however often Poll is called. The notice itself comes once for each wait.
            if (options_.waiting && now - waitShownAt_ >= 100'000) {
                waitShownAt_ = now;
                options_.waiting(waited);
            }
        }
    } else if (waitingSince_) {
        // A wait shorter than the notice limit was not shown, so its end isn't told either.
        if (waitTold_) {
            if (options_.waiting) options_.waiting(std::nullopt);
            Notice("going on after a wait of " + Seconds(now - *waitingSince_));
        }
        waitingSince_.reset();
        waitTold_ = false;
    }
    // Keeps the other side from taking a quiet spell for silence: after a while without sending, a
    // further promise goes out or the last one again.
    if (now - lastSent_ >= options_.keepAliveMicros) SendPromise(machineNow, true);
}

// Sleeps until something comes, but not beyond the moment at which Poll would call the other side
// silent. With 200 ms left to that and atMost at 1 s it waits 200 ms; once past it, not at all.
void LockstepSession::Await(std::chrono::microseconds atMost) {
    if (alone_) return;
    const int64_t silence = lastHeard_ + options_.silenceMicros - clock_.Micros();
    channel_.Wait(std::clamp(std::chrono::microseconds(silence), std::chrono::microseconds(0), atMost));
}

std::optional<int64_t> LockstepSession::NextKeyAt(const Machine&) {
    const MatchKey* next = rules_.Next();
    if (!next) return std::nullopt;
    return next->micros;
}

// Call it only when NextKeyAt has given a time. A guest's direction becomes player 2's key by the
// bindings held now, not those at typing, so both machines turn it at the same machine time. The
// first byte is there because SideKey and Peer let no empty guest key in.
std::string LockstepSession::TakeKey(const Machine& machine) {
    const MatchKey key = rules_.Take();
    if (key.side == Side::Host) return key.key;
    return GuestKeyText(static_cast<GuestKey>(key.key[0]), PadKeysOf(machine));
}

void LockstepBackend::StopIfDisagreed() {
    if (session_.Stop()) throw ProcessEnd{kMatchDisagreed, ProcessEnd::Reason::MatchStopped};
}

void LockstepBackend::IdleUntil(Machine& machine, int64_t deadlineMicros) {
    StopIfDisagreed();
    inner_.IdleUntil(machine, deadlineMicros);
}

void LockstepBackend::Spent(Machine& machine) {
    inner_.Spent(machine);
    StopIfDisagreed();
}

// Checked on both sides of the wait, as a disagreement may come to light during it.
void LockstepBackend::AwaitKeySources(Machine& machine) {
    StopIfDisagreed();
    inner_.AwaitKeySources(machine);
    StopIfDisagreed();
}

// The session goes first, so this frame's promise and digest are out before the inner backend does
// its part.
void LockstepBackend::FrameStarted(Machine& machine) {
    session_.FrameStarted(machine);
    inner_.FrameStarted(machine);
}

std::optional<std::string> LockstepBackend::Environment(std::string_view name) {
    // Answered from blaster_ without asking the inner backend, so what the game is told doesn't
    // depend on that backend's own value.
    if (name == "BLASTER") return blaster_;
    return inner_.Environment(name);
}

void LockstepBackend::EndProcess(Machine& machine, int status) {
    inner_.EndProcess(machine, status);
    // Leaves by exception even when the inner backend returns. The reason Program is what Ended
    // passes on as an end by the program itself.
    throw ProcessEnd{status, ProcessEnd::Reason::Program};
}

} // namespace kalo::platform
