// The game object: owns every record of the run; operations take the parts they need.
#pragma once

#include <array>
#include <memory>

#include "controls/key_bindings.h"
#include "flow/game_state.h"
#include "gfx/bitmap.h"
#include "gfx/display.h"
#include "gfx/sprites.h"
#include "platform/files.h"
#include "platform/game_error.h"
#include "platform/machine.h"
#include "platform/random.h"
#include "round/round_state.h"
#include "sound/sound.h"

namespace kalo {

struct Game {
    Game(platform::Machine& m, platform::FileSystem& f, std::unique_ptr<SoundSystem> s)
        : machine(m), files(f), sound(std::move(s)) {}

    platform::Machine& machine;
    platform::FileSystem& files;
    std::unique_ptr<SoundSystem> sound;
    platform::Random random;

    GameState state;
    KeyBindings keys;
    RowBuffer rowBuffer{};
    PaletteTable paletteTable{};
    SpriteCatalogue sprites;
    BackgroundBuffers buffers;
    // Players 1 and 2 (index 0 unused).
    std::array<PlayerState, 3> players{};
    RoundState round;

    // Short forms for the calls every screen makes.
    std::string ReadKey() { return machine.ReadKey(); }
    // The players' keys from the controls file; their controllers give the same keys.
    void LoadKeyBindings() {
        kalo::LoadKeyBindings(keys, files);
        machine.PadKeys() = PadKeysOf(keys);
    }
    void LoadBitmap(std::string_view name) { kalo::LoadBitmap(machine, files, rowBuffer, name); }
    void LoadPalette() { kalo::LoadPalette(machine, files, "kalo!.pal"); }
    void FadeOut() { kalo::FadeOut(machine, paletteTable); }
    void FadeIn() { kalo::FadeIn(machine, paletteTable); }
    void DimPalette(int steps) { kalo::DimPalette(machine, paletteTable, steps); }
    void Delay(float tenths) { kalo::Delay(machine, tenths); }
    void Draw(int x, int y, std::string_view name, DrawMode mode = DrawMode::Replace) {
        DrawSprite(machine, x, y, sprites.Get(name), mode);
    }
    // Draws the image through its mask ("go" through "gomask").
    void DrawMaskedPair(int x, int y, std::string_view image, std::string_view mask) {
        DrawMasked(machine, x, y, sprites.Get(image), sprites.Get(mask));
    }
};

} // namespace kalo
