// The intro on the first title screen: two tracers run round the blinking key prompt.
#include "game.h"

namespace kalo {

namespace {

// Runs two tracers clockwise round a rectangle, half a lap apart, while the prompt inside it
// blinks. Each pass of the loop moves both by one pixel, polls the keyboard once and waits. The
// first key ends it, and the saved background then wipes out trail and prompt.
struct Tracer {
    int x, y;
    int heading; // 1 up, 2 down, 3 left, 4 right
    int colour;
};

void StepTracer(platform::Machine& machine, Tracer& t) {
    PutPixel(machine, t.x, t.y, t.colour);
    switch (t.heading) {
    case 1: --t.y; break;
    case 2: ++t.y; break;
    case 3: --t.x; break;
    default: ++t.x; break;
    }
    // One step turns at most once: at (180, 77) right becomes down, and y is still far from 87.
    if (t.heading == 4 && t.x == 180) t.heading = 2;
    if (t.heading == 2 && t.y == 87) t.heading = 3;
    if (t.heading == 3 && t.x == 132) t.heading = 1;
    if (t.heading == 1 && t.y == 77) t.heading = 4;
}

} // namespace

void PlayIntro(Game& game, int16_t soundEnabled) {
    platform::Machine& machine = game.machine;
    SaveRect(machine, 132, 77, 181, 88, game.buffers.sign);
    SaveRect(machine, 134, 79, 179, 86, game.buffers.box);
    Tracer tracers[2] = {{132, 77, 4, 1}, {180, 87, 3, 2}};
    int counter = 1;
    if (soundEnabled == 1) game.sound->PlaySound(game, "intro1.wav", 11025);
    for (;;) {
        for (Tracer& t : tracers) StepTracer(machine, t);
        const bool keyRead = !game.ReadKey().empty();
        // Ten passes make one blink: drawn at 5, wiped at 10, when 0 becomes 1 again.
        if (counter == 5) game.DrawMaskedPair(134, 79, "pak", "pakmask");
        if (counter == 10) {
            RestoreRect(machine, 134, 79, game.buffers.box);
            counter = 0;
        }
        ++counter;
        game.Delay(0.1f);
        if (keyRead) break;
    }
    if (soundEnabled == 1) game.sound->PlaySound(game, "intro2.wav", 22050);
    RestoreRect(machine, 132, 77, game.buffers.sign);
}

} // namespace kalo
