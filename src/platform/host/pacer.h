// The pacer: the machine's clock kept to a host's clock, as the window's backend and the
// page's both keep it. The host is injected (its clock, a sleep, a wait that input ends), so
// the tests run the pacer on a fake clock.
//
// The rules:
// - Lead: the idle reaches a machine time no sooner than the host's clock does (less the
//   host's slack: the page's timers count whole milliseconds); between two port accesses the
//   machine runs at most maxLeadMicros ahead.
// - Catch-up: a machine behind the host's clock runs at once until it has caught up, but
//   never more than catchUpMicros: a longer stop (a suspended laptop, a hidden tab) is let go.
// - Keys: a key that comes at a host time enters the machine's queue at the machine time the
//   host's clock showed then, or at once if the machine is already past it (while the machine
//   holds, at the time it holds at); in the idle only, one an idle.
// - Frames: while the game only waits (no port was worked since the last idle, no key waits),
//   an idle is reached at the first frame start at or after its end: what the game does then
//   shows from that frame start on at the earliest, a key that comes before it wakes the host
//   at its own time (and enters at that time), and the machine catches up in a moment what it
//   lagged. The host wakes at most once a frame; a sound the game starts then is heard up to a
//   frame later than by the machine's clock, together with the frame that shows its cause.
//   A key source's next key and the limit are met on time.
// - Ticks: an idle of a loop that waits for the clock of the day alone (IdleWaitOf: Tick) is
//   reached at the first frame start from the clock's next tick on, and one of a loop that
//   waits for a key alone (Key) at the first from the next fourth tick on, so long as the
//   host shows already what the frame starts before then would show or takes that picture
//   now to show it when the first of them begins (the loop changes nothing meanwhile): a
//   screen that changes at most once a tick costs the host one wake a tick, one that waits
//   for a key a few a second. (The window's rules; the page has its own, below.)
// - Still pictures (an option, the page's, whose timers wake it for every edge otherwise):
//   while the game only waits and the picture stands still, the host wakes only for the
//   frames that can show something new: the first frame start after each tick of the clock
//   (the game steps and draws on ticks) and after each key. The frames between are run
//   through at once when it wakes, a frame late at most. The host says at which frame starts
//   the picture changed (PictureChanged): a picture that changes at other frames (drawn on
//   the retrace) has every frame reached in time again, until it has stood still for a while.
// - Follow: a machine told where it is to be (a spectator behind the players) runs at once
//   until it is there, however far behind it was, and keeps to the host's clock from there.
// - Limit: the machine may not run past MayRunUntil (unbounded unless a key source has only
//   promised its keys up to a time, or the page's test hook holds the clock). Reaching it, the
//   machine holds there until the limit moves or a key comes; the time held is let go, so the
//   machine does not race afterwards. A network peer's promise of no more keys before T is such
//   a limit (the machine's key sources give it: PromisedUntil in machine_access.h).
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <string>

#include "platform/machine.h"

namespace kalo::platform {

class Pacer {
public:
    static constexpr int64_t kUnbounded = std::numeric_limits<int64_t>::max();

    // What the pacer needs of its host.
    class Host {
    public:
        virtual ~Host() = default;
        // The host's monotonic clock: microseconds since the machine's time 0.
        virtual int64_t Now() = 0;
        // Sleeps until the host's clock reaches micros; input does not end it.
        virtual void SleepUntil(int64_t micros) = 0;
        // Waits until the host's clock reaches micros or input comes (a key, the window
        // closed); may return early.
        virtual void WaitForInput(int64_t micros) = 0;
        // Hands the pacer the keys that came since the last call (KeyArrived); may end the
        // program (a closed window). The page hands its keys over as they come, so its host
        // has nothing to do here.
        virtual void TakeInput(Pacer&, Machine&) {}
        // The machine time the clock may not run past: the key sources' promise, a hold.
        virtual int64_t MayRunUntil(const Machine&) { return kUnbounded; }
        // The machine's clock has moved on in the idle.
        virtual void Advanced(Machine&) {}
        // A key has gone into the machine's queue.
        virtual void Delivered(Machine&, const std::string&) {}
        // The machine has fallen this far behind beyond the catch-up and lets it go.
        virtual void LetGo(Machine&, int64_t) {}
        // The machine holds at its limit, until the limit moves or a key comes.
        virtual void Holding(Machine&, int64_t) {}
        // The hold has ended after this long on the host's clock.
        virtual void Held(Machine&, int64_t) {}
        // Whether the host shows already what the next frame start would show (the frame and
        // the colours as they are now, or nothing at all); a host that does not say shows
        // something new at every frame start, and wakes for each.
        virtual bool ShowsAlready(const Machine&) { return false; }
        // Takes the picture as the machine holds it now, to show it when the frame that
        // starts at the machine time frameStartMicros begins; false when the host cannot.
        virtual bool ShowAhead(const Machine&, int64_t /*frameStartMicros*/) { return false; }
    };

