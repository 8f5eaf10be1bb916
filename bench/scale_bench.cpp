// What showing one wholly changed frame costs (every frame of a fade): the sharp scaling of
// the 320x200 picture into windows of common sizes, median over many frames.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/sdl/sharp_scaler.h"

int main() {
    using Clock = std::chrono::steady_clock;
    std::vector<uint32_t> picture(320 * 200);
    const std::pair<int, int> sizes[] = {{960, 720}, {1920, 1080}, {3840, 2160}};
    for (auto [w, h] : sizes) {
        kalo::platform::SharpScaler scaler;
        scaler.SetWindow(w, h);
        std::vector<double> times;
        for (int frame = 0; frame < 60; ++frame) {
            for (std::size_t i = 0; i < picture.size(); ++i)
                picture[i] = static_cast<uint32_t>((i * 2654435761u + frame) & 0xFFFFFF);
            const auto start = Clock::now();
            scaler.Draw(picture, {0, 0, 320, 200});
            times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
        std::sort(times.begin(), times.end());
        std::printf("%dx%d median_us=%.0f\n", w, h, times[times.size() / 2]);
    }
    return 0;
}
