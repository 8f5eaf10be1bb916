// How closely Delay (0.1) ends after the clock's tick on the real machine: the wall-clock
// time from the tick (on the machine's clock, kept to the wall clock) to the return, over
// many calls, with the window open as in the game; and from the frame start after the tick,
// where the host wakes for it (what the game does then shows from that frame start on).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "gfx/display.h"
#include "gfx/timing.h"
#include "platform/machine.h"
#include "platform/process_end.h"
#include "platform/sdl/sdl_backend.h"

namespace {

using kalo::platform::kCountsPerTick;
using kalo::platform::kMicrosPerDay;
using kalo::platform::kPitHz;

// Wall-clock microseconds since the clock's last tick, and since the first frame start at or
// after it.
std::pair<int64_t, int64_t> SinceTick(kalo::platform::SdlBackend& backend, kalo::platform::Machine& machine) {
    const int64_t ticks = machine.Ticks();
    const int64_t tickStart = (ticks * kCountsPerTick * 1'000'000 + kPitHz - 1) / kPitHz;
    const int64_t wallOfDay = (backend.StartOfDayMicros() + backend.WallMicros()) % kMicrosPerDay;
    const int64_t since = wallOfDay - tickStart;
    // The tick on the machine's clock, and the frame start after it.
    const int64_t tick =
        machine.NowMicros() - (machine.NowMicros() + backend.StartOfDayMicros() - tickStart) % kMicrosPerDay;
    const int64_t frame = kalo::platform::FrameStart(kalo::platform::FrameIndex(tick - 1) + 1);
    return {since, since - (frame - tick)};
}

} // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::atoi(argv[1]) : 200;
    const bool window = argc > 2 && std::string(argv[2]) == "window";
    kalo::platform::SdlBackend backend(kalo::platform::SdlBackend::Options{false});
    kalo::platform::Machine machine(backend);
    try {
        if (window) machine.SetMode(kalo::platform::DisplayMode::Graphics);
        kalo::Delay(machine, 1.0f); // start on a tick
        std::vector<int64_t> late, afterFrame;
        for (int i = 0; i < calls; ++i) {
            kalo::Delay(machine, 1.0f);
            const auto [tick, frame] = SinceTick(backend, machine);
            late.push_back(tick);
            afterFrame.push_back(frame);
        }
        std::sort(late.begin(), late.end());
        std::sort(afterFrame.begin(), afterFrame.end());
        std::printf("calls=%d median_us=%lld p90_us=%lld max_us=%lld frame_median_us=%lld frame_max_us=%lld\n", calls,
                    static_cast<long long>(late[late.size() / 2]), static_cast<long long>(late[late.size() * 9 / 10]),
                    static_cast<long long>(late.back()), static_cast<long long>(afterFrame[afterFrame.size() / 2]),
                    static_cast<long long>(afterFrame.back()));
    } catch (const kalo::platform::ProcessEnd& end) {
        std::fprintf(stderr, "delay_bench: the machine ended (%d)\n", end.status);
        return 1;
    }
    backend.Close();
    return 0;
}
