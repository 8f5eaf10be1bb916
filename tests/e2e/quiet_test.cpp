// The real backend at rest: the window's thread with a controller plugged in (SDL's virtual
// joystick) wakes at the controllers' own pace, not SDL's millisecond loop, and the controller
// still works; the audio device's thread rests in silence, and the first sound after it
// reaches the device in the first buffer the device pulls.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/backend/machine_access.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/sdl/sdl_backend.h"
#include "sound/playback.h"
#include "sound/sound_card.h"
#include "test_folder.h"
#include "virtual_pad.h"

namespace kalo::platform {
namespace {

// The voluntary context switches of this process's thread whose name begins with `name`
// (the window's thread is "kalo-window", SDL's audio thread "SDLAudioP..."): the times it
// went to sleep and woke again.
std::optional<long> Wakes(const std::string& name) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string threadName;
        std::getline(comm, threadName);
        if (threadName.rfind(name, 0) != 0) continue;
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    }
    return std::nullopt;
}

// The machine's idle, as a screen that waits spends it, for a number of frames.
void IdleFrames(Machine& machine, int frames) {
    const int64_t until = FrameStart(FrameIndex(machine.NowMicros()) + frames);
    while (machine.NowMicros() < until) machine.Idle();
}

TEST(RealBackendAtRest, TheWindowsThreadWakesAtTheControllersPaceAndAPlugReachesTheGame) {
    struct Case {
        const char* what;
        bool plugged;
        long mostWakes; // over 140 frames of the machine, two seconds
    };
    const Case cases[] = {
        // SDL's own loop would wake it 2,000 times; once a second it looks for a controller.
        {"no controller", false, 12},
        // 50 updates a second, a hundred in two seconds, and a little.
        {"a controller plugged in", true, 140},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::UseDummyHost();
        SdlBackend backend(SdlBackend::Options{.audio = false, .gamepads = true});
        {
            Machine machine(backend);
            machine.SetMode(DisplayMode::Graphics);
            PadKeyMap keys;
            keys.player[1] = {keys::kUp, keys::kDown, keys::kLeft, keys::kRight};
            machine.SetPadKeys(keys);
            std::unique_ptr<test_support::VirtualPad> pad;
            if (c.plugged) {
                pad = std::make_unique<test_support::VirtualPad>("Pad One", 1);
                backend.TakeWaitingEvents();
                ASSERT_TRUE(pad->Opened());
            }
            IdleFrames(machine, 10);
            const std::optional<long> before = Wakes("kalo-window");
            ASSERT_TRUE(before.has_value()) << "no window thread";
            IdleFrames(machine, 140);
            const long wakes = *Wakes("kalo-window") - *before;
            EXPECT_LE(wakes, c.mostWakes);
            if (pad) {
                // The thread's own updates bring a press to the game: no asking for it.
                pad->Button(SDL_CONTROLLER_BUTTON_DPAD_UP, true);
                for (int frame = 0; frame < 140 && KeyQueueOf(machine).Empty(); ++frame) IdleFrames(machine, 1);
                EXPECT_EQ(KeyQueueOf(machine).Pop(), keys::kUp);
                pad->Button(SDL_CONTROLLER_BUTTON_DPAD_UP, false);
                IdleFrames(machine, 5);
                pad.reset();
            }
            backend.Close();
        }
    }
}

TEST(RealBackendAtRest, TheAudioDeviceRestsInSilenceAndPlaysTheFirstSoundFromTheFirstBufferAfter) {
    namespace fs = std::filesystem;
    const fs::path folder = test_support::FreshTestFolder("quiet-audio");
    const fs::path file = folder / "device.raw";
    test_support::UseDummyHost();
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    SdlBackend backend(SdlBackend::Options{.audio = true, .gamepads = false});
    long restingWakes = 0;
    {
        Machine machine(backend);
        SoundCardConfig config;
        InitSoundCard(machine, config);
        machine.SetMode(DisplayMode::Graphics);
        // A loud sound in the buffer, as PlaySound leaves it.
        std::vector<uint8_t> bytes(SoundBuffer::kSize);
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = (i / 10) % 2 ? 0x20 : 0xE0;
        SoundDevicesOf(machine).WriteMemory(SoundBuffer::kAddress, bytes);
        auto play = [&] {
            StartTransfer(machine, config, SoundBuffer::kAddress + SoundBuffer::kFirstPlayed, 2000, 22050);
        };
        IdleFrames(machine, 10);
        play();
        // The sound, then twice the rest: the device pulls half a second of silence, then rests.
        IdleFrames(machine, 80);
        const std::optional<long> before = Wakes("SDLAudio");
        ASSERT_TRUE(before.has_value()) << "no audio thread";
        IdleFrames(machine, 35);
        restingWakes = *Wakes("SDLAudio") - *before;
        play();
        IdleFrames(machine, 35);
        backend.Close();
    }
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    ::unsetenv("SDL_DISKAUDIOFILE");
    // Resting, the thread slept: SDL's loop would have woken it 50 times in half a second.
    EXPECT_LE(restingWakes, 2);

    // 32-bit floats, one channel, 48,000 a second, in buffers of 512 frames.
    std::ifstream in(file, std::ios::binary);
    std::vector<float> samples;
    float sample = 0;
    while (in.read(reinterpret_cast<char*>(&sample), sizeof sample)) samples.push_back(sample);
    constexpr std::size_t kBuffer = 512, kRest = 24'000;
    constexpr double kPlayed = 1601.0 * 48000 / 22222; // a 2,000-byte file: 1,601 samples
    // The sounds: runs of samples that are not silence, apart by more than the rest.
    std::vector<std::pair<std::size_t, std::size_t>> sounds;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (samples[i] == 0.0f) continue;
        if (sounds.empty() || i - sounds.back().second > kRest) sounds.emplace_back(i, i);
        sounds.back().second = i;
    }
    ASSERT_EQ(sounds.size(), 2u) << "the sounds did not reach the device apart";
    for (const auto& [from, to] : sounds) EXPECT_NEAR(static_cast<double>(to - from), kPlayed, 48.0 * 3);
    // After the first sound's last buffer the device pulled its rest in whole buffers of
    // silence, however long the machine waited; the second sound starts in the first buffer
    // after it, at once.
    const std::size_t end = sounds[0].second, start = sounds[1].first;
    EXPECT_EQ(start / kBuffer - end / kBuffer, (kRest + kBuffer - 1) / kBuffer + 1);
    EXPECT_LE(start % kBuffer, 4u);
    // And it rests again after the second.
    EXPECT_LE(samples.size() - sounds[1].second, kRest + 2 * kBuffer);
}

} // namespace
} // namespace kalo::platform
