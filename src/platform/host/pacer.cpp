// The pacer.
#include "platform/host/pacer.h"

#include <algorithm>
#include <utility>

#include "platform/backend/machine_access.h"

namespace kalo::platform {

void Pacer::KeyArrived(const Machine& machine, std::string key, bool repeat, int64_t hostMicros) {
    const int64_t now = machine.NowMicros();
    const int64_t at = holding_ ? now : std::max(WallAt(hostMicros), now);
    pending_.push_back({std::move(key), repeat, at});
}

namespace {

// A picture that changed between ticks has every frame reached in time until it has stood
// still this long.
constexpr int64_t kStillFrames = 8;

// The first frame start after micros.
int64_t FrameAfter(int64_t micros) { return FrameStart(FrameIndex(micros) + 1); }

} // namespace

bool Pacer::ShowsNews(const Machine& machine, int64_t micros) const {
    if (micros == keyFrame_) return true;
    // A tick since the frame start before this one: this frame is the first to show it.
    const int64_t frameBefore = FrameStart(FrameIndex(micros - 1));
    return NextTick(StartOfDayMicros(machine), frameBefore - 1) < micros;
}

int64_t Pacer::NextNews(const Machine& machine, int64_t step) const {
    if (step < movingUntil_ || ShowsNews(machine, step)) return step;
    // The frame after the tick between the last frame start and this step, else the frame
    // after the next tick.
    int64_t news = FrameAfter(step - 1);
    if (!ShowsNews(machine, news)) news = FrameAfter(NextTick(StartOfDayMicros(machine), step - 1));
    if (keyFrame_ >= step) news = std::min(news, keyFrame_);
    return news;
}

void Pacer::PictureChanged(const Machine& machine) {
    const int64_t now = machine.NowMicros();
    if (!ShowsNews(machine, now)) movingUntil_ = FrameStart(FrameIndex(now) + kStillFrames);
}

void Pacer::LimitLag(Machine& machine) {
    const int64_t now = machine.NowMicros();
    // A machine told to follow takes the time it is behind there back from what was let go.
    if (const int64_t wall = Wall(); wall < followTo_) letGo_ -= followTo_ - wall;
    const int64_t lag = Wall() - now;
    const int64_t allowed = std::max(options_.catchUpMicros, followTo_ - now);
    if (lag <= allowed) return;
    letGo_ += lag - allowed;
    host_.LetGo(machine, lag - allowed);
}

// A hold once taken at a limit is not taken again until the limit moves or a key comes: the
// machine then runs on (the page's hold between two port accesses lets the idle deliver the
// key typed in it).
int64_t Pacer::Limit(const Machine& machine) {
    const int64_t limit = host_.MayRunUntil(machine);
    return held_ && limit == heldLimit_ ? kUnbounded : limit;
}

void Pacer::Hold(Machine& machine, int64_t limit) {
    held_ = true;
    heldLimit_ = limit;
    holding_ = true;
    host_.Holding(machine, limit);
    const int64_t began = host_.Now();
    for (;;) {
        host_.TakeInput(*this, machine);
        // A key came, or the limit moved.
        if (!pending_.empty() || !held_ || host_.MayRunUntil(machine) != limit) break;
        host_.WaitForInput(host_.Now() + options_.holdPollMicros);
    }
    holding_ = false;
    // The time held passes for the host only: the machine goes on at its pace.
    const int64_t held = host_.Now() - began;
    letGo_ += held * options_.speed;
    host_.Held(machine, held);
}

void Pacer::IdleUntil(Machine& machine, int64_t deadlineMicros) {
    // A game that worked the ports just now (a fade) keeps to the host's clock closely.
    const bool busy = std::exchange(spent_, false);
    for (;;) {
        LimitLag(machine);
        host_.TakeInput(*this, machine);
        const int64_t now = machine.NowMicros();
        // A key whose time has come goes in, one an idle; one the queue refuses (full, or a
        // repeat behind waiting keys) does not end the idle.
        if (!pending_.empty() && pending_.front().at <= now) {
            const Pending key = std::move(pending_.front());
            pending_.pop_front();
            held_ = false;
            if (QueueKey(machine, key.key, key.repeat)) {
                keyFrame_ = FrameAfter(now);
                host_.Delivered(machine, key.key);
                return;
            }
            continue;
        }
        if (now >= deadlineMicros) return;
        const int64_t limit = Limit(machine);
        if (now >= limit) {
            Hold(machine, limit);
            continue;
        }
        int64_t target = std::min(deadlineMicros, limit);
        if (!pending_.empty()) target = std::min(target, pending_.front().at);
        // On to each frame's start on the way, at its time, so the frame is shown then.
        const int64_t step = std::min(target, FrameStart(FrameIndex(now) + 1));
        // A still picture on the page: what comes before the next frame that can show news is
        // run through when the host wakes for that frame. The window: the rules of ReachAt.
        const bool still = options_.wakeForTicksWhileStill && !busy && pending_.empty();
        const int64_t reachAt =
            (still ? std::min(NextNews(machine, step), limit) : ReachAt(machine, step, target, limit, busy)) -
            options_.slackMicros;
        // Keys that come meanwhile may end the wait sooner; a host that was slow waits not at
        // all until the machine has caught up.
        if (Wall() < reachAt) {
            host_.WaitForInput(HostFor(reachAt));
            continue;
        }
        late_ = Wall() - reachAt - options_.slackMicros;
        AdvanceClock(machine, step);
        host_.Advanced(machine);
    }
}

void Pacer::AwaitLimit(Machine& machine) {
    host_.TakeInput(*this, machine);
    const int64_t limit = host_.MayRunUntil(machine);
    const int64_t now = machine.NowMicros();
    if (now < limit) return;
    if (pending_.empty()) Hold(machine, limit);
    // A key that came meanwhile goes in now, at the time the machine holds at.
    if (!pending_.empty()) {
        pending_.front().at = std::min(pending_.front().at, now);
        IdleUntil(machine, now);
    }
}

namespace {

// A loop that waits for a key alone is looked at on every fourth tick of the clock (about
// 4.6 times a second), so the machine's clock stays within a quarter of a second of the
// host's.
constexpr int64_t kKeyWaitTicks = 4;

// The first frame start at or after micros.
int64_t FrameStartAtOrAfter(int64_t micros) { return FrameStart(FrameIndex(micros - 1) + 1); }

// The clock of the day's first tick at or after micros; with `every` above 1, the first of
// those whose count since midnight is a multiple of it.
int64_t TickAtOrAfter(int64_t startOfDay, int64_t micros, int64_t every) {
    int64_t tick = NextTick(startOfDay, micros - 1);
    for (int64_t i = 1; i < every; ++i) {
        const int64_t count = (startOfDay + tick) % kMicrosPerDay * kPitHz / (kCountsPerTick * 1'000'000);
        if (count % every == 0) break;
        tick = NextTick(startOfDay, tick);
    }
    return tick;
}

} // namespace

// When the machine's clock may reach a moment on its way: at that moment, unless the game
// only waits (the rules in the header).
int64_t Pacer::ReachAt(const Machine& machine, int64_t step, int64_t target, int64_t limit, bool busy) {
    if (!options_.wakeOncePerFrame || busy || !pending_.empty()) return step;
    // What the host meets on time: a key source's next key, the limit, a deadline beyond.
    int64_t bound = std::min(NextSourceKeyAt(machine), limit);
    if (target > step) bound = std::min(bound, target);
    if (bound <= step) return step;
    // What the game does from the moment on shows from the next frame start on.
    int64_t reach = FrameStartAtOrAfter(step);
    const IdleWait wait = IdleWaitOf(machine);
    if (wait != IdleWait::Moment && !options_.frameStartsOnTime) {
        // Nothing changes before the loop's next tick (or a key): its frame starts show the
        // picture as it is.
        const int64_t tick = TickAtOrAfter(StartOfDayMicros(machine), step, wait == IdleWait::Tick ? 1 : kKeyWaitTicks);
        const int64_t wake = FrameStartAtOrAfter(tick);
        if (wake > reach && (host_.ShowsAlready(machine) || host_.ShowAhead(machine, reach))) reach = wake;
    }
    return std::min(reach, bound);
}

void Pacer::Spent(Machine& machine) {
    spent_ = true;
    const int64_t now = machine.NowMicros();
    // A limit reached between two port accesses holds there; a key that comes in the hold
    // waits for the next idle.
    const int64_t limit = Limit(machine);
    if (now >= limit) {
        Hold(machine, limit);
        return;
    }
    if (now - pacedAt_ < options_.paceEveryMicros) return;
    pacedAt_ = now;
    if (now - Wall() > options_.maxLeadMicros - options_.paceEveryMicros)
        host_.SleepUntil(HostFor(now - options_.slackMicros));
}

} // namespace kalo::platform
