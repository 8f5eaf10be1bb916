// Which parts of the frame to send to the window again.
#include "platform/sdl/frame_changes.h"

#include <algorithm>
#include <cstring>

namespace kalo::platform {

namespace {

constexpr int kWidth = SharpScaler::kSourceWidth;
constexpr int kHeight = SharpScaler::kSourceHeight;

// The first column from x on where the rows differ, or kWidth.
template <typename Pixel>
int NextDifference(const Pixel* a, const Pixel* b, int x) {
    return static_cast<int>(std::mismatch(a + x, a + kWidth, b + x).first - a);
}

template <typename Pixel>
void Changed(std::span<const Pixel> frame, std::span<const Pixel> shown, std::vector<PixelRect>& rects) {
    rects.clear();
    for (int y = 0; y < kHeight; ++y) {
        const Pixel* a = frame.data() + static_cast<std::size_t>(y) * kWidth;
        const Pixel* b = shown.data() + static_cast<std::size_t>(y) * kWidth;
        if (std::memcmp(a, b, kWidth * sizeof(Pixel)) == 0) continue;
        for (int x = NextDifference(a, b, 0); x < kWidth;) {
            // A run of changes with gaps shorter than kChangeGap.
            const int start = x;
            int end = x + 1;
            for (int next = NextDifference(a, b, end); next < kWidth && next - end < kChangeGap;
                 next = NextDifference(a, b, end))
                end = next + 1;
            // Joins the rectangle it touches in this row or the one above.
            auto touching = std::find_if(rects.begin(), rects.end(), [&](const PixelRect& r) {
                return r.y1 >= y && start < r.x1 + kChangeGap && end > r.x0 - kChangeGap;
            });
            if (touching == rects.end()) {
                rects.push_back({start, y, end, y + 1});
            } else {
                touching->x0 = std::min(touching->x0, start);
                touching->x1 = std::max(touching->x1, end);
                touching->y1 = y + 1;
            }
            x = NextDifference(a, b, end);
        }
    }
    if (rects.size() > kMaxChangeRects) {
        PixelRect all = rects.front();
        for (const PixelRect& r : rects) {
            all.x0 = std::min(all.x0, r.x0);
            all.y0 = std::min(all.y0, r.y0);
            all.x1 = std::max(all.x1, r.x1);
            all.y1 = std::max(all.y1, r.y1);
        }
        rects.assign(1, all);
    }
}

} // namespace

void ChangedRects(std::span<const uint8_t> frame, std::span<const uint8_t> shown, std::vector<PixelRect>& rects) {
    Changed(frame, shown, rects);
}

void ChangedRects(std::span<const uint32_t> frame, std::span<const uint32_t> shown, std::vector<PixelRect>& rects) {
    Changed(frame, shown, rects);
}

} // namespace kalo::platform