    struct Options {
        // Between two port accesses the machine runs at most this far ahead of the host.
        int64_t maxLeadMicros = 1000;
        // A wait may end this much early: how coarse the host's timers are.
        int64_t slackMicros = 0;
        // Port costs look at the host's clock once in this much machine time.
        int64_t paceEveryMicros = 200;
        // The most the machine catches up; a longer lag is let go.
        int64_t catchUpMicros = 1'000'000;
        // While the game only waits, the host wakes at frame starts alone, and further only for
        // the tick or the key a loop waits for (the rules above); off, it wakes for every edge
        // of the retrace the game waits for.
        bool wakeOncePerFrame = true;
        // How many times faster than the host's clock the machine's runs (a replay watched
        // faster, a test).
        int speed = 1;
        // How often a holding machine looks whether its limit moved.
        int64_t holdPollMicros = 4000;
        // While the picture stands still, the host wakes once a tick rather than once a frame.
        bool wakeForTicksWhileStill = false;
        // Every frame start is reached at its time, also while the game waits for a tick or a
        // key alone: a machine that tells another of its frame starts as they come (a network
        // match's promises) must not run through them late.
        bool frameStartsOnTime = false;
    };

    Pacer(Host& host, Options options) : host_(host), options_(options) {}

    // The time the machine's clock keeps to: the host's clock times the speed, less what was
    // let go (lags beyond the catch-up, holds).
    int64_t Wall() const { return WallAt(host_.Now()); }
    int64_t WallAt(int64_t hostMicros) const { return hostMicros * options_.speed - letGo_; }
    // The host's moment at which Wall() reaches a machine time.
    int64_t HostFor(int64_t machineMicros) const {
        return (machineMicros + letGo_ + options_.speed - 1) / options_.speed;
    }

    // A key that came at the host's time hostMicros.
    void KeyArrived(const Machine& machine, std::string key, bool repeat, int64_t hostMicros);
    // Keys that came and wait for their machine time.
    std::size_t Waiting() const { return pending_.size(); }
    // The limit has moved (the host says so when it knows): a machine that held at the old
    // one may hold again.
    void LimitMoved() { held_ = false; }
    // Whether the machine holds at its limit now.
    bool Holding() const { return holding_; }
    // The machine is to be at this time now (a spectator, a few frames behind the players it
    // watches): behind it, the machine runs at once until it is there, however far that is,
    // and keeps to the host's clock from there. Only ever forward.
    void Follow(int64_t machineMicros) { followTo_ = std::max(followTo_, machineMicros); }
    // How far past the moment it was due the host reached the machine's latest advance in
    // the idle, in machine time: about nothing while the host keeps up (a moment reached
    // at the next tick by the rules above was due then), more while it catches up.
    int64_t Late() const { return late_; }
    // The picture changed at the frame start the machine is at (the host compares what it
    // shows).
    void PictureChanged(const Machine& machine);

    // The idle primitive's pacing: moves the machine on to the deadline, or less far when a
    // key comes first, which it delivers (one at most).
    void IdleUntil(Machine& machine, int64_t deadlineMicros);
    // The clock has moved on through port costs: keeps the machine from running ahead, and
    // holds it at its limit.
    void Spent(Machine& machine);
    // The machine has reached its limit in an idle (its key sources' promise) and waits for
    // it to move: holds until it moves or a key comes, letting the time held go.
    void AwaitLimit(Machine& machine);

private:
    struct Pending {
        std::string key;
        bool repeat = false;
        int64_t at = 0;
    };

    void LimitLag(Machine& machine);
    // Whether the frame starting at micros may show what the game did at a tick or a key.
    bool ShowsNews(const Machine& machine, int64_t micros) const;
    // The first machine time at or after step that the host must reach in time, while the
    // picture stands still.
    int64_t NextNews(const Machine& machine, int64_t step) const;
    int64_t Limit(const Machine& machine);
    void Hold(Machine& machine, int64_t limit);
    int64_t ReachAt(const Machine& machine, int64_t step, int64_t target, int64_t limit, bool busy);

    Host& host_;
    Options options_;
    int64_t letGo_ = 0;
    int64_t pacedAt_ = 0;
    int64_t late_ = 0;
    // Port costs were spent since the last idle.
    bool spent_ = false;
    // Holding now; and the hold at the present limit was taken (until it moves or a key comes).
    bool holding_ = false;
    bool held_ = false;
    int64_t heldLimit_ = 0;
    std::deque<Pending> pending_;
    // The first frame start after the last key delivered; until when every frame is reached
    // in time because the picture changed between ticks.
    int64_t keyFrame_ = -1;
    int64_t movingUntil_ = 0;
    // Where the machine is to be (Follow): the lag up to there is never let go.
    int64_t followTo_ = 0;
};

} // namespace kalo::platform
