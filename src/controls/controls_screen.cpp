// The controls screen (first cut: the picture until Esc).
#include "flow/screens.h"

namespace kalo {

void RunControlsScreen(Game& game, int16_t) {
    game.FadeOut();
    game.LoadBitmap("controls.bmp");
    game.FadeIn();
    while (game.ReadKey() != platform::keys::kEsc) {
    }
    game.FadeOut();
    game.LoadBitmap("title.bmp");
}

} // namespace kalo
