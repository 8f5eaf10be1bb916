// Where the picture goes in a window of any size.
#include "platform/host/view_fit.h"

#include <algorithm>

namespace kalo::platform {

namespace {

// The smallest whole factor that reaches the target, so the smooth scale only ever shrinks
// a little and blurs no more than one window pixel at each pixel edge.
int PreScale(int target, int source, int maxTextureSize) {
    int factor = std::max(1, (target + source - 1) / source);
    if (maxTextureSize > 0) factor = std::clamp(maxTextureSize / source, 1, factor);
    return factor;
}

} // namespace

ViewFit FitView(int windowWidth, int windowHeight, int maxTextureSize, int sourceWidth, int sourceHeight) {
    ViewFit fit;
    const int w = std::max(windowWidth, 1), h = std::max(windowHeight, 1);
    // 4:3 whatever the window's shape: each of the 200 rows (or 400) is 1.2 times as tall as
    // a pixel is wide.
    if (static_cast<long long>(w) * 3 >= static_cast<long long>(h) * 4) {
        fit.dest.h = h;
        fit.dest.w = std::max(1, (h * 4 + 1) / 3);
    } else {
        fit.dest.w = w;
        fit.dest.h = std::max(1, (w * 3 + 2) / 4);
    }
    fit.dest.w = std::min(fit.dest.w, w);
    fit.dest.h = std::min(fit.dest.h, h);
    fit.dest.x = (w - fit.dest.w) / 2;
    fit.dest.y = (h - fit.dest.h) / 2;
    fit.preScaleX = PreScale(fit.dest.w, std::max(sourceWidth, 1), maxTextureSize);
    fit.preScaleY = PreScale(fit.dest.h, std::max(sourceHeight, 1), maxTextureSize);
    return fit;
}

} // namespace kalo::platform
