// A match watched: a spectator's machine plays the host's machine from the match's record
// (the host's start, the guest's ready, every key so far) and follows the players live, a
// few frames behind their promises. It sends nothing. Its recording is the players'.
//
// The match ends for the spectator as it ended for the players: a side whose program ended
// gives no more keys (the spectator's own game ends there too); a side that was stopped (its
// window closed, its script ran out) stops the spectator where it stopped; a match that
// breaks off (a player's goodbye for a fault, the relay gone, silence) stops it at the last
// moment both players had promised.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "platform/backend/backend.h"
#include "platform/backend/key_source.h"
#include "platform/machine.h"
#include "platform/process_end.h"
#include "replay/lockstep_messages.h"
#include "replay/lockstep_rules.h"
#include "replay/lockstep_session.h"
#include "replay/recording.h"

namespace kalo::platform {

struct WatchOpening {
    Recording head; // the host's start
    int64_t inputDelayMicros = 0;
};

// The spectator's opening: the host's start from the record, checked (another data set or
// build is refused, as a guest refuses it), then the guest's ready. Waits for as long as the
// match takes to begin (a room whose guest has not come yet), until `stopped` says so.
std::variant<WatchOpening, OpeningFailure> WatchMatch(MatchChannel& channel, PlayerFileNames playerFiles,
                                                      const StartCheck& check,
                                                      const std::function<bool()>& stopped = {});

// The digests a spectator compares: its own and the host's by second. It joins at any time,
// so the host's seconds start where it came in; each is compared once both are known.
class WatchDigests {
public:
    static constexpr std::size_t kMaxKept = 64;
    // The second they differ, when both are known and differ.
    std::optional<int64_t> Mine(int64_t second, const ShowDigest& digest);
    std::optional<int64_t> Host(int64_t second, const ShowDigest& digest);

private:
    std::optional<int64_t> Compare(int64_t second);
    std::map<int64_t, ShowDigest> mine_;
    std::map<int64_t, ShowDigest> host_;
};

struct WatchOptions {
    int64_t inputDelayMicros = InputDelayMicros(1);
    // The match is over when nothing has come for this long.
    int64_t silenceMicros = 5'000'000;
    // A wait for the players is told after this long.
    int64_t waitNoticeMicros = 500'000;
    // A line for the spectator (the terminal).
    std::function<void(const std::string&)> notice;
    // The machine has waited this long for the players (shown outside the picture); nothing
    // once it goes on.
    std::function<void(std::optional<int64_t> waitedMicros)> waiting;
    // The players' machines have reached this time (their promises, less the input delay):
    // a backend on the wall clock catches up to follow them this far behind.
    std::function<void(int64_t playersMicros)> following;
};

class WatchSession final : public KeySource {
public:
    WatchSession(MatchChannel& channel, HostClock& clock, WatchOptions options);
    WatchSession(const WatchSession&) = delete;
    WatchSession& operator=(const WatchSession&) = delete;

    // The machine's clock has reached a frame's start: its digests of the seconds reached.
    void FrameStarted(const Machine& machine);

    // Where the spectator's machine stops, once the match has ended or broken off there
    // (nothing while it goes on, or when its own game ends it).
    const std::optional<RecordedEnd>& StopAt() const { return stopAt_; }
    // The machines disagree: the line that says so.
    const std::optional<std::string>& Disagreed() const { return disagreed_; }
    const Lockstep& Rules() const { return rules_; }

    std::optional<int64_t> NextKeyAt(const Machine& machine) override;
    std::string TakeKey(const Machine& machine) override;
    int64_t PromisedUntil() const override;
    void Poll(const Machine& machine) override;
    void Await(std::chrono::microseconds atMost) override;

private:
    void Handle(const net::Message& message);
    // The match stops for the spectator at this end (the first one that says so holds).
    void Stop(const RecordedEnd& end, const std::string& line);
    // The match has broken off: the spectator goes as far as both players promised.
    void BreakOff(const std::string& line);
    void Notice(const std::string& line);

    MatchChannel& channel_;
    HostClock& clock_;
    WatchOptions options_;
    Lockstep rules_;
    WatchDigests digests_;
    int64_t nextSecond_ = 0;
    int64_t lastHeard_ = 0;
    int64_t followed_ = -1;
    std::optional<int64_t> waitingSince_;
    int64_t waitShownAt_ = 0;
    bool waitTold_ = false;
    bool over_ = false;
    std::optional<RecordedEnd> stopAt_;
    std::optional<std::string> disagreed_;
};

// The backend of a spectator's machine: the host's machine (its time of day and BLASTER) on
// the inner backend, the session's digests at each frame's start, and the stop where the
// match stopped (or the machines disagree).
class WatchBackend final : public Backend {
public:
    // Both must outlive this one.
    WatchBackend(Backend& inner, WatchSession& session, int64_t startOfDayMicros, std::optional<std::string> blaster)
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
    void StopIfOver(const Machine& machine);

    Backend& inner_;
    WatchSession& session_;
    int64_t startOfDay_;
    std::optional<std::string> blaster_;
};

} // namespace kalo::platform
