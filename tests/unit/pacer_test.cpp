// The pacer of the window and the page, on a fake host clock: the lead, the catch-up and its
// cap, keys stamped on the machine's timeline, one wake a frame while the game only waits, and
// the limit a key source's promise (or the page's hold) puts on the clock.
#include "platform/host/pacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/backend/backend.h"
#include "platform/backend/key_source.h"
#include "platform/backend/machine_access.h"
#include "platform/machine.h"
#include "platform/ports.h"
#include "platform/process_end.h"

namespace kalo::platform {
namespace {

// A host whose clock moves only when the pacer sleeps or waits (to the moment asked, or to
// the next key's arrival), or when a test moves it (a host that stopped for a while).
class FakeHost final : public Pacer::Host {
public:
    struct Arrival {
        int64_t at; // host time
        std::string key;
    };

    int64_t now = 0;
    int64_t limit = Pacer::kUnbounded;
    std::vector<Arrival> arrivals;
    std::size_t handed = 0;
    int sleeps = 0, waits = 0;
    int64_t letGo = 0;
    // The machine times it held at, and the host's times then.
    std::vector<int64_t> holds, holdsAtHost;
    // Whether the host shows the picture as it is; whether it takes pictures ahead, and the
    // frame starts it took them for (each leaves it showing the picture).
    bool showsAlready = false;
    bool takesAhead = false;
    std::vector<int64_t> aheadFor;
    // Called on every wait or sleep, with the host's time: a test's way to act meanwhile.
    std::function<void(FakeHost&)> meanwhile;

    int64_t Now() override { return now; }
    void SleepUntil(int64_t micros) override {
        ++sleeps;
        now = std::max(now, micros);
        if (meanwhile) meanwhile(*this);
    }
    void WaitForInput(int64_t micros) override {
        ++waits;
        int64_t until = micros;
        if (handed < arrivals.size()) until = std::min(until, std::max(now, arrivals[handed].at));
        now = std::max(now, until);
        if (meanwhile) meanwhile(*this);
    }
    void TakeInput(Pacer& pacer, Machine& machine) override {
        while (handed < arrivals.size() && arrivals[handed].at <= now) {
            pacer.KeyArrived(machine, arrivals[handed].key, false, arrivals[handed].at);
            ++handed;
        }
        PollKeySources(machine);
    }
    int64_t MayRunUntil(const Machine& machine) override { return std::min(limit, PromisedUntil(machine)); }
    void LetGo(Machine&, int64_t micros) override { letGo += micros; }
    void Holding(Machine&, int64_t at) override {
        holds.push_back(at);
        holdsAtHost.push_back(now);
    }
    bool ShowsAlready(const Machine&) override { return showsAlready; }
    bool ShowAhead(const Machine&, int64_t frameStart) override {
        if (!takesAhead) return false;
        aheadFor.push_back(frameStart);
        showsAlready = true;
        return true;
    }
};

// A backend whose idle is the pacer's; nothing else but what a test hooks to a frame's start.
class PacedBackend final : public Backend {
public:
    explicit PacedBackend(Pacer& pacer) : pacer_(pacer) {}
    std::function<void(Machine&)> frameStarted;
    int64_t StartOfDayMicros() override { return 12LL * 3600 * 1'000'000; }
    void IdleUntil(Machine& machine, int64_t deadlineMicros) override { pacer_.IdleUntil(machine, deadlineMicros); }
    void Spent(Machine& machine) override { pacer_.Spent(machine); }
    void AwaitKeySources(Machine& machine) override { pacer_.AwaitLimit(machine); }
    void FrameStarted(Machine& machine) override {
        if (frameStarted) frameStarted(machine);
    }
    void ModeChanged(Machine&, DisplayMode) override {}
    std::optional<std::string> Environment(std::string_view) override { return std::nullopt; }
    void Event(Machine&, std::string_view) override {}
    [[noreturn]] void EndProcess(Machine&, int status) override { throw ProcessEnd{status}; }

private:
    Pacer& pacer_;
};

// The window's settings and the page's.
Pacer::Options Window(int speed = 1) {
    Pacer::Options o;
    o.speed = speed;
    return o;
}
Pacer::Options Page() {
    Pacer::Options o;
    o.maxLeadMicros = 1200;
    o.slackMicros = 1000;
    o.catchUpMicros = 250'000;
    o.wakeOncePerFrame = false;
    o.wakeForTicksWhileStill = true;
    return o;
}

struct Rig {
    explicit Rig(Pacer::Options options) : pacer(host, options), backend(pacer), machine(backend) {}
    FakeHost host;
    Pacer pacer;
    PacedBackend backend;
    Machine machine;

