// The window's thread and the game's: pictures handed over while the window presents (slowly),
// keys handed back in the order they were pressed, and presenting on the window's thread
// alone. SDL's dummy video driver; make test-tsan runs this under ThreadSanitizer.
#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/keyboard.h"
#include "platform/sdl/window_thread.h"
#include "virtual_pad.h"

namespace kalo::platform {
namespace {

struct Presents {
    std::mutex mutex;
    std::vector<std::thread::id> presenters;
    // The window's trace, called on whichever thread presents: its first present says so.
    void Trace(std::string_view line) {
        if (line.substr(0, 11) != "first-frame") return;
        std::lock_guard lock(mutex);
        presenters.push_back(std::this_thread::get_id());
    }
    std::vector<std::thread::id> Taken() {
        std::lock_guard lock(mutex);
        return presenters;
    }
};

TEST(WindowThread, PresentsOnItsOwnThreadWhileTheGameHandsOverPicturesAndTakesKeys) {
    test_support::UseDummyHost();
    Presents presents;
    const WindowThread::Clock::time_point origin = WindowThread::Clock::now();
    WindowThread::Options options;
    options.origin = origin;
    options.trace = [&presents](std::string_view line) { presents.Trace(line); };
    // A slow host's presents: were presenting on the game's thread, every picture handed over
    // would wait for it.
    options.presentDelay = std::chrono::milliseconds(20);
    WindowThread window(std::move(options));
    ASSERT_FALSE(window.WaitReady().has_value());
    ASSERT_FALSE(window.Show().has_value());

    // The game's thread hands over pictures as fast as it can while a third thread presses
    // keys; the game's thread takes the keys as they come.
    constexpr int kKeys = 60;
    std::thread typist([] {
        for (int i = 0; i < kKeys; ++i) {
            test_support::PushKeyboardKey(i % 2 ? SDLK_UP : SDLK_DOWN);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::vector<WindowThread::Arrival> keys;
    Picture picture;
    for (int n = 0; keys.size() < kKeys; ++n) {
        picture.frame[static_cast<std::size_t>(n % kFrameBytes)] = static_cast<uint8_t>(n);
        picture.registers[static_cast<std::size_t>(n % 256)].r = static_cast<uint8_t>(n & 0x3F);
        window.Post(picture);
        window.TakeInput(keys);
        if (n % 64 == 0) {
            const auto since =
                std::chrono::duration_cast<std::chrono::microseconds>(WindowThread::Clock::now() - origin);
            window.WaitInput(since.count() + 1000);
        }
        ASSERT_LT(n, 10'000'000) << "the keys never came";
    }
    typist.join();
    window.TakeWaitingEvents();
    window.TakeInput(keys);

    ASSERT_EQ(keys.size(), static_cast<std::size_t>(kKeys));
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(keys[i].key, i % 2 ? keys::kUp : keys::kDown) << i;
        if (i > 0) {
            EXPECT_GE(keys[i].wallMicros, keys[i - 1].wallMicros) << i;
        }
    }
    const std::vector<std::thread::id> presenters = presents.Taken();
    ASSERT_EQ(presenters.size(), 1u) << "the window never presented";
    EXPECT_NE(presenters.front(), std::this_thread::get_id()) << "presenting happened on the game's thread";
}

} // namespace
} // namespace kalo::platform
