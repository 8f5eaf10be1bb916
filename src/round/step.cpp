// One step of a round, steering by the keyboard and moving the snakes.
#include "round/step.h"

#include "round/collisions.h"
#include "round/pause_menu.h"
#include "round/pickups.h"
#include "round/round_clock.h"

namespace kalo {

SteeringMatch MatchSteeringKey(const KeyBindings& keys, const std::string& key) {
    for (int p = 1; p <= 2; ++p) {
        if (key == keys.up[p]) return {p, kUp};
        if (key == keys.down[p]) return {p, kDown};
        if (key == keys.left[p]) return {p, kLeft};
        if (key == keys.right[p]) return {p, kRight};
    }
    return {};
}

int16_t Steer(int16_t direction, int16_t wanted) {
    const bool straightBack = (direction == kUp && wanted == kDown) || (direction == kDown && wanted == kUp) ||
                              (direction == kLeft && wanted == kRight) || (direction == kRight && wanted == kLeft);
    return straightBack ? direction : wanted;
}

void PlayStep(Game& game) {
    SpawnPickups(game);
    // Each head is drawn where it stands before it moves: that pixel stays behind as the
    // trail, and a moving snake never meets its own head.
    for (int p = 1; p <= 2; ++p) {
        const PlayerState& player = game.players[p];
        if (player.outOfPlay == 0) PutPixel(game.machine, player.x, player.y, player.colour);
    }
    ReadSteering(game);
    MoveSnakes(game);
    TestCrashes(game);
    CollectPickups(game);
    TestHeadOn(game);
    game.Delay(0.1f);
    TickClock(game);
}

void ReadSteering(Game& game) {
    const std::string key = ToCapitals(game.ReadKey());
    if (key.empty()) return;
    if (key == platform::keys::kEsc) {
        RunPauseMenu(game, true);
        return;
    }
    // A player out of play still turns, to no effect: it never moves.
    const SteeringMatch match = MatchSteeringKey(game.keys, key);
    if (match.player == 0) return;
    PlayerState& player = game.players[match.player];
    player.direction = Steer(player.direction, match.wanted);
}

void MoveSnakes(Game& game) {
    for (int p = 1; p <= 2; ++p) {
        if (p == 2 && game.state.PracticeMode != 0) break;
        PlayerState& player = game.players[p];
        // No bounds check: the walls stop a snake by crashing it.
        const Move move = MoveFor(player.direction);
        player.x = static_cast<int16_t>(player.x + move.dx);
        player.y = static_cast<int16_t>(player.y + move.dy);
    }
}

} // namespace kalo
