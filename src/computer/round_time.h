// The round's clock as a player follows it on the screen, and when the wall will close in:
// the game's rule (the wall closes in after L clock seconds, L = (seconds left) / 10 + 1),
// followed from the clock's number at the start of every step.
#pragma once

#include <array>
#include <climits>

namespace kalo::computer {

// The arena's rings: ring r is the outline r pixels in from the arena's border.
inline constexpr int kRings = 96;
inline constexpr int kNever = INT_MAX / 4;
inline constexpr int kStepsPerSecond = 20;

class RoundTime {
public:
    // The first step of a round, the clock showing `shown` (99).
    void Start(int shown);
    // A later step has begun with the clock showing `shown`.
    void StepBegun(int shown);

    int Shown() const { return shown_; }
    int Margin() const { return margin_; }
    int StepInSecond() const { return stepInSecond_; }
    // How many steps, this one counted, until time is up (no white pickup taken meanwhile).
    int StepsLeft() const;
    // For each ring, the last step (this one is 1) at which a head may still move onto it:
    // the wall takes the ring over at that step's end. kNever for a ring the wall will not
    // reach before time is up.
    std::array<int, kRings> LastEntry() const;

private:
    int shown_ = 99;
    int secondsSinceShrink_ = 0;
    int margin_ = 0;
    int stepInSecond_ = 0;
};

// One clock second ending with `elapsed` seconds used (before it counts): whether the wall
// closes in then. Counts secondsSinceShrink on as the game does.
bool SecondClosesIn(int& secondsSinceShrink, int elapsed);

} // namespace kalo::computer
