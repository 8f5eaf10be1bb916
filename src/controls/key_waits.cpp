// The waits for a key that the screens share.
#include "controls/key_waits.h"

namespace kalo {

void WaitForKey(Stage& stage) { stage.WaitKey(); }

void DimOutUntilKey(Stage& stage, int dimSteps, int passes, const std::function<void()>& eachPass) {
    for (int pass = 1;; ++pass) {
        const bool keyRead = !stage.ReadKey().empty();
        stage.Delay(0.05f);
        stage.DimPalette(dimSteps);
        if (eachPass) eachPass();
        if (keyRead || pass >= passes) break;
    }
    stage.FadeOut();
}

} // namespace kalo
