// A match in lockstep as one machine plays it: the other side's keys as a key source of the
// machine, this side's keys and promises sent as the machine's clock goes, the digests
// compared, and the opening (the host's start, the guest's check of it, the round trip and
// the input delay). The rules are lockstep_rules.h; the messages lockstep_messages.h; the
// socket is a MatchChannel, so the session does not care whether it reaches the other
// machine directly or through a relay, and the tests give it one of their own on a clock of
// their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "net/wire.h"
#include "platform/backend/backend.h"
#include "platform/backend/key_source.h"
#include "platform/machine.h"
#include "platform/process_end.h"
#include "replay/lockstep_messages.h"
#include "replay/lockstep_rules.h"
#include "replay/recording.h"

namespace kalo::platform {

// The other side of a match: messages go out in order and come in the order the other side
// sent them. Implemented over the network's Link by the programs, and by the tests.
class MatchChannel {
public:
    virtual ~MatchChannel() = default;
    // False when the channel is closed or will take no more.
    virtual bool Send(const net::Message& message) = 0;
    virtual std::optional<net::Message> Take() = 0;
    // Sleeps until a message comes, the channel closes or the time has passed.
    virtual void Wait(std::chrono::microseconds atMost) = 0;
    virtual bool Open() const = 0;
    // Why it closed, as one line.
    virtual std::string Reason() const = 0;
    // Closes it; what was sent before still goes out.
    virtual void Close() = 0;
};

// The host computer's monotonic clock, in microseconds.
class HostClock {
public:
    virtual ~HostClock() = default;
    virtual int64_t Micros() = 0;
};

// The status a program ends with when the machines of a match disagreed.
inline constexpr int kMatchDisagreed = 5;

// --- the opening ---

// The guest's check of the host's start: why it cannot play that machine, or nothing.
using StartCheck = std::function<std::optional<std::string>(const Recording& head)>;

struct GuestOpening {
    Recording head; // the host's start, as a recording's head
    std::string headText; // its text as the host sent it
    int64_t inputDelayMicros = 0;
    int64_t roundTripMicros = 0;
};
struct OpeningFailure {
    std::string line; // what to tell the player
    bool refused = false; // this side refused the other's start
};

// How many round trips the guest measures before it chooses the input delay.
inline constexpr int kRoundTripPings = 5;
// The longest the opening waits for the other side's next message.
inline constexpr int64_t kOpeningTimeoutMicros = 15'000'000;

// The host, its start sent: answers the guest's pings until its ready (or its refusal).
std::variant<ReadyMessage, OpeningFailure> AwaitGuest(MatchChannel& channel, HostClock& clock,
                                                      int64_t timeoutMicros = kOpeningTimeoutMicros);
// The guest: takes the host's start, checks it, measures the round trip, chooses the input
// delay and says it is ready.
std::variant<GuestOpening, OpeningFailure> JoinHost(MatchChannel& channel, HostClock& clock,
                                                    PlayerFileNames playerFiles, const StartCheck& check,
                                                    int64_t timeoutMicros = kOpeningTimeoutMicros);

// --- the match ---

struct LockstepOptions {
    // This side (nothing: a spectator, which follows both and sends nothing).
    std::optional<Side> mine;
    int64_t inputDelayMicros = InputDelayMicros(1);
    // A side that sends nothing for this long is gone.
    int64_t silenceMicros = 5'000'000;
    // A wait for the other side is told after this long.
    int64_t waitNoticeMicros = 500'000;
    // A side that waits sends its promise again this often, so the other knows it is there.
    int64_t keepAliveMicros = 250'000;
    // A line for the player (the terminal).
    std::function<void(const std::string&)> notice;
    // The machine has waited this long for the other side (shown outside the picture);
    // nothing once it goes on.
    std::function<void(std::optional<int64_t> waitedMicros)> waiting;
};

class LockstepSession final : public KeySource {
public:
    LockstepSession(MatchChannel& channel, HostClock& clock, LockstepOptions options);
    LockstepSession(const LockstepSession&) = delete;
    LockstepSession& operator=(const LockstepSession&) = delete;

    // A key this side's player typed, at the machine time it came: it goes to both
    // machines' queues D later if this side may give it (SideKey, by the players' keys now).
    // A held key's repeat is left out while a key waits, as the keyboard's queue does.
    void Typed(const Machine& machine, const std::string& key, int64_t machineMicros, bool repeat = false);
    // The machine's clock has reached a frame's start: this side's promise goes out, and
    // the digests of the seconds reached.
    void FrameStarted(const Machine& machine);
    // The program on this side ends: the other side hears how and when.
    void Ended(const ProcessEnd& end, int64_t machineMicros);

    // The match must stop (the machines disagree): the line that says so.
    const std::optional<std::string>& Stop() const { return stop_; }
    // The other side has gone; this machine plays on alone.
    bool Alone() const { return alone_; }
    const Lockstep& Rules() const { return rules_; }

    // The key source of the machine: both sides' keys at their times.
    std::optional<int64_t> NextKeyAt(const Machine& machine) override;
    std::string TakeKey(const Machine& machine) override;
    int64_t PromisedUntil() const override { return rules_.PromisedUntil(); }
    void Poll(const Machine& machine) override;
    void Await(std::chrono::microseconds atMost) override;

private:
    Side Other() const { return *options_.mine == Side::Host ? Side::Guest : Side::Host; }
    void Handle(const net::Message& message);
    void Send(const net::Message& message);
    void SendPromise(int64_t machineMicros, bool again);
    void Fault(const std::string& what);
    void Leave(const std::string& line);
    void Disagree(int64_t second);
    void Notice(const std::string& line);

    MatchChannel& channel_;
    HostClock& clock_;
    LockstepOptions options_;
    Lockstep rules_;
    DigestBook digests_;
    int64_t nextSecond_ = 0;
    int64_t lastHeard_ = 0;
    int64_t lastSent_ = 0;
    std::optional<int64_t> waitingSince_;
    int64_t waitShownAt_ = 0;
    bool waitTold_ = false;
    std::optional<EndMessage> otherEnd_;
    std::optional<std::string> stop_;
    bool alone_ = false;
};

// The backend of a machine that plays a match: the host's machine (its time of day and
// BLASTER) on the inner backend, the session's promises and digests at each frame's start,
// and the stop when the machines disagree.
class LockstepBackend final : public Backend {
public:
    // Both must outlive this one.
    LockstepBackend(Backend& inner, LockstepSession& session, int64_t startOfDayMicros,
                    std::optional<std::string> blaster)
        : inner_(inner), session_(session), startOfDay_(startOfDayMicros), blaster_(std::move(blaster)) {}

    int64_t StartOfDayMicros() override { return startOfDay_; }
    void IdleUntil(Machine& machine, int64_t deadlineMicros) override;
    void Spent(Machine& machine) override;
    void AwaitKeySources(Machine& machine) override;
    void FrameStarted(Machine& machine) override;
    void ModeChanged(Machine& machine, DisplayMode mode) override { inner_.ModeChanged(machine, mode); }
    std::optional<std::string> Environment(std::string_view name) override;
    void Event(Machine& machine, std::string_view text) override { inner_.Event(machine, text); }
    [[noreturn]] void EndProcess(Machine& machine, int status) override;

private:
    void StopIfDisagreed();

    Backend& inner_;
    LockstepSession& session_;
    int64_t startOfDay_;
    std::optional<std::string> blaster_;
};

} // namespace kalo::platform
