// What every screen draws on and plays through: the machine, the files, the picture buffers,
// the sprites and the sound. The game object adds the game's own records to it; the screens
// below the round (the controls screen, the choice box) take only this.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "gfx/bitmap.h"
#include "gfx/display.h"
#include "gfx/palette.h"
#include "gfx/sprites.h"
#include "gfx/timing.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "sound/sound.h"

namespace kalo {

struct Stage {
    Stage(platform::Machine& m, platform::FileSystem& f, std::unique_ptr<SoundSystem> s)
        : machine(m), files(f), sound(std::move(s)) {}

    platform::Machine& machine;
    platform::FileSystem& files;
    std::unique_ptr<SoundSystem> sound;

    RowBuffer rowBuffer{};
    PaletteTable paletteTable{};
    SpriteCatalogue sprites;
    BackgroundBuffers buffers;

    // Short forms for the calls every screen makes.
    std::string ReadKey() { return machine.ReadKey(); }
    // ReadKey until a key comes, for a loop that does nothing else meanwhile.
    std::string WaitKey() { return machine.WaitKey(); }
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
    // Plays "sounds/" + name at rateHz when the sound switch is on; returns at once.
    void PlayIf(int16_t soundEnabled, std::string_view name, int32_t rateHz = 22050) {
        if (soundEnabled == 1) sound->PlaySound(machine, files, name, rateHz);
    }
};

} // namespace kalo
