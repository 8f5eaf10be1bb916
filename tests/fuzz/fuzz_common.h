// Shared pieces of the fuzz targets: a scratch data folder and the outcomes they accept.
#pragma once

#include <unistd.h>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "platform/backend/machine_access.h"
#include "platform/game_error.h"
#include "platform/machine.h"
#include "platform/sim/sim_backend.h"

namespace kalo::fuzz {

namespace fs = std::filesystem;

// A data folder of this fuzzing process, with the usual subfolders.
inline const fs::path& ScratchDir() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("kalo-fuzz-" + std::to_string(::getpid()));
        for (const char* sub : {"system", "bmp", "sprites", "sounds"}) fs::create_directories(d / sub);
        return d;
    }();
    return dir;
}

// What the emulated card played, on the simulated machine's clock; 128 is silence.
struct Recording final : platform::AudioSink {
    void Samples(std::span<const uint8_t> samples, int) override {
        values.insert(values.end(), samples.begin(), samples.end());
    }
    std::vector<uint8_t> values;
};

// The backend of the shared machine, whose environment a run may set.
inline platform::SimBackend& SharedBackend() {
    static platform::SimBackend backend{[] {
        platform::SimBackend::Options o;
        o.maxMicros = int64_t{1} << 60; // retrace waits add up over millions of runs
        return o;
    }()};
    return backend;
}

// One simulated machine for the whole fuzzing process: building its 1 MiB of memory would
// cost more than a run. Its virtual time runs on from run to run. Each run gets it back
// with a cleared text screen in the usual colours.
inline platform::Machine& SharedMachine() {
    static platform::Machine machine(SharedBackend());
    machine.Text().SetColours(7, 0);
    machine.Text().Clear();
    return machine;
}

// The shared machine's card plays into one recording from the first call on (a target that
// never listens keeps a card that plays into nothing, at no cost). Each call empties it, so
// that it holds what the card played since.
inline Recording& CardRecording(platform::Machine& machine) {
    static Recording recording;
    static const bool listening = (platform::SoundDevicesOf(machine).SetSink(&recording), true);
    (void)listening;
    platform::SoundDevicesOf(machine).AdvanceTo(machine.NowMicros());
    recording.values.clear();
    return recording;
}

// Samples without the silence before the first sound and after the last.
inline std::vector<uint8_t> WithoutSilenceRound(std::span<const uint8_t> samples) {
    std::size_t first = 0, end = samples.size();
    while (first < end && samples[first] == 128) ++first;
    while (end > first && samples[end - 1] == 128) --end;
    return {samples.begin() + static_cast<std::ptrdiff_t>(first), samples.begin() + static_cast<std::ptrdiff_t>(end)};
}

inline void WriteInput(const fs::path& path, const uint8_t* data, size_t size) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

inline std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A GameError is an allowed outcome only with one of the codes the reader may raise;
// anything else is a finding.
inline void Expect(const GameError& e, std::initializer_list<int16_t> allowed) {
    for (int16_t code : allowed)
        if (e.code == code) return;
    std::abort();
}

} // namespace kalo::fuzz
