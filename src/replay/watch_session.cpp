// A match watched.
#include "replay/watch_session.h"

#include <algorithm>
#include <utility>

#include "common/printable.h"
#include "platform/backend/machine_access.h"

namespace kalo::platform {

namespace {

using net::Kind;
using net::Message;

// Takes a match's messages from a channel and drives a spectator's machine with them. WatchMatch
// reads the opening in its order, the start in parts and then the ready. From there Poll drains
// the channel into Handle, which gives keys and promises to the rules, digests to WatchDigests and
// endings to Stop or BreakOff, while the machine takes its keys through NextKeyAt and TakeKey and
// learns from PromisedUntil how far it may run. The session only notes an ending in stopAt_ or
// disagreed_; WatchBackend turns that note into a thrown ProcessEnd.
constexpr std::chrono::milliseconds kOpeningSlice{100};

std::string Seconds(int64_t micros) { return LogTime(micros) + " s"; }

std::string SideText(Side side) { return side == Side::Host ? "the host" : "the guest"; }

} // namespace

std::variant<WatchOpening, OpeningFailure> WatchMatch(MatchChannel& channel, PlayerFileNames playerFiles,
                                                      const StartCheck& check, const std::function<bool()>& stopped) {
    auto fail = [&channel](const std::string& line) {
        channel.Close();
        return OpeningFailure{line, false};
    };
    StartAssembly start;
    std::optional<WatchOpening> opening;
    for (;;) {
        std::optional<Message> next = channel.Take();
        if (!next) {
            // Asked only when no message is left to take, so what came in before the channel
            // closed is still read.
            if (!channel.Open()) return OpeningFailure{"the match is not there any more: " + channel.Reason(), false};
            if (stopped && stopped()) return fail("stopped");
            // Waiting in slices lets `stopped` be asked again while the room stays silent.
            channel.Wait(kOpeningSlice);
            continue;
        }
        const Message& m = *next;
        switch (m.kind) {
        case Kind::Start: {
            if (start.Complete()) return fail("the match's record has its start twice");
            const std::optional<StartPart> part = ReadStartPart(m.payload);
            if (!part) return fail("the match's record has a start that reads as none");
            if (std::optional<std::string> wrong = start.Add(*part)) return fail("the host " + *wrong);
            // This break leaves only the switch; the loop goes on to take the next part.
            if (!start.Complete()) break;
            WatchOpening made;
            try {
                made.head = ParseRecording(start.Head(), playerFiles);
            } catch (const RecordingError& e) {
                return fail(std::string("the host's start is no recording's head (") + e.what() + ")");
            }
            // ParseRecording reads whole recordings, so keys, an end or a side can come out of it.
            // A match's start must have none of them.
            if (!made.head.keys.empty() || made.head.end || made.head.side)
                return fail("the host's start has keys or an end in it");
            if (std::optional<std::string> refusal = check(made.head)) {
                channel.Close();
                // The true flag marks a refusal by the check; the failures reported through fail()
                // carry false.
                return OpeningFailure{*refusal, true};
            }
            opening = std::move(made);
            break;
        }
        case Kind::Ready: {
            if (!opening) return fail("the match's record has the guest's ready before the host's start");
            const std::optional<ReadyMessage> ready = ReadReady(m.payload);
            if (!ready) return fail("the guest's ready reads as none");
            opening->inputDelayMicros = ready->inputDelayMicros;
            // Returns right behind the ready, leaving later messages untaken in the channel.
            return std::move(*opening);
        }
        // The players measure their round trip before the match: nothing for a spectator.
        case Kind::Ping:
        case Kind::Pong: break;
        case Kind::Bye: {
            const std::optional<ByeMessage> bye = ReadBye(m.payload);
            return fail("the match did not begin" + (bye && !bye->text.empty() ? ": " + Printable(bye->text) : ""));
        }
        default: return fail("the match's record has a " + std::string(net::KindName(m.kind)) + " before it began");
        }
    }
}

// Compares one second once both sides have it, then drops it and everything older from both maps.
// With 3, 4 and 5 in mine_ and the host's first digest for 4, seconds 3 and 4 go and 5 waits for
// the host.
std::optional<int64_t> WatchDigests::Compare(int64_t second) {
    const auto mine = mine_.find(second);
    const auto host = host_.find(second);
    if (mine == mine_.end() || host == host_.end()) return std::nullopt;
    // Worked out before the erasing, which destroys both digests.
    const bool same = mine->second == host->second;
    mine_.erase(mine_.begin(), std::next(mine));
    host_.erase(host_.begin(), std::next(host));
    if (same) return std::nullopt;
    return second;
}

std::optional<int64_t> WatchDigests::Mine(int64_t second, const ShowDigest& digest) {
    // A second older than every one of the host's kept is one the spectator came in after.
    if (!host_.empty() && second < host_.begin()->first) return std::nullopt;
    // At most kMaxKept seconds wait for the host: a 65th pushes out the oldest, which is then
    // never compared.
    mine_[second] = digest;
    while (mine_.size() > kMaxKept) mine_.erase(mine_.begin());
    return Compare(second);
}

std::optional<int64_t> WatchDigests::Host(int64_t second, const ShowDigest& digest) {
    // The spectator's own seconds only rise, so a host's second below the oldest one kept would
    // never find its partner.
    if (!mine_.empty() && second < mine_.begin()->first) return std::nullopt;
    host_[second] = digest;
    while (host_.size() > kMaxKept) host_.erase(host_.begin());
    return Compare(second);
}

// options_ is declared before rules_, so the delay is read from the member already filled and not
// from the moved-from parameter. lastHeard_ starts at the present, or the first Poll could take
// the clock's whole reading for silence.
WatchSession::WatchSession(MatchChannel& channel, HostClock& clock, WatchOptions options)
    : channel_(channel), clock_(clock), options_(std::move(options)), rules_(std::nullopt, options_.inputDelayMicros) {
    lastHeard_ = clock_.Micros();
}

void WatchSession::Notice(const std::string& line) {
    if (options_.notice) options_.notice(line);
}

// The earliest stop holds, whatever order they come in: after a stop at 9 s, one at 7 s replaces
// it and one at 8 s then changes nothing. The line is told in each case.
void WatchSession::Stop(const RecordedEnd& end, const std::string& line) {
    if (!stopAt_ || end.micros < stopAt_->micros) stopAt_ = end;
    Notice(line);
}

void WatchSession::BreakOff(const std::string& line) {
    // Only the first reason to break off counts; later ones are neither told nor able to move the
    // stop.
    if (over_) return;
    over_ = true;
    channel_.Close();
    // Poll returns at once when over_ is set, so a wait still on show has to be taken back here.
    if (waitTold_ && options_.waiting) options_.waiting(std::nullopt);
    waitTold_ = false;
    waitingSince_.reset();
    // Up to where both promised, the spectator knows the match; a side whose game ended by
    // itself promises nothing more, and the spectator's game ends there by itself too.
    const int64_t known = rules_.PromisedUntil();
    if (known == KeySource::kUnbounded) return Notice(line);
    // A stop the match had come to before holds, and was told.
    if (stopAt_ && stopAt_->micros <= known) return;
    Stop({false, 0, known}, line + "; watched up to " + Seconds(known));
}

// Applies one message. A payload that does not read, a broken rule or a kind that has no place in
// a running match ends in BreakOff, so nothing behind it is applied.
void WatchSession::Handle(const Message& m) {
    switch (m.kind) {
    case Kind::Keys: {
        const std::optional<MatchKey> key = ReadKey(m.payload);
        if (!key) return BreakOff("the match sent a key that reads as none");
        if (std::optional<std::string> wrong = rules_.Peer(*key)) return BreakOff(SideText(key->side) + " " + *wrong);
        return;
    }
    case Kind::Promise: {
        const std::optional<PromiseMessage> promise = ReadPromise(m.payload);
        if (!promise) return BreakOff("the match sent a promise that reads as none");
        if (std::optional<std::string> wrong = rules_.PeerPromise(promise->side, promise->micros))
            return BreakOff(SideText(promise->side) + " " + *wrong);
        return;
    }
    case Kind::Digest: {
        const std::optional<DigestMessage> digest = ReadDigest(m.payload);
        if (!digest) return BreakOff("the match sent a digest that reads as none");
        // Only the host's digests are compared; the guest's are dropped once they have been read.
        if (digest->side != Side::Host) return;
        if (const std::optional<int64_t> differ = digests_.Host(digest->second, digest->digest)) {
            disagreed_ = "this machine and the host's disagree at " + Seconds(DigestMomentOf(*differ)) +
                         " of machine time: watching stops";
            // Ends the session without BreakOff, so this sets no stop moment: StopIfOver throws on
            // disagreed_ whatever the machine's time is.
            over_ = true;
            channel_.Close();
            Notice(*disagreed_);
        }
        return;
    }
    case Kind::End: {
        const std::optional<EndMessage> end = ReadEnd(m.payload);
        if (!end) return BreakOff("the match sent an end that reads as none");
        // Every key of that side came before its end.
        rules_.Gone(end->side);
        // No stop is set for a program's own end. The session goes on, as the other side may still
        // send keys.
        if (end->end.byProgram) {
            Notice(SideText(end->side) + "'s game ended at " + Seconds(end->end.micros));
            return;
        }
        // over_ stays false, so messages are still handled and an earlier stop from the other side
        // can replace this one.
        Stop(end->end,
             SideText(end->side) + "'s game was stopped at " + Seconds(end->end.micros) + ": the match stops there");
        return;
    }
    case Kind::Bye: {
        const std::optional<ByeMessage> bye = ReadBye(m.payload);
        if (!bye) return BreakOff("the match sent a goodbye that reads as none");
        // A player leaving has said how its game ended first.
        if (bye->reason == ByeReason::Leaving) return;
        if (bye->reason == ByeReason::Disagreed)
            return BreakOff("the players' machines disagree (" + Printable(bye->text) + "): the match stops");
        return BreakOff("a player closed the match: " + Printable(bye->text));
    }
    case Kind::Ping:
    case Kind::Pong:
        // Read only to see that it is well formed, and never answered. It still counts as a sign
        // of life, since Poll has noted the time already.
        if (!ReadPing(m.payload)) return BreakOff("the match sent a ping that reads as none");
        return;
    default: return BreakOff("the match sent a " + std::string(net::KindName(m.kind)) + " in the middle of it");
    }
}

// Drains the channel before it judges the match, so that the last messages of a closed channel are
// applied before the break-off. Only then come the silence, the players' progress and the wait.
void WatchSession::Poll(const Machine& machine) {
    if (over_) return;
    while (std::optional<Message> message = channel_.Take()) {
        lastHeard_ = clock_.Micros();
        Handle(*message);
        if (over_) return;
    }
    const int64_t now = clock_.Micros();
    if (!channel_.Open()) return BreakOff("the match is over: " + channel_.Reason());
    if (now - lastHeard_ >= options_.silenceMicros)
        return BreakOff("nothing has come from the match for " + std::to_string(options_.silenceMicros / 1'000'000) +
                        " s");
    // Where the players are: the earlier of their promises, less the input delay.
    const int64_t promised = rules_.PromisedUntil();
    if (promised != KeySource::kUnbounded && promised >= 0) {
        // A promise covers its last microsecond, hence the + 1: promised up to 499'999 with a
        // delay of 100'000, the players are at 400'000.
        const int64_t players = std::max<int64_t>(0, promised - options_.inputDelayMicros + 1);
        // followed_ starts at -1, so a first position of 0 is told too; after that only progress
        // is.
        if (players > followed_) {
            followed_ = players;
            if (options_.following) options_.following(players);
        }
    }
    const int64_t machineNow = machine.NowMicros();
    // With a stop set the machine is not waiting for anyone, so reaching the limit is no wait. The
    // wait itself is measured on the host clock, as the machine's time may stand still.
    if (machineNow >= PromisedUntil() && !stopAt_) {
        if (!waitingSince_) waitingSince_ = now;
        const int64_t waited = now - *waitingSince_;
        if (waited >= options_.waitNoticeMicros) {
            if (!waitTold_) Notice("waiting for the players");
            waitTold_ = true;
            // Shown at most once in 100 ms, however often Poll is called.
            if (options_.waiting && now - waitShownAt_ >= 100'000) {
                waitShownAt_ = now;
                options_.waiting(waited);
            }
        }
    } else if (waitingSince_) {
        if (waitTold_ && options_.waiting) options_.waiting(std::nullopt);
        waitingSince_.reset();
        waitTold_ = false;
    }
}

void WatchSession::Await(std::chrono::microseconds atMost) {
    if (over_) return channel_.Wait(atMost);
    // Sleeps no longer than the silence has left, so the next Poll can break off on time. Last
    // heard 4.98 s ago with a limit of 5 s, it waits 20 ms even if atMost is 100 ms; an overdue
    // limit gives 0. atMost must not be negative, as clamp needs its bounds in order.
    const int64_t silence = lastHeard_ + options_.silenceMicros - clock_.Micros();
    channel_.Wait(std::clamp(std::chrono::microseconds(silence), std::chrono::microseconds(0), atMost));
}

void WatchSession::FrameStarted(const Machine& machine) {
    const int64_t now = machine.NowMicros();
    // One frame's start may pass several moments; each second reached gets its own digest, taken
    // from the same screen.
    while (DigestMomentOf(nextSecond_) <= now) {
        const int64_t second = nextSecond_++;
        // The second is counted before this, so the loop still ends after a disagreement.
        if (disagreed_) continue;
        const ShowDigest digest =
            DigestOfShow(machine.Screen(), DacOf(machine).Registers(), DacOf(machine).PixelMask());
        if (const std::optional<int64_t> differ = digests_.Mine(second, digest)) {
            disagreed_ = "this machine and the host's disagree at " + Seconds(DigestMomentOf(*differ)) +
                         " of machine time: watching stops";
            over_ = true;
            channel_.Close();
            Notice(*disagreed_);
        }
    }
}

// The limit for the machine. Promised up to 499'999 with a delay of 100'000, it is 400'000 while
// the match runs and 499'999 once it has broken off; a stop caps either.
int64_t WatchSession::PromisedUntil() const {
    int64_t until = rules_.PromisedUntil();
    // A player's promise runs the input delay ahead of its machine, and its game may be
    // stopped anywhere from its machine's time on: the spectator goes no further than the
    // players' machines have gone, so it never passes where one of them stops. A match broken
    // off is known as far as both promised.
    if (!over_ && until != KeySource::kUnbounded && until >= 0)
        until = std::max<int64_t>(0, until - options_.inputDelayMicros + 1);
    if (stopAt_) until = std::min(until, stopAt_->micros);
    return until;
}

std::optional<int64_t> WatchSession::NextKeyAt(const Machine&) {
    const MatchKey* next = rules_.Next();
    if (!next) return std::nullopt;
    return next->micros;
}

std::string WatchSession::TakeKey(const Machine& machine) {
    // A key must be waiting, so NextKeyAt has to have given a time first.
    const MatchKey key = rules_.Take();
    if (key.side == Side::Host) return key.key;
    // The guest's key arrives as a code in its first character. It becomes text by this machine's
    // pad keys as they are when it is taken, while the host's text goes through unchanged.
    return GuestKeyText(static_cast<GuestKey>(key.key[0]), PadKeysOf(machine));
}

void WatchBackend::StopIfOver(const Machine& machine) {
    // A disagreement comes first and ends the process at once; a stop holds until the machine's
    // time has reached it.
    if (session_.Disagreed()) throw ProcessEnd{kMatchDisagreed, ProcessEnd::Reason::MatchStopped};
    const std::optional<RecordedEnd>& stop = session_.StopAt();
    if (stop && machine.NowMicros() >= stop->micros) throw ProcessEnd{stop->status, ProcessEnd::Reason::MatchStopped};
}

void WatchBackend::IdleUntil(Machine& machine, int64_t deadlineMicros) {
    // Asked before, so that a machine already at its stop does not idle, and again after, for a
    // stop reached or received meanwhile.
    StopIfOver(machine);
    inner_.IdleUntil(machine, deadlineMicros);
    StopIfOver(machine);
}

void WatchBackend::Spent(Machine& machine) {
    StopIfOver(machine);
    inner_.Spent(machine);
}

void WatchBackend::AwaitKeySources(Machine& machine) {
    StopIfOver(machine);
    inner_.AwaitKeySources(machine);
    StopIfOver(machine);
}

void WatchBackend::FrameStarted(Machine& machine) {
    // The session takes its digests before the inner backend gets the frame. A disagreement found
    // here is thrown at the next StopIfOver.
    session_.FrameStarted(machine);
    inner_.FrameStarted(machine);
}

std::optional<std::string> WatchBackend::Environment(std::string_view name) {
    // The match's value is given even when it is unset; the inner backend's own BLASTER never
    // stands in for it.
    if (name == "BLASTER") return blaster_;
    return inner_.Environment(name);
}

void WatchBackend::EndProcess(Machine& machine, int status) {
    inner_.EndProcess(machine, status);
    // Keeps the [[noreturn]] promise should the inner call come back.
    throw ProcessEnd{status, ProcessEnd::Reason::Program};
}

} // namespace kalo::platform
