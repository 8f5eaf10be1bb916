// Pickups: single pixels of colours 4 to 7, placed at random and collected by the heads.
#include "round/pickups.h"

#include <cmath>

#include "gfx/numbers.h"
#include "round/round_clock.h"
#include "sound/sound.h"

namespace kalo {

namespace {

// The award, then what it shows: the cue, the message, the clock, the score, the cleared
// trails, the count.
void Collect(Game& game, int player, int kind) {
    const PickupKind& pickup = PickupKinds()[static_cast<std::size_t>(kind)];
    // The score and the count are references, so the drawing calls below show the values as
    // AwardPickup leaves them.
    double& score = game.state.MatchScore[player];
    int16_t& count = game.players[player].pickupCount[static_cast<std::size_t>(kind)];
    AwardPickup(kind, score, game.players[player], game.round);
    PlayCue(game, pickup.sound);
    game.Draw(layout::kPanelMessageX, layout::MessageRow(player), pickup.message);
    if (kind == 1) DrawClock(game);
    DrawScore(game.machine, game.sprites, layout::kPanelScoreX, layout::ScoreRow(player), score);
    if (kind == 3) ClearTrails(game);
    DrawCount(game.machine, game.sprites, layout::kPanelCounterX, layout::CounterRow(player, kind), count);
}

} // namespace

// Changes the state only and draws nothing, leaving the screen to Collect. A kind outside 1 to 4
// changes nothing, which also keeps the unused index 0 out of the counts.
void AwardPickup(int kind, double& score, PlayerState& collector, RoundState& round) {
    if (kind < 1 || kind > 4) return;
    if (kind == 1) {
        // With elapsed at 42 the clock goes back to 37; at 3 it would reach -2 and is held at 1,
        // the value a round starts with. The wall's margin and the clock's colour stay as they
        // are, but a mark passed again, such as 50 after going back from 52, gives its cue once
        // more.
        round.stepInSecond = 0;
        round.elapsed = static_cast<int16_t>(round.elapsed - kClockSecondsBack);
        if (round.elapsed < 1) round.elapsed = 1;
    }
    score += PickupKinds()[static_cast<std::size_t>(kind)].points;
    int16_t& count = collector.pickupCount[static_cast<std::size_t>(kind)];
    count = static_cast<int16_t>(count + 1);
}

const std::array<PickupKind, 5>& PickupKinds() {
    // Built on the first call and kept from then on, so the references callers hold into it stay
    // valid.
    static const std::array<PickupKind, 5> kinds{{
        {0, 0.0f, "", "", 0},
        {4, 0.005f, "pu01.wav", "pup1nfo", 1000},
        {5, 0.01f, "pu02.wav", "pup2nfo", 500},
        {6, 0.002f, "pu03.wav", "pup3nfo", 2000},
        {7, 0.003f, "pu04.wav", "pup4nfo", 5000},
    }};
    return kinds;
}

void SpawnPickups(Game& game) {
    // Each kind has its own draw, so one call can place several pickups, but at most one of a
    // kind. A chance of 0.01 means one in 100 calls on average.
    for (int kind = 1; kind <= 4; ++kind) {
        const PickupKind& pickup = PickupKinds()[static_cast<std::size_t>(kind)];
        if (!(game.random.Next() < pickup.chance)) continue;
        // Columns 70 to 299 and rows 10 to 189, whatever the wall's margin.
        for (int32_t tries = 0; tries < kMaxPlacementTries; ++tries) {
            // Separate statements fix the order of the draws: the column takes the first number,
            // the row the second. With 0.5 for both, the pixel is 185, 100.
            const float r1 = game.random.Next();
            const float r2 = game.random.Next();
            const int x = 70 + static_cast<int>(std::floor(static_cast<double>(r1) * 230.0));
            const int y = 10 + static_cast<int>(std::floor(static_cast<double>(r2) * 180.0));
            if (IsFreeForPickup(GetPixel(game.machine, x, y))) {
                PutPixel(game.machine, x, y, pickup.colour);
                break;
            }
        }
    }
}

void CollectPickups(Game& game) {
    for (int kind = 1; kind <= 4; ++kind) {
        const int16_t colour = PickupKinds()[static_cast<std::size_t>(kind)].colour;
        for (int p = 1; p <= 2; ++p) {
            // Testing outOfPlay first keeps the pixel of a player waiting off the screen from
            // being read. Two heads on the same pickup both collect it, since the pixel stays.
            const PlayerState& player = game.players[p];
            // The pixel stays: the collector's head is drawn over it in the next step.
            if (player.outOfPlay == 0 && GetPixel(game.machine, player.x, player.y) == colour) Collect(game, p, kind);
        }
    }
}

void ClearTrails(Game& game) {
    const int16_t m = game.round.margin;
    const layout::Area arena = layout::ArenaWall(m);
    // Both bounds are included. Walls (3), pickups (4 to 7) and background keep their colours;
    // only trail pixels turn to 0, which SpawnPickups accepts as free.
    for (int y = arena.top; y <= arena.bottom; ++y)
        for (int x = arena.left; x <= arena.right; ++x) {
            const int16_t colour = GetPixel(game.machine, x, y);
            if (colour == 1 || colour == 2) PutPixel(game.machine, x, y, 0);
        }
}

} // namespace kalo
