// A whole 99-second round on the simulated machine: the real time from the start signal
// to the time-up picture, for a data folder whose arena lets both snakes live to the end.
#include <chrono>
#include <cstdio>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>

#include "assembly/sim_session.h"

namespace {

using Clock = std::chrono::steady_clock;

// An event log that notes the real moment two of its lines arrive.
class MomentLog final : public std::streambuf {
public:
    std::optional<Clock::time_point> go, timeUp;

private:
    std::string line_;

    int_type overflow(int_type c) override {
        if (c == traits_type::eof()) return c;
        if (c != '\n') {
            line_.push_back(static_cast<char>(c));
            return c;
        }
        if (line_.find(" cue go.wav ") != std::string::npos && !go) go = Clock::now();
        if (line_.find(" cue timeup.wav ") != std::string::npos && !timeUp) timeUp = Clock::now();
        line_.clear();
        return c;
    }
};

// From the title: the intro skipped, the first item, level 1, the start animation cut
// short, the round started; then 99 seconds of play, the round's end and the time-up
// picture.
constexpr const char* kScript =
    "key Space Enter\nwait 5\nkey Enter\nwait 0.5\nkey Space\nwait 3\nkey Space\nwait 118\n";

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: round_bench DATA_DIR OUT_DIR\n");
        return 2;
    }
    MomentLog moments;
    std::ostream log(&moments);
    kalo::SimOptions options;
    options.dataDir = argv[1];
    options.outDir = argv[2];
    options.log = &log;
    kalo::SimSession session(options);
    session.LoadScript(kScript);
    const auto began = Clock::now();
    session.Run();
    const auto ended = Clock::now();
    if (!moments.go || !moments.timeUp) {
        std::fprintf(stderr, "round_bench: the round did not run to the time-up picture\n");
        return 1;
    }
    const auto us = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::microseconds>(d).count(); };
    std::printf("round_us=%lld run_us=%lld\n", static_cast<long long>(us(*moments.timeUp - *moments.go)),
                static_cast<long long>(us(ended - began)));
    return 0;
}
