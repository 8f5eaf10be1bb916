// The game on the real machine, as kalo and kalons run it.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "assembly/host_folders.h"
#include "platform/player_seats.h"
#include "sound/sound.h"

namespace kalo {

struct RealOptions {
    // kalons opens no audio device.
    bool audio = true;
    // --no-gamepads: no game controller is opened.
    bool gamepads = true;
    // --data DIR: the shipped data set; otherwise the installed one, or in the build tree
    // the one the build writes.
    std::optional<std::filesystem::path> data{};
    // --user DIR: the player's folder; otherwise $XDG_DATA_HOME/vornix or
    // ~/.local/share/vornix.
    std::optional<std::filesystem::path> user{};
    // The program's name, as recordings name it.
    const char* program = "kalo";
    // --record FILE: the session is recorded into FILE (a new file).
    std::filesystem::path record{};
    // --record without a name: into a fresh one in replays/, from the date and time.
    bool recordFreshName = false;
    // --replay FILE: a recording is watched instead of played, --speed N times as fast.
    std::filesystem::path replay{};
    int speed = 1;
    // --recordings: the player's recordings are listed, and nothing is played.
    bool listRecordings = false;
    // --host [PORT] [--bind ADDRESS]: a network match's host (player 1), waiting for a guest
    // on the port at the address (127.0.0.1 unless asked: this computer only).
    bool host = false;
    uint16_t hostPort = 7087;
    std::string bind{};
    // --join HOST[:PORT]: the guest of a host there (player 2).
    std::string join{};
    // --host-room RELAY: the host of a match in a room on a relay, whose code it tells;
    // --join-room RELAY/CODE: the guest of that room; --watch RELAY/CODE: a spectator of
    // that room's match, from its start, following it live.
    std::string hostRoom{};
    std::string joinRoom{};
    std::string watch{};
    // --computer N[=STRENGTH]: the computer plays player N for this session.
    std::array<std::optional<platform::Seat>, 3> computers{};
    // For tests and benchmarks, from the environment (RealOptionsFromEnvironment):
    // KALO_EVENT_LOG=FILE the event log, KALO_TRACE=FILE the backend's trace,
    // KALO_PRESENT_DELAY_MS=N every present N ms slower, KALO_NO_DIALOG=1 the text screens not in the window.
    std::filesystem::path eventLog{};
    std::filesystem::path trace{};
    std::chrono::milliseconds presentDelay{0};
    bool textWindow = true;
};

// The options the environment gives over the defaults (the logs, the present delay, the
// text screens in the window); the program reads them here and nowhere else.
RealOptions RealOptionsFromEnvironment(RealOptions defaults, const EnvironmentLookup& environment);

// The options the program's arguments give over the defaults; nothing for an argument
// the program does not know, or one that does not go with the others (why says what is
// wrong with a value, when it can: a speed that is none).
std::optional<RealOptions> ParseRealArguments(std::span<const char* const> arguments, RealOptions defaults,
                                              std::string& why);
std::optional<RealOptions> ParseRealArguments(std::span<const char* const> arguments, RealOptions defaults);

// A program's main: its arguments, then the game; a wrong argument ends it with its usage
// and status 2.
int RunRealProgram(int argc, const char* const* argv, std::unique_ptr<SoundSystem> sound, RealOptions defaults);

// Runs the game until it ends; returns the program's exit status. A recording that cannot
// be replayed, or a file a recording cannot be made in, gives one line and status 2
// before the game starts. A replay that does not end as its recording did says how and
// ends with status 4 (platform::kReplayWentAnotherWay); one ended by SIGTERM, SIGINT or
// SIGHUP removes its scratch folder and ends with 128 and the signal's number.
int RunOnRealMachine(std::unique_ptr<SoundSystem> sound, RealOptions options = {});

} // namespace kalo
