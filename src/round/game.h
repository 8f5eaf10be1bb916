// The game object: owns every record of the run; operations take the parts they need.
#pragma once

#include <array>
#include <memory>
#include <string_view>

#include "controls/key_bindings.h"
#include "controls/seats.h"
#include "platform/random.h"
#include "round/game_state.h"
#include "round/round_state.h"
#include "sound/stage.h"

namespace kalo {

struct Game : Stage {
    Game(platform::Machine& m, platform::FileSystem& f, std::unique_ptr<SoundSystem> s) : Stage(m, f, std::move(s)) {}

    platform::Random random;

    GameState state;
    KeyBindings keys;
    // Players 1 and 2 (index 0 unused).
    std::array<PlayerState, 3> players{};
    RoundState round;
    // Who plays each snake (a person or the computer), and the pictures that show it.
    Seats seats{};
    SeatMarks seatMarks;

    void LoadKeyBindings() { kalo::LoadKeyBindings(keys, machine, files); }
};

// A cue: played only when the sound switch is on.
inline void PlayCue(Game& game, std::string_view name, int32_t rateHz = 22050) {
    game.PlayIf(game.state.SoundEnabled, name, rateHz);
}

} // namespace kalo
