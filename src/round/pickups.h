// Pickups: single pixels of colours 4 to 7, placed at random and collected by the heads.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "round/game.h"

namespace kalo {

struct PickupKind {
    int16_t colour;
    float chance;
    std::string_view sound;
    std::string_view message;
    double points;
};
// Kinds 1 to 4 (index 0 unused).
const std::array<PickupKind, 5>& PickupKinds();

// A pickup may land on an empty pixel or on background, never on a trail, a wall or
// another pickup.
constexpr bool IsFreeForPickup(int16_t colour) { return colour == 0 || colour > 7; }

// How often one kind looks for a free pixel in one step before it gives up: a field with
// no free pixel left gets no pickup instead of a game that never goes on.
inline constexpr int32_t kMaxPlacementTries = 100000;

// How many seconds the clock goes back for a pickup of kind 1.
inline constexpr int16_t kClockSecondsBack = 5;
// What collecting a pickup of a kind does to the state: the collector's points and count;
// kind 1 turns the round's clock back (never before its first second), the current second
// starting over so that the next lasts its full steps. (Kind 3 also clears the trails, which
// are on the screen.)
void AwardPickup(int kind, double& score, PlayerState& collector, RoundState& round);

void SpawnPickups(Game& game);
void CollectPickups(Game& game);
// Removes every pixel of colour 1 or 2 inside the arena of the moment.
void ClearTrails(Game& game);

} // namespace kalo
