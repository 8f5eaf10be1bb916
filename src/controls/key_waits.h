// The waits for a key that the screens share.
#pragma once

#include <functional>

#include "sound/stage.h"

namespace kalo {

// Reads keys until one comes, and discards it.
void WaitForKey(Stage& stage);
// Dims the colours by dimSteps every 0.05 s, running eachPass after each dimming, until a
// key comes or `passes` passes are done; then fades out the rest.
void DimOutUntilKey(Stage& stage, int dimSteps = 1, int passes = 64, const std::function<void()>& eachPass = {});

} // namespace kalo
