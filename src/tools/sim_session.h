// The whole game on the simulated machine, as kalo-sim and the scenario tests run it.
#pragma once

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "game.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/sim/script.h"
#include "platform/sim/sim_backend.h"

namespace kalo {

struct SimOptions {
    std::filesystem::path dataDir = ".";
    std::filesystem::path outDir = ".";
    int64_t startOfDayMicros = 12LL * 3600 * 1'000'000;
    double maxSeconds = 3600;
    bool noSound = false;
    std::ostream* log = nullptr;
};

class SimSession {
public:
    explicit SimSession(const SimOptions& options);
    ~SimSession();

    platform::SimBackend& Backend() { return backend_; }
    platform::Machine& Machine() { return machine_; }
    platform::FileSystem& Files() { return files_; }
    Game& GameObject() { return *game_; }

    // Schedules a kalo-sim script (throws platform::ScriptError on a bad line).
    void LoadScript(std::string_view scriptText);
    // Runs the game until it ends or is stopped; then runs the script's remaining shots
    // and text dumps. Returns kalo-sim's exit status: the game's own when it ended, 0
    // when the script ran out, 3 when the time limit passed.
    int Run();
    // Whether the game itself ended (rather than being stopped).
    bool Ended() const { return ended_; }

private:
    SimOptions options_;
    platform::SimBackend backend_;
    platform::Machine machine_;
    platform::FileSystem files_;
    std::unique_ptr<Game> game_;
    bool ended_ = false;
};

// Parses "HH:MM:SS" into microseconds since midnight.
std::optional<int64_t> ParseTimeOfDay(std::string_view text);

} // namespace kalo
