// A picture scaled into a window sharply.
#include "platform/sdl/sharp_scaler.h"

#include <algorithm>
#include <cmath>

namespace kalo::platform {

namespace {

// Mixes two pixels, b counting weight parts in 256 and a the rest, so weight must stay within 0 to
// 256. Red and blue share one multiplication: their fields lie 8 bits apart, and the largest sum,
// 255 * 256 + 128, still fits in 16 bits, so neither spills into the other. The added 0x80 in each
// field rounds to nearest: 0 and 255 at weight 64 give (16320 + 128) >> 8 = 64.
uint32_t Blend(uint32_t a, uint32_t b, uint32_t weight) {
    if (weight == 0 || a == b) return a;
    const uint32_t keep = 256 - weight;
    const uint32_t redBlue = (((a & 0xFF00FF) * keep + (b & 0xFF00FF) * weight + 0x800080) >> 8) & 0xFF00FF;
    const uint32_t green = (((a & 0x00FF00) * keep + (b & 0x00FF00) * weight + 0x008000) >> 8) & 0x00FF00;
    return redBlue | green;
}

} // namespace

// Works out, for one axis, which one or two source pixels each window pixel shows, and in reach
// the half-open range of window pixels each source pixel touches. Blending happens only where
// neighbouring texels belong to different source pixels, which keeps the insides of pixels flat.
// With 320 source pixels, preScale 2 and 800 window pixels, step is 0.8: window pixel 1 falls at
// 0.7, within source pixel 0, while pixel 2 falls at 1.5 and mixes pixels 0 and 1 at weight 128.
void SharpScaler::MakeTaps(int windowSize, int sourceSize, int preScale, std::vector<Tap>& taps,
                           std::vector<Reach>& reach) {
    taps.assign(static_cast<std::size_t>(windowSize), Tap{});
    // An inverted range, so the first min and max below replace both ends.
    reach.assign(static_cast<std::size_t>(sourceSize), Reach{windowSize, 0});
    const int texels = sourceSize * preScale;
    const double step = static_cast<double>(texels) / windowSize;
    for (int i = 0; i < windowSize; ++i) {
        // Where the window pixel's centre falls among the pre-scaled texels' centres.
        const double u = std::clamp((i + 0.5) * step - 0.5, 0.0, static_cast<double>(texels - 1));
        const int t0 = static_cast<int>(std::floor(u));
        const int t1 = std::min(t0 + 1, texels - 1);
        Tap tap{t0 / preScale, t1 / preScale, 0};
        if (tap.first != tap.second) tap.weight = static_cast<uint32_t>(std::lround((u - t0) * 256.0));
        // A pixel that contributes nothing is dropped from the tap, or reach would grow by window
        // pixels that don't depend on it.
        if (tap.weight == 0) tap.second = tap.first;
        if (tap.weight == 256) {
            tap.first = tap.second;
            tap.weight = 0;
        }
        taps[static_cast<std::size_t>(i)] = tap;
        for (int s : {tap.first, tap.second}) {
            Reach& r = reach[static_cast<std::size_t>(s)];
            r.from = std::min(r.from, i);
            r.to = std::max(r.to, i + 1);
        }
    }
}

void SharpScaler::SetWindow(int width, int height) {
    width_ = std::max(width, 1);
    height_ = std::max(height, 1);
    fit_ = FitView(width_, height_, 0, sourceWidth_, sourceHeight_);
    MakeTaps(fit_.dest.w, sourceWidth_, fit_.preScaleX, columns_, columnReach_);
    MakeTaps(fit_.dest.h, sourceHeight_, fit_.preScaleY, rows_, rowReach_);
    image_.assign(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_), 0);
    scaledRows_.assign(static_cast<std::size_t>(sourceHeight_) * static_cast<std::size_t>(fit_.dest.w), 0);
    // The new buffers hold no picture yet, so a partial change would not be enough for the next
    // Draw.
    repaintAll_ = true;
}

// Takes the whole picture, not just the changed part, and returns the window area to present.
PixelRect SharpScaler::Draw(std::span<const uint32_t> picture, PixelRect changed) {
    // SetWindow never leaves a width of 0, so this runs only before a size is known; 320x200 would
    // get 320x240.
    if (width_ == 0) SetWindow(sourceWidth_, sourceHeight_ * 6 / 5);
    PixelRect painted;
    if (repaintAll_) {
        std::fill(image_.begin(), image_.end(), 0);
        changed = {0, 0, sourceWidth_, sourceHeight_};
        painted = {0, 0, width_, height_};
    }
    changed.x0 = std::max(changed.x0, 0);
    changed.y0 = std::max(changed.y0, 0);
    changed.x1 = std::min(changed.x1, sourceWidth_);
    changed.y1 = std::min(changed.y1, sourceHeight_);
    repaintAll_ = false;
    if (changed.Empty()) return painted;

    // The window pixels that show the changed picture pixels, relative to the picture's place.
    const int dx0 = columnReach_[static_cast<std::size_t>(changed.x0)].from;
    const int dx1 = columnReach_[static_cast<std::size_t>(changed.x1 - 1)].to;
    const int dy0 = rowReach_[static_cast<std::size_t>(changed.y0)].from;
    const int dy1 = rowReach_[static_cast<std::size_t>(changed.y1 - 1)].to;
    const int destW = fit_.dest.w;

    // Picture rows across the changed columns, then window rows from those.
    const int sy0 = rows_[static_cast<std::size_t>(dy0)].first;
    // Includes unchanged neighbour rows that blend into the changed ones.
    const int sy1 = rows_[static_cast<std::size_t>(dy1 - 1)].second + 1;
    for (int sy = sy0; sy < sy1; ++sy) {
        const uint32_t* src = picture.data() + static_cast<std::size_t>(sy) * static_cast<std::size_t>(sourceWidth_);
        uint32_t* dst = scaledRows_.data() + static_cast<std::size_t>(sy) * static_cast<std::size_t>(destW);
        for (int x = dx0; x < dx1; ++x) {
            const Tap& t = columns_[static_cast<std::size_t>(x)];
            dst[x] = Blend(src[t.first], src[t.second], t.weight);
        }
    }
    for (int y = dy0; y < dy1; ++y) {
        const Tap& t = rows_[static_cast<std::size_t>(y)];
        const uint32_t* a = scaledRows_.data() + static_cast<std::size_t>(t.first) * static_cast<std::size_t>(destW);
        const uint32_t* b = scaledRows_.data() + static_cast<std::size_t>(t.second) * static_cast<std::size_t>(destW);
        uint32_t* out =
            image_.data() + static_cast<std::size_t>(fit_.dest.y + y) * static_cast<std::size_t>(width_) + fit_.dest.x;
        if (t.weight == 0) {
            std::copy(a + dx0, a + dx1, out + dx0);
        } else {
            for (int x = dx0; x < dx1; ++x) out[x] = Blend(a[x], b[x], t.weight);
        }
    }
    // After a full repaint, painted already covers the window, borders included.
    if (painted.Empty()) painted = {fit_.dest.x + dx0, fit_.dest.y + dy0, fit_.dest.x + dx1, fit_.dest.y + dy1};
    return painted;
}

} // namespace kalo::platform
