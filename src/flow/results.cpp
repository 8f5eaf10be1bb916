// The match results (first cut: nothing shown yet).
#include "flow/screens.h"

namespace kalo {

void ShowMatchResults(Game&) {}
void DimOutUntilKey(Game& game) { game.FadeOut(); }

} // namespace kalo