    void IdleUntilMachineTime(int64_t micros) {
        while (machine.NowMicros() < micros) machine.Idle();
    }
    // A fade's worth of port work: writes to the colour registers, 1 us each.
    void WorkPorts(int accesses) {
        for (int i = 0; i < accesses; ++i) machine.Out(kDacDataPort, 0);
    }
};

TEST(Pacer, TheIdleNeverRunsAheadOfTheHostAndPortCostsAtMostTheLead) {
    struct Case {
        const char* what;
        Pacer::Options options;
        int64_t idleAhead; // how far an idle may end ahead of the host's clock
        int64_t portsAhead; // and port work
    };
    const Case cases[] = {
        {"the window", Window(), 0, 1000},
        {"the window, a replay at four times the speed", Window(4), 0, 1000},
        {"the page, whose timers count whole milliseconds", Page(), 1000, 1200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(c.options);
        int64_t worstIdle = INT64_MIN, worstPorts = INT64_MIN;
        for (int round = 0; round < 40; ++round) {
            const int64_t until = rig.machine.NowMicros() + 30'000;
            while (rig.machine.NowMicros() < until) {
                rig.machine.Idle();
                worstIdle = std::max(worstIdle, rig.machine.NowMicros() - rig.pacer.Wall());
            }
            for (int i = 0; i < 3000; ++i) {
                rig.machine.Out(kDacDataPort, 0);
                worstPorts = std::max(worstPorts, rig.machine.NowMicros() - rig.pacer.Wall());
            }
        }
        EXPECT_LE(worstIdle, c.idleAhead);
        EXPECT_LE(worstPorts, c.portsAhead);
        // The port work did run ahead, and waited for the host.
        EXPECT_GT(worstPorts, c.idleAhead);
        EXPECT_GT(rig.host.sleeps, 0);
    }
}

TEST(Pacer, ABehindMachineCatchesUpAtOnceButLetsALongStopGo) {
    struct Case {
        const char* what;
        Pacer::Options options;
        int64_t stop; // how long the host stood still (its clock jumps on by this)
        int64_t letGo; // beyond what the machine lagged when the host stopped
    };
    const Case cases[] = {
        {"a short stop is caught up", Window(), 400'000, 0},
        {"about the catch-up", Window(), 980'000, 0},
        {"a suspended laptop", Window(), 30'000'000, 29'000'000},
        {"a replay at twice the speed", Window(2), 3'000'000, 5'000'000},
        {"a page stopped in the debugger", Page(), 2'000'000, 1'750'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(c.options);
        rig.IdleUntilMachineTime(100'000);
        // (Waking once a frame, the host may be a frame ahead of a machine that only waits; on
        // the page, whose host wakes once a tick, a tick and a frame.)
        const int64_t lagged = rig.pacer.Wall() - rig.machine.NowMicros();
        rig.host.now += c.stop;
        const int waitsBefore = rig.host.waits;
        const int64_t hostBefore = rig.host.now;
        // The machine runs without waiting until it has caught up with the host...
        const int64_t letGo = c.letGo > 0 ? c.letGo + lagged : 0;
        const int64_t caughtUp = rig.machine.NowMicros() + lagged + c.stop * c.options.speed - letGo;
        const int64_t behind = c.options.wakeForTicksWhileStill ? 75'000 : 2 * c.options.slackMicros + 20'000;
        rig.IdleUntilMachineTime(caughtUp - behind);
        EXPECT_EQ(rig.host.waits, waitsBefore);
        EXPECT_EQ(rig.host.now, hostBefore);
        EXPECT_EQ(rig.host.letGo, letGo);
        // ...and from there keeps to it again.
        rig.IdleUntilMachineTime(caughtUp + 100'000);
        EXPECT_GT(rig.host.waits, waitsBefore);
        EXPECT_LE(rig.machine.NowMicros() - rig.pacer.Wall(), c.options.slackMicros);
    }
}

TEST(Pacer, AFollowingMachineRunsAtOnceToWhereItIsToBeAndKeepsToTheHostFromThere) {
    struct Case {
        const char* what;
        int64_t ahead; // where it is to be, from the machine's time
        int64_t hurried; // how far it runs without waiting
    };
    const Case cases[] = {
        {"a spectator half a minute behind, far beyond the catch-up", 30'000'000, 30'000'000},
        {"a few frames behind", 43'000, 43'000},
        {"where it is already: nothing changes", -20'000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(Window());
        rig.IdleUntilMachineTime(100'000);
        const int64_t start = rig.machine.NowMicros();
        // (The host may be a frame ahead of a machine that only waits.)
        const int64_t lagged = rig.pacer.Wall() - start;
        const int waitsBefore = rig.host.waits;
        const int64_t hostBefore = rig.host.now;
        rig.pacer.Follow(start + c.ahead);
        if (c.hurried > 0) {
            rig.IdleUntilMachineTime(start + c.hurried - 20'000);
            EXPECT_EQ(rig.host.waits, waitsBefore);
            EXPECT_EQ(rig.host.now, hostBefore);
        }
        EXPECT_EQ(rig.host.letGo, 0) << "nothing of it is let go";
        // From there it keeps to the host's clock again, the time it was told on its side.
        rig.IdleUntilMachineTime(start + std::max<int64_t>(c.hurried, lagged) + 100'000);
        EXPECT_GT(rig.host.waits, waitsBefore);
        EXPECT_LE(rig.machine.NowMicros() - rig.pacer.Wall(), 0);
        EXPECT_GE(rig.pacer.Wall() - (rig.host.now - hostBefore), start + std::max<int64_t>(c.ahead, lagged) - 15'000);
    }
}

struct Seen {
    int64_t micros;
    std::string key;
    bool operator==(const Seen&) const = default;
};
void PrintTo(const Seen& s, std::ostream* out) { *out << s.micros << " " << s.key; }

TEST(Pacer, KeysComeAtTheMachineTimeTheHostsClockShowedOneAnIdle) {
    struct Case {
        const char* what;
        Pacer::Options options;
        std::vector<FakeHost::Arrival> arrivals;
        // Port work puts the machine this far ahead of the host first (at 50 ms), and a key
        // comes then that the host took 0.1 ms after the work began.
        int64_t aheadBy;
        std::vector<Seen> expected; // kAfterWork: the machine's time when the work was done
    };
    constexpr int64_t kAfterWork = -1;
    const Case cases[] = {
        {"while the machine waits: at their own times",
         Window(),
         {{20'000, "a"}, {33'333, "b"}, {95'123, "c"}},
         0,
         {{20'000, "a"}, {33'333, "b"}, {95'123, "c"}}},
        {"together: one an idle, at that time",
         Window(),
         {{40'000, "a"}, {40'000, "b"}},
         0,
         {{40'000, "a"}, {40'000, "b"}}},
        {"at twice the speed: at twice the host's time", Window(2), {{20'000, "a"}}, 0, {{40'000, "a"}}},
        {"while the machine is ahead of the host: at once", Window(), {}, 900, {{kAfterWork, "late"}}},
        {"on the page, a millisecond early at most", Page(), {{70'000, "p"}}, 0, {{70'000, "p"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(c.options);
        rig.host.arrivals = c.arrivals;
        std::vector<Seen> seen;
        SetKeyObserver(rig.machine, [&](int64_t micros, const std::string& key) { seen.push_back({micros, key}); });
        std::vector<Seen> expected = c.expected;
        if (c.aheadBy > 0) {
            rig.IdleUntilMachineTime(50'000);
            const int64_t from = rig.machine.NowMicros();
            while (rig.machine.NowMicros() < from + c.aheadBy) rig.machine.Out(kDacDataPort, 0);
            ASSERT_GT(rig.machine.NowMicros(), rig.pacer.Wall());
            rig.host.arrivals.push_back({from / c.options.speed + 100, "late"});
            for (Seen& e : expected)
                if (e.micros == kAfterWork) e.micros = rig.machine.NowMicros();
        }
        while (rig.machine.NowMicros() < 200'000) {
            rig.machine.ReadKey();
            EXPECT_TRUE(KeyQueueOf(rig.machine).Empty()) << "two keys in one idle";
        }
        EXPECT_EQ(seen, expected);
    }
}

// While the game only waits, the window's host wakes once a frame; working the ports it wakes
// at every edge of the retrace it waits for. The page's wakes once a tick while nothing moves.
TEST(Pacer, TheHostWakesOnceAFrameWhileTheGameOnlyWaits) {
    struct Case {
        const char* what;
        Pacer::Options options;
        bool portWork;
        int minWaits, maxWaits; // in one second: 70 frames, 18 ticks of the clock
    };
    Pacer::Options everyEdge = Page();
    everyEdge.wakeForTicksWhileStill = false;
    const Case cases[] = {
        // A tick between two edges of the retrace costs two waits more.
        {"only waiting", Window(), false, 70, 70 + 2 * 18 + 2},
        {"a fade running", Window(), true, 140, 140 + 18 + 4},
        {"the page waking for every edge", everyEdge, false, 140, 140 + 18 + 4},
        {"the page", Page(), false, 17, 20},
        {"the page, a fade running", Page(), true, 140, 140 + 18 + 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(c.options);
        rig.IdleUntilMachineTime(FrameStart(10));
        const int before = rig.host.waits;
        while (rig.machine.NowMicros() < FrameStart(80)) {
            if (c.portWork) rig.WorkPorts(10);
            // A retrace wait of the game: idle until the retrace's edge.
            rig.machine.Idle();
        }
        const int waits = rig.host.waits - before;
        EXPECT_GE(waits, c.minWaits);
        EXPECT_LE(waits, c.maxWaits);
    }
}

// The page's host sleeps through frames that show nothing new, and wakes in time for every
// frame that shows what the game drew at a tick or after a key; a picture drawn on the
// retrace has its frames reached in time once the host has seen it move.
TEST(Pacer, ThePageWakesInTimeForTheFramesThatShowWhatTheGameDrew) {
    enum class Draws { Never, AtTicks, AfterKeys, AtRetraces };
    struct Case {
        const char* what;
        Draws draws;
        int minWaits, maxWaits; // in one second
        int lateFrames; // the most changed frames reached after their time
    };
    const Case cases[] = {
        {"a still picture", Draws::Never, 17, 20, 0},
        {"a round: drawn at each tick", Draws::AtTicks, 17, 20, 0},
        // A key's wait ends when it comes, and the frame after it is reached in time.
        {"drawn after each key", Draws::AfterKeys, 17, 20 + 2 * 10, 0},
        // Seen moving in the frames run through at a tick's wake (those are late, a tick's
        // worth at most), then every edge of the retrace in time.
        {"drawn on every retrace", Draws::AtRetraces, 140, 140 + 18 + 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(Page());
        bool drawn = false;
        int changed = 0, late = 0;
        rig.backend.frameStarted = [&](Machine& m) {
            if (!drawn) return;
            drawn = false;
            ++changed;
            rig.pacer.PictureChanged(m);
            // Shown when the host reaches the frame: late if its clock is past the frame's time.
            if (rig.pacer.Wall() > m.NowMicros()) ++late;
        };
        if (c.draws == Draws::AfterKeys)
            for (int i = 0; i < 10; ++i) rig.host.arrivals.push_back({FrameStart(10) + 3'000 + i * 97'000, "k"});
        rig.IdleUntilMachineTime(FrameStart(10));
        const int before = rig.host.waits;
        int64_t tick = rig.machine.Ticks();
        bool retrace = rig.machine.InRetrace();
        while (rig.machine.NowMicros() < FrameStart(80)) {
            const std::string key = rig.machine.ReadKey();
            const bool ticked = rig.machine.Ticks() != tick, retraced = rig.machine.InRetrace() && !retrace;
            tick = rig.machine.Ticks();
            retrace = rig.machine.InRetrace();
            if ((c.draws == Draws::AtTicks && ticked) || (c.draws == Draws::AfterKeys && !key.empty()) ||
                (c.draws == Draws::AtRetraces && retraced))
                drawn = true;
        }
        const int waits = rig.host.waits - before;
        EXPECT_GE(waits, c.minWaits);
        EXPECT_LE(waits, c.maxWaits);
        EXPECT_LE(late, c.lateFrames) << "of " << changed << " changed frames";
        if (c.draws != Draws::Never) {
            EXPECT_GT(changed, 9);
        }
        // Never ahead of the host by more than its timers' slack.
        EXPECT_LE(rig.machine.NowMicros() - rig.pacer.Wall(), Page().slackMicros);
    }
}

TEST(Pacer, AKeyThatComesWhileTheHostSkipsTheRetracesEndComesAtItsTime) {
    Rig rig(Window());
    rig.IdleUntilMachineTime(FrameStart(20) + 10);
    // Half way between the end of frame 20's retrace and frame 21's start.
    const int64_t at = (FrameStart(20) + kRetraceMicros + FrameStart(21)) / 2;
    rig.host.arrivals = {{at, "k"}};
    std::vector<Seen> seen;
    SetKeyObserver(rig.machine, [&](int64_t micros, const std::string& key) { seen.push_back({micros, key}); });
    rig.IdleUntilMachineTime(FrameStart(23));
    EXPECT_EQ(seen, (std::vector<Seen>{{at, "k"}}));
}

// The loops a screen waits in: a retrace wait, Delay's wait for the clock, a wait for a key.
enum class Loop { Retrace, Clock, Key };

void WaitOnce(Machine& machine, Loop loop) {
    if (loop == Loop::Retrace) machine.Idle();
    if (loop == Loop::Clock) machine.IdleForTick();
}

int64_t FrameStartAtOrAfter(int64_t micros) { return FrameStart(FrameIndex(micros - 1) + 1); }

// What the host wakes for while the game only waits: the frame starts, the ticks a loop of
// the clock waits for (the picture it drew shown ahead), a few moments a second for a key.
TEST(Pacer, TheHostWakesForWhatTheLoopWaitsForAndShowsAPictureAtItsFrameStart) {
    struct Case {
        const char* what;
        Pacer::Options options;
        Loop loop;
        bool still; // the picture never changes (else it changes after every tick)
        bool takesAhead;
        int minWaits, maxWaits; // in one second: 70 frames, 18.2 ticks of the clock
    };
    Pacer::Options pageEveryEdge = Page();
    pageEveryEdge.wakeForTicksWhileStill = false;
    Pacer::Options match = Window();
    match.frameStartsOnTime = true;
    const Case cases[] = {
        {"a retrace wait, a still picture: the frame starts", Window(), Loop::Retrace, true, true, 70, 71},
        {"the clock's wait, a still picture: its ticks", Window(), Loop::Clock, true, true, 18, 20},
        {"the clock's wait, a picture drawn on every tick, shown ahead", Window(), Loop::Clock, false, true, 18, 20},
        {"the clock's wait, a picture the host cannot take ahead: every frame start", Window(), Loop::Clock, false,
         false, 70, 71},
        {"a network match's clock wait, a still picture: every frame start, on time", match, Loop::Clock, true, true,
         70, 71},
        // The page keeps its own rules: once a tick while still, else every edge; the
        // window's ShowsAlready and ShowAhead play no part in them.
        {"the clock's wait on the page, a still picture: its ticks", Page(), Loop::Clock, true, true, 17, 20},
        {"the clock's wait on the page waking for every edge", pageEveryEdge, Loop::Clock, true, true, 140,
         140 + 18 + 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(c.options);
        rig.host.showsAlready = true;
        rig.host.takesAhead = c.takesAhead;
        rig.IdleUntilMachineTime(FrameStart(10));
        const int before = rig.host.waits;
        int64_t drawnTick = 0;
        std::vector<int64_t> drawn; // the frame starts that ought to show a picture drawn
        while (rig.machine.NowMicros() < FrameStart(80)) {
            const int64_t ticks = rig.machine.Ticks();
            if (!c.still && ticks != drawnTick) {
                // A new tick: the loop draws, as a screen's pass does after its Delay.
                drawnTick = ticks;
                rig.host.showsAlready = false;
                drawn.push_back(FrameStartAtOrAfter(rig.machine.NowMicros()));
            }
            WaitOnce(rig.machine, c.loop);
        }
        const int waits = rig.host.waits - before;
        EXPECT_GE(waits, c.minWaits);
        EXPECT_LE(waits, c.maxWaits);
        if (!c.still && c.takesAhead) {
            // Each picture was taken for the frame start that follows its drawing.
            std::vector<int64_t> wanted(drawn.begin() + 1, drawn.end());
            std::vector<int64_t> taken(rig.host.aheadFor.end() - static_cast<std::ptrdiff_t>(wanted.size()),
                                       rig.host.aheadFor.end());
            EXPECT_EQ(taken, wanted);
        }
        // The machine never ran ahead of the host, nor lagged more than a tick and a frame.
        EXPECT_LE(rig.machine.NowMicros(), rig.pacer.Wall() + c.options.slackMicros);
        EXPECT_LE(rig.pacer.Wall() - rig.machine.NowMicros(), 54'926 + 14'269);
    }
}

TEST(Pacer, AWaitForAKeyAloneWakesTheHostAFewTimesASecondAndTheKeyAtItsTime) {
    Rig rig(Window());
    rig.host.showsAlready = true;
    rig.IdleUntilMachineTime(FrameStart(10));
    const int before = rig.host.waits;
    const int64_t at = 1'234'567;
    rig.host.arrivals = {{at, "k"}};
    std::vector<Seen> seen;
    SetKeyObserver(rig.machine, [&](int64_t micros, const std::string& key) { seen.push_back({micros, key}); });
    EXPECT_EQ(rig.machine.WaitKey(), "k");
    EXPECT_EQ(seen, (std::vector<Seen>{{at, "k"}}));
    EXPECT_EQ(rig.machine.NowMicros(), at);
    // Four ticks apart: about five wakes a second, and the one for the key.
    const int waits = rig.host.waits - before;
    EXPECT_GE(waits, 4);
    EXPECT_LE(waits, 7);
}

// Whatever a loop waits for, its keys come at their own times and its clock reads as it
// would have read with the host awake all along: the same as a machine whose host wakes for
// every moment.
TEST(Pacer, KeysComeAtTheirOwnTimesWhateverTheLoopWaitsFor) {
    const std::vector<FakeHost::Arrival> arrivals = {
        {20'000, "a"}, {FrameStart(5) + 3, "b"}, {FrameStart(9) + kRetraceMicros, "c"}, {301'234, "d"}, {409'999, "e"}};
    struct Run {
        std::vector<Seen> seen;
        std::vector<int64_t> ticksRead;
    };
    auto run = [&](Pacer::Options options, Loop loop) {
        Rig rig(options);
        rig.host.showsAlready = true;
        rig.host.takesAhead = true;
        rig.host.arrivals = arrivals;
        Run r;
        SetKeyObserver(rig.machine, [&](int64_t micros, const std::string& key) { r.seen.push_back({micros, key}); });
        while (rig.machine.NowMicros() < 500'000) {
            if (loop == Loop::Key) {
                if (r.seen.size() == arrivals.size()) break;
                rig.machine.WaitKey();
            } else {
                r.ticksRead.push_back(rig.machine.Ticks());
                WaitOnce(rig.machine, loop);
                KeyQueueOf(rig.machine).Pop();
            }
        }
        return r;
    };
    Pacer::Options eager = Page();
    eager.slackMicros = 0;
    for (Loop loop : {Loop::Retrace, Loop::Clock, Loop::Key}) {
        SCOPED_TRACE(static_cast<int>(loop));
        const Run lazy = run(Window(), loop);
        const Run awake = run(eager, loop);
        std::vector<Seen> expected;
        for (const FakeHost::Arrival& a : arrivals) expected.push_back({a.at, a.key});
        EXPECT_EQ(lazy.seen, expected);
        EXPECT_EQ(lazy.seen, awake.seen);
        EXPECT_EQ(lazy.ticksRead, awake.ticksRead);
    }
}

// A replay's keys at their recorded times.
class TimedKeys final : public KeySource {
public:
    explicit TimedKeys(std::vector<Seen> keys) : keys_(std::move(keys)) {}
    std::optional<int64_t> NextKeyAt(const Machine&) override {
        if (next_ == keys_.size()) return std::nullopt;
        return keys_[next_].micros;
    }
    std::string TakeKey(const Machine&) override { return keys_[next_++].key; }

private:
    std::vector<Seen> keys_;
    std::size_t next_ = 0;
};

TEST(Pacer, ALazyLoopMeetsAKeySourcesKeysAndTheLimitOnTime) {
    for (Loop loop : {Loop::Retrace, Loop::Clock, Loop::Key}) {
        SCOPED_TRACE(static_cast<int>(loop));
        Rig rig(Window());
        rig.host.showsAlready = true;
        const std::vector<Seen> recorded = {{123'457, "x"}, {FrameStart(20) + 700, "y"}, {388'001, "z"}};
        TimedKeys replay(recorded);
        AttachKeySource(rig.machine, replay);
        // The host's clock when each key went in: at once, not at a later wake.
        std::vector<Seen> seen;
        std::vector<int64_t> late;
        SetKeyObserver(rig.machine, [&](int64_t micros, const std::string& key) {
            seen.push_back({micros, key});
            late.push_back(rig.pacer.Wall() - micros);
        });
        rig.host.limit = 450'000;
        rig.host.meanwhile = [&](FakeHost& h) {
            if (!h.holds.empty()) h.limit = Pacer::kUnbounded;
        };
        while (seen.size() < recorded.size()) {
            if (loop == Loop::Key) {
                rig.machine.WaitKey();
            } else {
                WaitOnce(rig.machine, loop);
                KeyQueueOf(rig.machine).Pop();
            }
        }
        EXPECT_EQ(seen, recorded);
        EXPECT_EQ(late, std::vector<int64_t>(recorded.size(), 0));
        // On to the limit, which the machine reaches when the host's clock does.
        while (rig.host.holds.empty()) {
            if (loop == Loop::Key) {
                rig.host.arrivals = {{600'000, "k"}};
                rig.machine.WaitKey();
            } else {
                WaitOnce(rig.machine, loop);
            }
        }
        EXPECT_EQ(rig.host.holds.front(), 450'000);
        EXPECT_EQ(rig.host.holdsAtHost.front(), 450'000);
        DetachKeySource(rig.machine, replay);
    }
}

TEST(Pacer, TheMachineHoldsAtItsLimitUntilItMovesAndLetsTheTimeHeldGo) {
    for (const Pacer::Options& options : {Window(), Page()}) {
        Rig rig(options);
        rig.host.limit = 120'000;
        int polls = 0;
        // The limit moves after the host has waited half a second in the hold; a key comes
        // in it.
        rig.host.meanwhile = [&](FakeHost& h) {
            if (h.holds.empty()) return;
            ++polls;
            if (h.now >= 300'000 && h.arrivals.empty()) h.arrivals = {{h.now, "k"}};
            if (h.now >= 620'000) h.limit = 400'000;
        };
        std::vector<Seen> seen;
        SetKeyObserver(rig.machine, [&](int64_t micros, const std::string& key) { seen.push_back({micros, key}); });
        while (rig.machine.NowMicros() < 120'000) rig.machine.ReadKey();
        EXPECT_EQ(rig.machine.NowMicros(), 120'000) << "ran past its limit";
        rig.IdleUntilMachineTime(150'000);
        EXPECT_EQ(seen, (std::vector<Seen>{{120'000, "k"}}));
        ASSERT_FALSE(rig.host.holds.empty());
        EXPECT_EQ(rig.host.holds.front(), 120'000);
        EXPECT_GE(rig.host.holds.size(), 2u) << "the key's idle holds again";
        // Not a core burnt in the hold: a poll every few milliseconds.
        EXPECT_LE(polls, 500'000 / 4000 + 10);
        // The time held is not raced through afterwards.
        EXPECT_LE(rig.pacer.Wall() - rig.machine.NowMicros(), 20'000);
        // A limit reached between two port accesses holds there as well.
        const int64_t limit = rig.machine.NowMicros() + 500;
        rig.host.limit = limit;
        const std::size_t holdsBefore = rig.host.holds.size();
        int64_t heldAt = 0;
        rig.host.meanwhile = [&](FakeHost& h) {
            if (h.holds.size() == holdsBefore || heldAt != 0) return;
            heldAt = rig.machine.NowMicros();
            h.limit = Pacer::kUnbounded;
        };
        rig.WorkPorts(1000);
        EXPECT_EQ(rig.host.holds.size(), holdsBefore + 1);
        EXPECT_EQ(heldAt, limit);
    }
}

// A source whose keys and promise the test gives as the host's clock goes, as a network
// peer's come.
class TestSource final : public KeySource {
public:
    std::vector<std::pair<int64_t, std::string>> keys;
    int64_t promise = 0;
    int polls = 0;
    std::optional<int64_t> NextKeyAt(const Machine&) override {
        if (next >= keys.size()) return std::nullopt;
        return keys[next].first;
    }
    std::string TakeKey(const Machine&) override { return keys[next++].second; }
    int64_t PromisedUntil() const override { return promise; }
    void Poll(const Machine&) override { ++polls; }

private:
    std::size_t next = 0;
};

TEST(Pacer, AKeyLearnedInAHoldAtASourcesPromiseComesAtItsOwnTime) {
    for (const Pacer::Options& options : {Window(), Page()}) {
        Rig rig(options);
        TestSource source;
        source.promise = 100'000;
        AttachKeySource(rig.machine, source);
        int64_t furthest = 0;
        // The news come after the host has waited 0.3 s in the hold: a key a little past the
        // promise, and a promise far on.
        rig.host.meanwhile = [&](FakeHost& h) {
            if (source.promise == 100'000) furthest = std::max(furthest, rig.machine.NowMicros());
            if (h.now >= 400'000 && source.promise == 100'000) {
                source.keys = {{100'300, "k"}};
                source.promise = 900'000;
            }
        };
        std::vector<Seen> seen;
        SetKeyObserver(rig.machine, [&](int64_t micros, const std::string& key) { seen.push_back({micros, key}); });
        while (rig.machine.NowMicros() < 200'000) rig.machine.ReadKey();
        EXPECT_EQ(seen, (std::vector<Seen>{{100'300, "k"}}));
        EXPECT_EQ(furthest, 100'000) << "the clock did not wait at the promise";
        ASSERT_FALSE(rig.host.holds.empty());
        EXPECT_EQ(rig.host.holds.front(), 100'000);
        // The sources were asked while the machine held, and not a core burnt: a poll every
        // few milliseconds of the 0.3 s.
        EXPECT_GE(source.polls, 10);
        EXPECT_LE(rig.host.waits, 300'000 / 4000 + 40);
        // The time held is not raced through afterwards.
        EXPECT_LE(rig.pacer.Wall() - rig.machine.NowMicros(), 20'000);
    }
}

} // namespace
} // namespace kalo::platform
