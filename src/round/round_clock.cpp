// The round clock, the closing wall and the end of a round.
#include "round/round_clock.h"

#include <algorithm>
#include <cstdio>

#include "controls/key_waits.h"
#include "gfx/numbers.h"
#include "sound/sound.h"

namespace kalo {

namespace {

constexpr int kDimPasses = 15;

void PrintClockText(Game& game, int secondsLeft) {
    Locate(game.machine, layout::kClockText.row, layout::kClockText.column);
    SetTextColour(game.machine, game.round.clockColour);
    PrintLine(game.machine, ClockText(secondsLeft));
}

} // namespace

std::string ClockText(int secondsLeft) {
    char text[16];
    std::snprintf(text, sizeof text, " %2d ", secondsLeft);
    return text;
}

int16_t ShrinkInterval(int16_t elapsed) {
    const int left = kTimeUp - elapsed;
    const int tens = left >= 0 ? left / 10 : -((-left + 9) / 10);
    return static_cast<int16_t>(tens + 1);
}

bool CountShrinkSecond(int16_t& secondsSinceShrink, int16_t elapsed) {
    secondsSinceShrink = static_cast<int16_t>(secondsSinceShrink + 1);
    const int16_t interval = ShrinkInterval(elapsed);
    // When the interval has just become shorter the count is cut to it, so the wall
    // closes in at once rather than never.
    if (secondsSinceShrink > interval) secondsSinceShrink = interval;
    return secondsSinceShrink == interval;
}

ClockMark ClockMarkAt(int16_t elapsed) {
    switch (elapsed) {
    case 25: return {254, ""};
    case 40: return {253, ""};
    case 50: return {252, "50secs.wav"};
    case 60: return {248, ""};
    case 70: return {244, ""};
    case 75: return {240, ""};
    case 80: return {236, ""};
    case 85: return {232, ""};
    case 90: return {228, "10secs.wav"};
    case 95: return {224, "5.wav"};
    case 96: return {0, "4.wav"};
    case 97: return {0, "3.wav"};
    case 98: return {0, "2.wav"};
    case 99: return {0, "1.wav"};
    default: return {};
    }
}

void DrawClock(Game& game) {
    SetTextColour(game.machine, game.round.clockColour);
    Locate(game.machine, layout::kClockText.row, layout::kClockText.column);
    PrintLine(game.machine, ClockText(kTimeUp - game.round.elapsed));
}

void TickClock(Game& game) {
    RoundState& round = game.round;
    round.stepInSecond = static_cast<int16_t>(round.stepInSecond + 1);
    if (round.stepInSecond != round.stepsPerSecond) return;
    if (CountShrinkSecond(round.secondsSinceShrink, round.elapsed)) CloseInWall(game);
    round.elapsed = static_cast<int16_t>(round.elapsed + 1);
    DrawClock(game);
    round.stepInSecond = 0;
    // The clock was drawn already: a new colour shows from its next drawing on.
    const ClockMark mark = ClockMarkAt(round.elapsed);
    if (mark.colour != 0) round.clockColour = mark.colour;
    if (!mark.cue.empty()) PlayCue(game, mark.cue);
}

void CloseInWall(Game& game) {
    RoundState& round = game.round;
    // The band outside the new wall takes the clock's colour, which counts as background;
    // trails and pickups on it are painted over.
    for (int i = 0; i <= round.margin; ++i) {
        const layout::Area band = layout::ArenaWall(i);
        DrawBox(game.machine, band.left, band.top, band.right, band.bottom, round.clockColour, false);
    }
    const layout::Area wall = layout::ArenaWall(round.margin);
    DrawBox(game.machine, wall.left, wall.top, wall.right, wall.bottom, 3, false);
    round.secondsSinceShrink = 0;
    round.margin = static_cast<int16_t>(round.margin + 1);
}

void EndRound(Game& game) {
    RoundState& round = game.round;
    game.Delay(2.0f);
    if (round.roundResult == 1 || round.roundResult == 2) CountTimeBonus(game, round.roundResult);
    game.Delay(1.0f);
    // A key ends the dimming early.
    DimOutUntilKey(game, 4, kDimPasses);
    game.machine.Screen().fill(0);
    game.LoadPalette();
    // With the screen black this saves the palette file's colours for the next fade in.
    game.FadeOut();
    if (round.elapsed == kTimeUp) {
        game.LoadPalette();
        game.LoadBitmap("timeup.bmp");
        game.FadeIn();
        PlayCue(game, "timeup.wav");
        WaitForKey(game);
        game.FadeOut();
    }
}

void CountTimeBonus(Game& game, int player) {
    RoundState& round = game.round;
    double& score = game.state.MatchScore[static_cast<std::size_t>(player)];
    const int scoreY = layout::ScoreRow(player);
    const double bonus = 10.0 * (kTimeUp - round.elapsed);
    const double target = score + bonus;
    double count = score;
    int shown = round.elapsed;
    int paced = 0;
    // The clock runs down while the score runs up, one pair per clock tick; a key ends the
    // count, and the whole bonus is added all the same.
    for (;;) {
        const bool keyRead = !game.ReadKey().empty();
        PrintClockText(game, kTimeUp - shown);
        DrawScore(game.machine, game.sprites, layout::kPanelScoreX, scoreY, count);
        if (paced == 1) {
            game.Delay(0.1f);
            paced = 0;
        }
        ++shown;
        ++paced;
        count += 10.0;
        // DrawScore holds the count at its cap, so a target beyond the cap is reached when
        // the count reaches the cap.
        if (std::min(count, kScoreCap) == std::min(target, kScoreCap) || keyRead) break;
    }
    PrintClockText(game, 0);
    score += bonus;
    DrawScore(game.machine, game.sprites, layout::kPanelScoreX, scoreY, score);
}

} // namespace kalo
