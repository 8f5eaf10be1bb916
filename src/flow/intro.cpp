// The intro on the first title screen: two tracers run round the blinking key prompt.
#include "flow/screens.h"
#include "gfx/tracer.h"

namespace kalo {

namespace {

// The tracers run clockwise round the border of (132, 77)-(180, 87).
constexpr TracerTrack kTrack{132, 77, 180, 87};

} // namespace

void PlayIntro(Game& game, int16_t soundEnabled) {
    platform::Machine& machine = game.machine;
    SaveRect(machine, 132, 77, 181, 88, game.buffers.sign);
    SaveRect(machine, 134, 79, 179, 86, game.buffers.box);
    Tracer tracers[2] = {{132, 77, 4, 1}, {180, 87, 3, 2}};
    int counter = 1;
    game.PlayIf(soundEnabled, "intro1.wav", 11025);
    for (;;) {
        for (Tracer& t : tracers) StepTracer(machine, t, kTrack);
        const bool keyRead = !game.ReadKey().empty();
        if (counter == 5) game.DrawMaskedPair(134, 79, "pak", "pakmask");
        if (counter == 10) {
            RestoreRect(machine, 134, 79, game.buffers.box);
            counter = 0;
        }
        ++counter;
        game.Delay(0.1f);
        if (keyRead) break;
    }
    game.PlayIf(soundEnabled, "intro2.wav", 22050);
    RestoreRect(machine, 132, 77, game.buffers.sign);
}

} // namespace kalo
