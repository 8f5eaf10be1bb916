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

// A fresh simulated machine for each input, so that a finding reproduces alone: its clock at
// 0, its card powered on anew, its memory and colour registers as at the start.
struct FreshMachine {
    FreshMachine() = default;
    FreshMachine(const FreshMachine&) = delete;
    FreshMachine& operator=(const FreshMachine&) = delete;
    ~FreshMachine() {
        if (listening) platform::SoundDevicesOf(machine).SetSink(nullptr);
    }

    // What the card played since the last call. The card plays into the recording from the
    // first call on (call it before the machine runs); a target that never listens keeps a
    // card that plays into nothing, at no cost.
    Recording& Card() {
        if (!listening) platform::SoundDevicesOf(machine).SetSink(&recording);
        listening = true;
        platform::SoundDevicesOf(machine).AdvanceTo(machine.NowMicros());
        recording.values.clear();
        return recording;
    }

    platform::SimBackend backend{platform::SimBackend::Options{}};
    platform::Machine machine{backend};
    Recording recording;
    bool listening = false;
};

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
