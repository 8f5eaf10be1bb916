// Benchmark of the sound path as the real machine runs it: the cost of starting a sound,
// the delay from StartTransfer to its first sample in a buffer pulled by an audio thread
// that runs at the device's pace, and the CPU cost of pulling the card's output.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "platform/backend/machine_access.h"
#include "platform/machine.h"
#include "platform/sim/sim_backend.h"
#include "sound/playback.h"
#include "sound/sound_card.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kDeviceRate = 48000;
constexpr std::size_t kBufferFrames = 512; // 10.7 ms at 48 kHz

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// A loud sound file's bytes, as PlaySound leaves them in the sound buffer.
void FillBuffer(kalo::platform::Machine& machine) {
    std::vector<uint8_t> bytes(kalo::SoundBuffer::kSize);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = (i / 10) % 2 ? 0x20 : 0xE0;
    kalo::platform::SoundDevicesOf(machine).WriteMemory(kalo::SoundBuffer::kAddress, bytes);
}

void Start(kalo::platform::Machine& machine, kalo::SoundCardConfig& config) {
    kalo::StartTransfer(machine, config, kalo::SoundBuffer::kAddress + kalo::SoundBuffer::kFirstPlayed, 20000, 22050);
}

} // namespace

int main() {
    kalo::platform::SimBackend backend{kalo::platform::SimBackend::Options{}};
    kalo::platform::Machine machine{backend};
    kalo::SoundCardConfig config;
    kalo::InitSoundCard(machine, config);
    FillBuffer(machine);

    // 1. Starting a sound: the buffer write and the port writes of StartTransfer.
    {
        constexpr int kRuns = 20000;
        std::vector<uint8_t> bytes(kalo::SoundBuffer::kSize, 0x90);
        const auto t0 = Clock::now();
        for (int i = 0; i < kRuns; ++i) {
            kalo::platform::SoundDevicesOf(machine).WriteMemory(kalo::SoundBuffer::kAddress, bytes);
            Start(machine, config);
        }
        const double each = Micros(Clock::now() - t0) / kRuns;
        std::printf("start a sound (32767-byte buffer write + StartTransfer): %.2f us\n", each);
        FillBuffer(machine);
    }

    // 2. StartTransfer -> first sample in a pulled buffer, with an audio thread that pulls
    // one buffer per buffer period as a device does.
    {
        std::atomic<bool> stop{false};
        std::atomic<int64_t> heardAt{0}; // ns since the clock's epoch, when a pull held sound
        std::thread audio([&] {
            std::vector<float> buffer(kBufferFrames);
            auto next = Clock::now();
            const auto period = std::chrono::nanoseconds(1'000'000'000LL * kBufferFrames / kDeviceRate);
            while (!stop.load()) {
                kalo::platform::SoundDevicesOf(machine).Pull(buffer, kDeviceRate);
                const bool loud =
                    std::any_of(buffer.begin(), buffer.end(), [](float v) { return v > 0.05f || v < -0.05f; });
                if (loud && heardAt.load() == 0) heardAt = Clock::now().time_since_epoch().count();
                next += period;
                std::this_thread::sleep_until(next);
            }
        });
        std::vector<double> delays;
        for (int trial = 0; trial < 40; ++trial) {
            // Silence first, then a start at an arbitrary moment of the device's period.
            kalo::ResetSoundCard(machine, config);
            kalo::SetSpeaker(machine, config, 1);
            std::this_thread::sleep_for(std::chrono::microseconds(30'000 + trial * 731 % 11'000));
            heardAt = 0;
            const auto t0 = Clock::now();
            Start(machine, config);
            while (heardAt.load() == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
            delays.push_back(Micros(Clock::time_point(Clock::duration(heardAt.load())) - t0));
        }
        stop = true;
        audio.join();
        std::sort(delays.begin(), delays.end());
        double sum = 0;
        for (double d : delays) sum += d;
        std::printf(
            "StartTransfer -> first sample pulled (%zu starts, %zu-frame buffers at %d Hz, %.1f ms each): "
            "mean %.2f ms, min %.2f ms, median %.2f ms, max %.2f ms\n",
            delays.size(), kBufferFrames, kDeviceRate, 1000.0 * kBufferFrames / kDeviceRate,
            sum / static_cast<double>(delays.size()) / 1000, delays.front() / 1000, delays[delays.size() / 2] / 1000,
            delays.back() / 1000);
    }

    // 3. The CPU cost of playback: pulling a minute of audio while sounds play.
    {
        std::vector<float> buffer(kBufferFrames);
        const int buffers = 60 * kDeviceRate / static_cast<int>(kBufferFrames);
        Clock::duration spent{};
        for (int i = 0; i < buffers; ++i) {
            if (i % 60 == 0) Start(machine, config); // a new sound before each one ends
            const auto t0 = Clock::now();
            kalo::platform::SoundDevicesOf(machine).Pull(buffer, kDeviceRate);
            spent += Clock::now() - t0;
        }
        const double seconds = Micros(spent) / 1e6;
        std::printf("playback: %.2f ms of CPU per second of audio (%.3f%% of one core)\n", seconds / 60 * 1000,
                    seconds / 60 * 100);
    }
    return 0;
}
