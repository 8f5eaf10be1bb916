// The round's clock and the closing wall, as a player follows them.
#include "computer/round_time.h"

namespace kalo::computer {

namespace {
constexpr int kTimeUp = 100;
} // namespace

bool SecondClosesIn(int& secondsSinceShrink, int elapsed) {
    ++secondsSinceShrink;
    const int left = kTimeUp - elapsed;
    const int interval = (left >= 0 ? left / 10 : -((-left + 9) / 10)) + 1;
    if (secondsSinceShrink > interval) secondsSinceShrink = interval;
    if (secondsSinceShrink != interval) return false;
    secondsSinceShrink = 0;
    return true;
}

void RoundTime::Start(int shown) {
    shown_ = shown;
    secondsSinceShrink_ = 0;
    margin_ = 0;
    stepInSecond_ = 0;
}

void RoundTime::StepBegun(int shown) {
    if (shown == shown_) {
        ++stepInSecond_;
    } else if (shown == shown_ - 1) {
        // The last step ended a clock second.
        if (SecondClosesIn(secondsSinceShrink_, kTimeUp - shown_)) ++margin_;
        stepInSecond_ = 0;
    } else if (shown > shown_) {
        // A white pickup gave time back and started the second again; its step counted one.
        stepInSecond_ = 1;
    } else {
        stepInSecond_ = 0;
    }
    shown_ = shown;
}

int RoundTime::StepsLeft() const { return (kStepsPerSecond - stepInSecond_) + (shown_ - 1) * kStepsPerSecond; }

std::array<int, kRings> RoundTime::LastEntry() const {
    std::array<int, kRings> last{};
    last.fill(kNever);
    int sss = secondsSinceShrink_, margin = margin_;
    int elapsed = kTimeUp - shown_;
    // The step at whose end the current second ends, then every second after it.
    for (int step = kStepsPerSecond - stepInSecond_; elapsed < kTimeUp; step += kStepsPerSecond, ++elapsed) {
        if (SecondClosesIn(sss, elapsed)) {
            if (margin >= 0 && margin < kRings) last[static_cast<std::size_t>(margin)] = step;
            ++margin;
        }
    }
    return last;
}

} // namespace kalo::computer
