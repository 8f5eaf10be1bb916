// The card's output: pulled by the audio device (resampled, without clicks, from the
// first buffer on, from another thread) and recorded as a WAVE file.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <numbers>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/devices/sound_devices.h"
#include "platform/devices/wave_recorder.h"

namespace kalo::platform {
namespace {

// The card driven through its ports as the game's driver does, with nobody on the
// machine's clock: the audio device pulls.
class Pulled : public ::testing::Test {
protected:
    void SetUp() override {
        Out(0x224, 0x22);
        Out(0x225, 0xFF);
        Out(0x226, 1);
        Out(0x226, 0);
        devices.In(0x22A, 0);
        Dsp(0xD1);
    }
    void Out(uint16_t port, uint8_t value) { devices.Out(port, value, 0); }
    void Dsp(uint8_t byte) {
        while (devices.In(0x22C, 0) & 0x80) {}
        Out(0x22C, byte);
    }
    void Start(const std::vector<uint8_t>& bytes, uint8_t timeConstant = 211) {
        devices.WriteMemory(0x30000, bytes);
        const auto n = static_cast<uint16_t>(bytes.size() - 1);
        for (auto [port, value] : {std::pair<uint16_t, uint8_t>{0x0A, 5},
                                   {0x0C, 0},
                                   {0x0B, 0x49},
                                   {0x02, 0},
                                   {0x02, 0},
                                   {0x83, 3},
                                   {0x03, n & 0xFF},
                                   {0x03, n >> 8},
                                   {0x0A, 1}})
            Out(port, value);
        for (uint8_t b :
             {uint8_t{0x40}, timeConstant, uint8_t{0x14}, static_cast<uint8_t>(n & 0xFF), static_cast<uint8_t>(n >> 8)})
            Dsp(b);
    }
    std::vector<float> Pull(std::size_t n, int rateHz) {
        std::vector<float> out(n, 9.0f);
        devices.Pull(out, rateHz);
        return out;
    }
    static float LargestStep(const std::vector<float>& out, float before = 0.0f) {
        float largest = std::abs(out.front() - before);
        for (std::size_t i = 1; i < out.size(); ++i) largest = std::max(largest, std::abs(out[i] - out[i - 1]));
        return largest;
    }

