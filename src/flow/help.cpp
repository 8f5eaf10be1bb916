// The help screen: four scripted demonstrations of two trails each over "help.bmp".
#include <array>
#include <string>

#include "flow/screens.h"
#include "gfx/help_demos.h"
#include "gfx/layout.h"

namespace kalo {

void ShowHelp(Game& game, int16_t soundEnabled) {
    game.FadeOut();
    game.LoadBitmap("help.bmp");
    game.FadeIn();

    std::array<HelpDemo, kHelpDemos> demos{};
    for (int d = 0; d < kHelpDemos; ++d) demos[static_cast<std::size_t>(d)] = StartHelpDemo(d);

    std::string key;
    do {
        // A snake moves before it draws, so its start pixel is never drawn.
        for (HelpDemo& demo : demos) {
            MoveHelpDemo(demo);
            if (demo.snake1.direction != kStanding) PutPixel(game.machine, demo.snake1.x, demo.snake1.y, 1);
            if (demo.snake2.direction != kStanding) PutPixel(game.machine, demo.snake2.x, demo.snake2.y, 2);
        }
        key = game.ReadKey();
        game.Delay(0.1f);
        for (int d = 0; d < kHelpDemos; ++d) {
            if (!AdvanceHelpDemo(d, demos[static_cast<std::size_t>(d)])) continue;
            const layout::Area& area = layout::kHelpDemoAreas[static_cast<std::size_t>(d)];
            DrawBox(game.machine, area.left, area.top, area.right, area.bottom, 0, true);
        }
    } while (key != platform::keys::kEsc);

    game.PlayIf(soundEnabled, "escback.wav", 22050);
    game.FadeOut();
    game.LoadBitmap("title.bmp");
}

} // namespace kalo
