// Step length of a round on the real machine: a round on level 1 in a window, PlayStep
// after PlayStep as the round runs them, each timed by the wall clock from the end of the
// step before. The host runs each step at the frame start after its tick, where it shows:
// 3 or 4 frames after the step before, a tick on average.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "flow/main_flow.h"
#include "gfx/display.h"
#include "levels/level_file.h"
#include "platform/files.h"
#include "platform/game_error.h"
#include "platform/machine.h"
#include "platform/process_end.h"
#include "platform/sdl/sdl_backend.h"
#include "round/game.h"
#include "round/match.h"
#include "round/round_clock.h"
#include "round/round_setup.h"
#include "round/step.h"
#include "sound/sound.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: step_bench DATA_DIR [STEPS]\n");
        return 2;
    }
    const int steps = argc > 2 ? std::atoi(argv[2]) : 100;
    kalo::platform::SdlBackend backend(kalo::platform::SdlBackend::Options{false});
    kalo::platform::Machine machine(backend);
    kalo::platform::FileSystem files(argv[1]);
    kalo::Game game(machine, files, kalo::MakeSilentSound());
    std::vector<int64_t> lengths;
    try {
        kalo::RunStartUp(game);
        game.state.LevelFileName = "level01.txt";
        kalo::ReadLevelFile(game, game.state.LevelFileName);
        kalo::SetUpRound(game);
        kalo::DrawRoundScreen(game, game.state.CurrentLevel.backgroundBitmap, 0);
        game.FadeIn();
        kalo::DrawBox(machine, 271, 0, 304, 8, 3, false);
        kalo::DrawClock(game);
        kalo::PlayStep(game); // the first step starts anywhere in a tick
        int64_t last = backend.WallMicros();
        for (int i = 0; i < steps; ++i) {
            kalo::PlayStep(game);
            const int64_t now = backend.WallMicros();
            lengths.push_back(now - last);
            last = now;
        }
    } catch (const kalo::platform::ProcessEnd& end) {
        std::fprintf(stderr, "step_bench: the machine ended (%d)\n", end.status);
        return 1;
    }
    backend.Close();
    std::sort(lengths.begin(), lengths.end());
    int64_t sum = 0;
    for (int64_t l : lengths) sum += l;
    std::printf("steps=%zu min_us=%lld median_us=%lld mean_us=%lld max_us=%lld\n", lengths.size(),
                static_cast<long long>(lengths.front()), static_cast<long long>(lengths[lengths.size() / 2]),
                static_cast<long long>(sum / static_cast<int64_t>(lengths.size())),
                static_cast<long long>(lengths.back()));
    return 0;
}