    SoundDevices devices;
};

TEST_F(Pulled, ASoundIsHeardFromTheFirstBufferPulledAfterItsStart) {
    EXPECT_EQ(Pull(512, 48000), std::vector<float>(512, 0.0f));
    Start(std::vector<uint8_t>(4000, 0xE0)); // a steady level of +0.75
    const auto out = Pull(512, 48000);
    EXPECT_GT(out[4], 0.0f); // on its way at once
    EXPECT_NEAR(out[300], 0.75f, 0.001f); // fully there after the 2 ms smoothing
}

// An audio device may rest while the card cannot sound: from the start of a transfer until
// its last sample has been pulled the card says it sounds, and at no other time.
TEST_F(Pulled, TheCardSoundsFromATransfersStartToItsLastSamplePulled) {
    EXPECT_FALSE(devices.Sounding());
    Start(std::vector<uint8_t>(2205, 0xE0)); // 0.1 s at 22050 Hz
    EXPECT_TRUE(devices.Sounding());
    Pull(4410, 48000); // not quite 0.1 s
    EXPECT_TRUE(devices.Sounding());
    Pull(480, 48000);
    EXPECT_FALSE(devices.Sounding());
    // With the DMA channel masked the transfer cannot go on.
    Start(std::vector<uint8_t>(2205, 0xE0));
    Out(0x0A, 5);
    EXPECT_FALSE(devices.Sounding());
}

TEST_F(Pulled, SoundsStartEndAndCutOffWithoutAClick) {
    // Steady levels make every click visible as one big step between two output samples.
    const int rates[] = {48000, 44100, 22050};
    for (int rate : rates) {
        Start(std::vector<uint8_t>(600, 0xFF));
        auto out = Pull(2048, rate); // plays it through and ends
        EXPECT_GT(*std::max_element(out.begin(), out.end()), 0.95f) << rate;
        EXPECT_EQ(out.back(), 0.0f) << rate;
        EXPECT_LT(LargestStep(out), 2.0f / static_cast<float>(rate * 0.002)) << rate;

        Start(std::vector<uint8_t>(3000, 0xFF));
        auto loud = Pull(1000, rate);
        Start(std::vector<uint8_t>(3000, 0x01)); // cut off by the opposite level
        auto cut = Pull(1000, rate);
        EXPECT_NEAR(cut.back(), -0.99f, 0.01f) << rate;
        EXPECT_LT(LargestStep(cut, loud.back()), 2.5f / static_cast<float>(rate * 0.002)) << rate;
        Dsp(0xD3); // the speaker switched off while it plays
        auto off = Pull(1000, rate);
        EXPECT_EQ(off.back(), 0.0f) << rate;
        EXPECT_LT(LargestStep(off, cut.back()), 1.5f / static_cast<float>(rate * 0.002)) << rate;
        Dsp(0xD1);
        Pull(static_cast<std::size_t>(rate / 4), rate); // to its end
        EXPECT_EQ(Pull(16, rate).back(), 0.0f) << rate;
    }
}

TEST_F(Pulled, ResamplingKeepsThePitchAndTheLevel) {
    // 20 card samples a cycle: 1,111 Hz at the card's 22,222 samples a second.
    std::vector<uint8_t> sine(22222 / 2);
    for (std::size_t i = 0; i < sine.size(); ++i)
        sine[i] =
            static_cast<uint8_t>(std::lround(128 + 100 * std::sin(2 * std::numbers::pi * static_cast<double>(i) / 20)));
    for (int rate : {48000, 44100, 22050}) {
        Start(sine);
        const auto out = Pull(static_cast<std::size_t>(rate / 2), rate);
        // The middle 0.4 s: sign changes and the peak.
        int changes = 0;
        float peak = 0;
        for (std::size_t i = rate / 20; i + 1 < static_cast<std::size_t>(rate * 9 / 20); ++i) {
            if ((out[i] < 0) != (out[i + 1] < 0)) ++changes;
            peak = std::max(peak, out[i]);
        }
        EXPECT_NEAR(changes, 2 * 1111.1 * 0.4, 3) << rate;
        EXPECT_NEAR(peak, 100.0f / 128, 0.04f) << rate;
        Pull(static_cast<std::size_t>(rate / 10), rate);
    }
}

TEST_F(Pulled, TheIntrosRateIsPulledAtItsOwnPitch) {
    // Time constant 166: 11,111 samples a second; 10 samples a cycle is still 1,111 Hz.
    std::vector<uint8_t> square(5000);
    for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 5) % 2 ? 0x30 : 0xD0;
    Start(square, 166);
    const auto out = Pull(24000, 48000);
    int changes = 0;
    for (std::size_t i = 2400; i + 1 < 19200; ++i)
        if ((out[i] < 0) != (out[i + 1] < 0)) ++changes;
    EXPECT_NEAR(changes, 2 * 1111.1 * 0.35, 3);
}

TEST_F(Pulled, NothingIsPulledWhileTheSpeakerIsOffOrTheCardRunsOnTheMachinesClock) {
    Dsp(0xD3);
    Start(std::vector<uint8_t>(4000, 0xE0));
    EXPECT_EQ(Pull(1024, 48000), std::vector<float>(1024, 0.0f));

    struct Nowhere final : AudioSink {
        void Samples(std::span<const uint8_t>, int) override {}
    } sink;
    Dsp(0xD1);
    devices.SetSink(&sink);
    EXPECT_EQ(Pull(1024, 48000), std::vector<float>(1024, 0.0f));
}

TEST_F(Pulled, TheAudioThreadPullsWhileTheGameThreadStartsSounds) {
    std::atomic<bool> stop{false};
    std::atomic<bool> heard{false};
    std::atomic<bool> outOfRange{false};
    std::thread audio([&] {
        std::vector<float> buffer(256);
        while (!stop.load()) {
            devices.Pull(buffer, 48000);
            for (float v : buffer) {
                if (!(v >= -1.0f && v <= 1.0f)) outOfRange = true;
                if (v > 0.5f) heard = true;
            }
        }
    });
    for (int i = 0; i < 300; ++i)
        Start(std::vector<uint8_t>(static_cast<std::size_t>(500 + i), static_cast<uint8_t>(0xC0 + i % 64)));
    Start(std::vector<uint8_t>(60000, 0xF0));
    for (int wait = 0; wait < 2000 && !heard.load(); ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop = true;
    audio.join();
    EXPECT_TRUE(heard.load());
    EXPECT_FALSE(outOfRange.load());
}

// The audio device's pull rests in silence: the device's thread sleeps from the moment
// nothing can sound until a port write lets the card sound.
class DevicePull : public Pulled {
protected:
    static constexpr std::size_t kBuffer = 512;
    static constexpr std::size_t kRest = 4 * kBuffer;

    // One pull on a thread of its own; whether it returned before `act` was done, and what
    // it pulled. A pull that waits past `act` is released by stopping the waits, after a
    // generous bound (only a safety net: the cases wait for the pull's own return).
    struct Outcome {
        bool beforeAct = false;
        bool pulled = false;
        std::vector<float> out;
    };
    Outcome PullAround(const std::function<void()>& act, std::chrono::milliseconds grace) {
        Outcome outcome;
        outcome.out.assign(kBuffer, 9.0f);
        std::promise<bool> done;
        std::future<bool> result = done.get_future();
        std::thread device([&] { done.set_value(devices.PullForDevice(outcome.out, 48000, kRest)); });
        outcome.beforeAct = result.wait_for(grace) == std::future_status::ready;
        act();
        if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "the pull never returned";
            devices.StopDeviceWaits(true);
        }
        device.join();
        outcome.pulled = result.get();
        devices.StopDeviceWaits(false);
        return outcome;
    }
    // Silent pulls on this thread until the rest has been reached.
    void PullSilence(std::size_t frames) {
        std::vector<float> out(kBuffer);
        for (std::size_t done = 0; done < frames; done += kBuffer) {
            ASSERT_TRUE(devices.PullForDevice(out, 48000, kRest));
            ASSERT_EQ(out, std::vector<float>(kBuffer, 0.0f));
        }
    }
    static std::size_t FirstLoud(const std::vector<float>& out) {
        return static_cast<std::size_t>(
            std::find_if(out.begin(), out.end(), [](float v) { return std::abs(v) > 0.01f; }) - out.begin());
    }
};

TEST_F(DevicePull, RestsAfterItsSilenceAndTheFirstSoundIsHeardFromTheFirstSamplesOfThePullItWakes) {
    PullSilence(kRest);
    const std::vector<uint8_t> loud(4000, 0xE0);
    // Only a write that lets the card sound ends the rest: the volume does not.
    const Outcome woken = PullAround(
        [&] {
            Out(0x224, 0x22);
            Out(0x225, 0xCC);
            Out(0x225, 0xFF);
            Start(loud);
        },
        std::chrono::milliseconds(50));
    EXPECT_FALSE(woken.beforeAct) << "the pull did not rest";
    EXPECT_TRUE(woken.pulled);
    EXPECT_LE(FirstLoud(woken.out), 4u) << "the sound waited in the pull that it woke";
    EXPECT_NEAR(woken.out[300], 0.75f, 0.001f);
}

TEST_F(DevicePull, DoesNotRestWhileTheCardCanStillSoundOrBeforeItsSilenceHasLasted) {
    struct Case {
        const char* what;
        std::function<void()> before;
    };
    const Case cases[] = {
        {"silence shorter than the rest", [this] { PullSilence(kRest - kBuffer); }},
        {"a transfer running with the speaker off",
         [this] {
             Dsp(0xD3);
             Start(std::vector<uint8_t>(40000, 0xE0));
             std::vector<float> out(kBuffer);
             for (std::size_t done = 0; done < kRest; done += kBuffer) {
                 EXPECT_TRUE(devices.PullForDevice(out, 48000, kRest));
                 EXPECT_EQ(out, std::vector<float>(kBuffer, 0.0f));
             }
         }},
        {"a sound that just ended, its rest counted from its end",
         [this] {
             PullSilence(kRest - kBuffer);
             Start(std::vector<uint8_t>(100, 0xE0));
             std::vector<float> out(kBuffer);
             EXPECT_TRUE(devices.PullForDevice(out, 48000, kRest));
             EXPECT_LT(FirstLoud(out), kBuffer);
             PullSilence(kRest - 2 * kBuffer);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.before();
        const Outcome outcome = PullAround([] {}, std::chrono::seconds(10));
        EXPECT_TRUE(outcome.beforeAct) << "the pull rested";
        EXPECT_TRUE(outcome.pulled);
        // The card reset and the output settled for the next case.
        SetUp();
        Pull(4800, 48000);
    }
}

TEST_F(DevicePull, AStopEndsTheRestWithSilenceAndPullsNothingUntilAllowedAgain) {
    PullSilence(kRest);
    const Outcome stopped = PullAround([&] { devices.StopDeviceWaits(true); }, std::chrono::milliseconds(50));
    EXPECT_FALSE(stopped.beforeAct);
    EXPECT_FALSE(stopped.pulled);
    EXPECT_EQ(stopped.out, std::vector<float>(kBuffer, 0.0f));
    // Allowed again, it pulls, and after its silence rests again until a sound comes.
    PullSilence(kRest);
    const Outcome woken = PullAround([&] { Start(std::vector<uint8_t>(4000, 0xE0)); }, std::chrono::milliseconds(50));
    EXPECT_FALSE(woken.beforeAct);
    EXPECT_TRUE(woken.pulled);
    EXPECT_LE(FirstLoud(woken.out), 4u);
}

// Little-endian fields of a WAVE header.
uint32_t Le(const std::string& s, std::size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + static_cast<std::size_t>(i)]);
    return v;
}

TEST(WaveRecorder, WritesAnEightBitMonoFileAt22222SamplesASecond) {
    std::stringstream file;
    {
        WaveRecorder recorder(file);
        const std::vector<uint8_t> samples{1, 2, 3};
        recorder.Samples(samples, 45);
    }
    const std::string s = file.str();
    ASSERT_EQ(s.size(), 44u + 4u); // three samples and the pad byte
    EXPECT_EQ(s.substr(0, 4), "RIFF");
    EXPECT_EQ(Le(s, 4, 4), 36u + 4u);
    EXPECT_EQ(s.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(Le(s, 16, 4), 16u);
    EXPECT_EQ(Le(s, 20, 2), 1u); // PCM
    EXPECT_EQ(Le(s, 22, 2), 1u); // mono
    EXPECT_EQ(Le(s, 24, 4), 22222u); // samples a second
    EXPECT_EQ(Le(s, 28, 4), 22222u); // bytes a second
    EXPECT_EQ(Le(s, 32, 2), 1u);
    EXPECT_EQ(Le(s, 34, 2), 8u);
    EXPECT_EQ(s.substr(36, 4), "data");
    EXPECT_EQ(Le(s, 40, 4), 3u);
    EXPECT_EQ(s.substr(44), std::string("\x01\x02\x03\x00", 4));
}

TEST(WaveRecorder, TakesTheValueTheCardHoldsEvery45Microseconds) {
    struct Case {
        std::vector<std::pair<std::vector<uint8_t>, int>> input; // samples and their period
        std::vector<uint8_t> recorded;
    };
    const Case cases[] = {
        {{{{10, 20, 30}, 45}}, {10, 20, 30}},
        {{{{10, 20, 30}, 90}}, {10, 10, 20, 20, 30, 30}},
        {{{{10, 20}, 90}, {{30, 40}, 45}}, {10, 10, 20, 20, 30, 40}},
        // 43 us samples: outputs at 0, 45, 90, 135, 180 fall in samples 0, 1, 2, 3, 4.
        {{{{1, 2, 3, 4, 5, 6}, 43}}, {1, 2, 3, 4, 5, 6}},
        // 256 us samples (time constant 0): 512 us make 12 recorded samples.
        {{{{7, 8}, 256}}, {7, 7, 7, 7, 7, 7, 8, 8, 8, 8, 8, 8}},
    };
    for (const Case& c : cases) {
        std::stringstream file;
        WaveRecorder recorder(file);
        for (const auto& [samples, period] : c.input) recorder.Samples(samples, period);
        recorder.Finish();
        const std::string s = file.str();
        ASSERT_GE(s.size(), 44u);
        const std::size_t n = Le(s, 40, 4);
        EXPECT_EQ(std::vector<uint8_t>(s.begin() + 44, s.begin() + 44 + static_cast<long>(n)), c.recorded);
    }
}

} // namespace
} // namespace kalo::platform
