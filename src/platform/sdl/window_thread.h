// The window on a thread of its own: SDL's video, audio and game controllers, the window's
// events, and the presenting of the frames the machine hands over. Presenting (scan-out, sharp scaling,
// conversion, upload) happens here, so it never delays the machine's clock.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/backend/machine_access.h"
#include "platform/devices/vga_dac.h"
#include "platform/host/pad_rules.h"
#include "platform/machine.h"
#include "platform/text_screen.h"

namespace kalo::platform {

class Gamepads;

// What the display shows at one moment: the frame and the colour registers, or in the text
// mode the text screen.
struct Picture {
    bool text = false;
    Frame frame{};
    std::array<Rgb6, 256> registers{};
    uint8_t mask = 0xFF;
    TextScreen screen{};
    bool operator==(const Picture&) const = default;
};

class WindowThread {
public:
    using Clock = std::chrono::steady_clock;
    // A key as the window received it, or a controller's press (whose key depends on the
    // players' keys of the moment), with the wall-clock time it came (microseconds since
    // the origin).
    struct Arrival {
        std::string key;
        bool repeat = false;
        int64_t wallMicros = 0;
        std::optional<PadPlayerPress> pad;
    };
    // A line for the backend's trace.
    using TraceLine = std::function<void(std::string_view)>;

    struct Options {
        Clock::time_point origin;
        // The audio device pulls the card's output from these; none for kalons.
        SoundDevices* sound = nullptr;
        TraceLine trace;
        // Every present takes at least this long (a testing aid: a slow host's present).
        std::chrono::microseconds presentDelay{0};
        // The game controllers, whose events this thread takes; none without them.
        Gamepads* pads = nullptr;
        // The window's icon, 0xAARRGGBB, top row first; none when empty.
        int iconWidth = 0;
        int iconHeight = 0;
        std::span<const uint32_t> iconPixels{};
        std::string title = "Vornix";
    };

    // Starts the thread, which opens the video system and makes the window (hidden) and
    // opens the audio device, all while the game starts up.
    explicit WindowThread(Options options);
    // Closes the audio device and the window and ends the thread.
    ~WindowThread();
    WindowThread(const WindowThread&) = delete;
    WindowThread& operator=(const WindowThread&) = delete;

    // Waits until the window is made; the reason when it cannot be.
    std::optional<std::string> WaitReady();
    // Shows the window (waits until it shows; the reason when it cannot), or takes it away.
    std::optional<std::string> Show();
    void Hide();
    // The picture to show from now on, or from the moment of the wall clock given (since the
    // origin, in microseconds): a frame start ahead, whose picture the machine will not change
    // before then. Copied; the thread shows the latest it was given.
    void Post(const Picture& picture, int64_t showAtWallMicros = 0);

    // Waits until the wall clock reaches wallMicros (since the origin), a key or the close
    // comes, or Nudge is called; true when something came.
    bool WaitInput(int64_t wallMicros);
    // Ends a WaitInput now or the next one at once (from any thread: news from the network).
    void Nudge();
    // The window's title from now on.
    void SetTitle(const std::string& title);
    // Adds the keys that came to `keys`; true once the window has been closed.
    bool TakeInput(std::vector<Arrival>& keys);
    // Waits until the thread has taken the events that wait now (the keys pressed, a
    // controller's changes), as it does on its own within a millisecond or so.
    void TakeWaitingEvents();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace kalo::platform
