// Fuzz target: any bytes as a sprite file load, then draw at every corner the game uses,
// either drawing within the screen or ending in code 5.
#include <array>
#include <utility>

#include "fuzz_common.h"
#include "gfx/display.h"
#include "gfx/sprites.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kalo;
    fuzz::WriteInput(fuzz::ScratchDir() / "sprites/f.awd", data, size);
    platform::Machine& machine = fuzz::SharedMachine();
    platform::FileSystem files(fuzz::ScratchDir());
    SetGraphicsMode(machine);
    Sprite sprite;
    LoadSpriteFile(files, "sprites/f.awd", sprite);
    static constexpr std::array<std::pair<int, int>, 16> kCorners{{
        {134, 79}, {134, 120}, {11, 142}, {160, 89}, {167, 95}, {21, 60}, {21, 124}, {16, 30},
        {260, 190}, {165, 1}, {145, 1}, {196, 1}, {78, 149}, {270, 149}, {135, 60}, {286, 109}}};
    for (auto [x, y] : kCorners) {
        for (DrawMode mode : {DrawMode::Replace, DrawMode::And, DrawMode::Or, DrawMode::Xor}) {
            try {
                DrawSprite(machine, x, y, sprite, mode);
            } catch (const GameError& e) {
                fuzz::Expect(e, {5});
            }
        }
        try {
            DrawMasked(machine, x, y, sprite, sprite);
        } catch (const GameError& e) {
            fuzz::Expect(e, {5});
        }
    }
    return 0;
}
