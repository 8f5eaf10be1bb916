// The intro on the first title screen: two tracers run round the blinking key prompt.
#include "flow/screens.h"
#include "gfx/layout.h"
#include "gfx/tracer.h"

namespace kalo {

namespace {

// The tracers run clockwise round the border of (132, 77)-(180, 87).
constexpr TracerTrack kTrack{layout::kIntroTrack.left, layout::kIntroTrack.top, layout::kIntroTrack.right,
                             layout::kIntroTrack.bottom};
constexpr layout::Area kSign = layout::kIntroSign;
constexpr layout::Area kPrompt = layout::kIntroPrompt;

} // namespace

void PlayIntro(Game& game, int16_t soundEnabled) {
    platform::Machine& machine = game.machine;
    // Both areas are saved before anything is drawn on them: the box buffer hides the prompt again
    // during the blink, and the sign buffer cleans up at the end.
    SaveRect(machine, kSign.left, kSign.top, kSign.right, kSign.bottom, game.buffers.sign);
    SaveRect(machine, kPrompt.left, kPrompt.top, kPrompt.right, kPrompt.bottom, game.buffers.box);
    // The two start at opposite corners of the track, heading right along the top and left along
    // the bottom.
    Tracer tracers[2] = {{132, 77, kRight, 1}, {180, 87, kLeft, 2}};
    int counter = 1;
    game.PlayIf(soundEnabled, "intro1.wav", 11025);
    for (;;) {
        for (Tracer& t : tracers) StepTracer(machine, t, kTrack);
        // The key is only noted here; the pass still finishes its blink step and delay before the
        // loop ends.
        const bool keyRead = !game.ReadKey().empty();
        if (counter == 5) game.DrawMaskedPair(kPrompt.left, kPrompt.top, "pak", "pakmask");
        if (counter == 10) {
            RestoreRect(machine, kPrompt.left, kPrompt.top, game.buffers.box);
            counter = 0;
        }
        // After the reset to 0 this gives 1, so the cycle lasts ten passes: the prompt shows from
        // pass 5 to 9 and is hidden from 10 to the next 4.
        ++counter;
        game.Delay(0.1f);
        if (keyRead) break;
    }
    game.PlayIf(soundEnabled, "intro2.wav", 22050);
    RestoreRect(machine, kSign.left, kSign.top, game.buffers.sign);
}

} // namespace kalo
