// StartTransfer to the first sample at the audio device, on the real backend: the window's
// thread with its audio device (SDL's disk driver, as under Xvfb there is no sound card, whose
// thread runs as a device's does), a sound started after a long silence (the device's thread
// resting) and after a short one (the device still pulling). The time is the wall clock's
// from the StartTransfer call to the moment the device's callback hands it the first buffer
// that holds the sound (the trace's audio-sound line); the disk driver's own file is written
// through a stdio buffer, later.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/backend/machine_access.h"
#include "platform/machine.h"
#include "platform/process_end.h"
#include "platform/sdl/sdl_backend.h"
#include "sound/playback.h"
#include "sound/sound_card.h"

namespace {

using Clock = std::chrono::steady_clock;

// The times of the trace's audio-sound lines (seconds of the monotonic clock).
std::vector<double> SoundStarts(const std::string& trace) {
    std::vector<double> starts;
    std::ifstream in(trace);
    std::string line;
    while (std::getline(in, line)) {
        const auto at = line.find(" audio-sound ");
        if (at != std::string::npos) starts.push_back(std::stod(line.substr(at + 13)));
    }
    return starts;
}

void IdleFor(kalo::platform::Machine& machine, int64_t micros) {
    const int64_t until = machine.NowMicros() + micros;
    while (machine.NowMicros() < until) machine.Idle();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: audio_start_bench FOLDER [STARTS]\n");
        return 2;
    }
    const std::string folder = argv[1];
    const std::string trace = folder + "/trace.txt";
    const int starts = argc > 2 ? std::atoi(argv[2]) : 20;
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    if (!std::getenv("SDL_VIDEODRIVER")) ::setenv("SDL_VIDEODRIVER", "dummy", 1);
    kalo::platform::SdlBackend backend(
        kalo::platform::SdlBackend::Options{.audio = true, .gamepads = false, .trace = trace});
    kalo::platform::Machine machine(backend);
    try {
        kalo::SoundCardConfig config;
        kalo::InitSoundCard(machine, config);
        machine.SetMode(kalo::platform::DisplayMode::Graphics);
        std::vector<uint8_t> bytes(kalo::SoundBuffer::kSize);
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = (i / 10) % 2 ? 0x20 : 0xE0;
        kalo::platform::SoundDevicesOf(machine).WriteMemory(kalo::SoundBuffer::kAddress, bytes);
        for (const bool resting : {true, false}) {
            std::vector<double> delays;
            for (int trial = 0; trial < starts; ++trial) {
                // A short sound, then silence: 0.7 s lets the device rest, 30 to 41 ms not.
                IdleFor(machine, resting ? 700'000 + trial * 7'919 % 20'000 : 30'000 + trial * 731 % 11'000);
                const std::size_t before = SoundStarts(trace).size();
                const auto t0 = Clock::now();
                kalo::StartTransfer(machine, config, kalo::SoundBuffer::kAddress + kalo::SoundBuffer::kFirstPlayed,
                                    1000, 22050);
                std::vector<double> seen;
                while ((seen = SoundStarts(trace)).size() == before && Clock::now() - t0 < std::chrono::seconds(2))
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (seen.size() == before) {
                    std::fprintf(stderr, "audio_start_bench: a sound never reached the device\n");
                    return 1;
                }
                delays.push_back((seen.back() - std::chrono::duration<double>(t0.time_since_epoch()).count()) * 1000);
                IdleFor(machine, 40'000);
            }
            std::sort(delays.begin(), delays.end());
            std::printf("%s: starts=%zu min_ms=%.2f median_ms=%.2f max_ms=%.2f\n", resting ? "resting" : "running",
                        delays.size(), delays.front(), delays[delays.size() / 2], delays.back());
        }
    } catch (const kalo::platform::ProcessEnd& end) {
        std::fprintf(stderr, "audio_start_bench: the machine ended (%d)\n", end.status);
        return 1;
    }
    backend.Close();
    return 0;
}
