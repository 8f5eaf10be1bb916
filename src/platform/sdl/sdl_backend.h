// The real machine's backend: an SDL2 window for the graphics mode, the terminal for the
// text screen, the keyboard, the audio device, and the machine's clock paced against the
// wall clock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "platform/backend/backend.h"

namespace kalo::platform {

class SdlBackend final : public Backend {
public:
    struct Options {
        // kalons has no sound at all: no audio device is opened.
        bool audio = true;
        // Game controllers steer and work the menus, unless the player wants none.
        bool gamepads = true;
        // The window's icon, 0xAARRGGBB, top row first; none when empty.
        int iconWidth = 0;
        int iconHeight = 0;
        std::span<const uint32_t> iconPixels{};
        // A replay leaves the player's keys out; the window still closes and still goes
        // full-screen.
        bool playerKeys = true;
        // How many times faster than the wall clock the machine's clock runs (a replay
        // watched faster).
        int speed = 1;
        // The window's title.
        std::string title = "Vornix";
        // Once this is set (from another thread: the one that takes the signals), the machine
        // stops at its next idle or port access (ProcessEnd with reason Interrupted).
        const std::atomic<bool>* interrupted = nullptr;
        // The program's name, as its messages begin ("kalo: cannot open a window: ...").
        std::string program = "kalo";
        // The event log as kalo-sim prints it, and the backend's own trace lines, go into
        // these files; none when empty.
        std::filesystem::path eventLog{};
        std::filesystem::path trace{};
        // Every present of the window takes this much longer: what a slow host does, for the
        // tests that show it changes nothing the game sees.
        std::chrono::milliseconds presentDelay{0};
        // The text screens (the start-up's, the error report) show in the game's window when
        // the standard output is no terminal (the game was started from a desktop), unless
        // this is off.
        bool textWindow = true;
        // When set, the player's keys (the keyboard's and the controllers') go here, with the
        // machine time they came at, instead of into the machine's queue: a network match
        // puts them into both machines' queues later.
        std::function<void(Machine&, const std::string& key, bool repeat, int64_t machineMicros)> keyTaker{};
        // A network match: every frame start is reached at its time, for the promise the
        // machine sends the other one then (Pacer::Options::frameStartsOnTime).
        bool frameStartsOnTime = false;
    };

    explicit SdlBackend(Options options);
    ~SdlBackend() override;
    SdlBackend(const SdlBackend&) = delete;
    SdlBackend& operator=(const SdlBackend&) = delete;

    int64_t StartOfDayMicros() override;
    void IdleUntil(Machine& machine, int64_t deadlineMicros) override;
    void Spent(Machine& machine) override;
    void AwaitKeySources(Machine& machine) override;
    void FrameStarted(Machine& machine) override;
    void ModeChanged(Machine& machine, DisplayMode mode) override;
    std::optional<std::string> Environment(std::string_view name) override;
    void Event(Machine& machine, std::string_view text) override;
    [[noreturn]] void EndProcess(Machine& machine, int status) override;

    // Microseconds of the wall clock since the machine started (the machine's clock keeps
    // to it, never more than a millisecond ahead).
    int64_t WallMicros() const;

    // Waits until the window has taken the events waiting now (keys, controllers); the next
    // idle then finds them. For tests, which press and let go faster than a player can.
    void TakeWaitingEvents();

    // Ends the game thread's wait for the window's input now (from any thread: news from the
    // network for a key source).
    void Wake();
    // The window's title from now on (the game's thread).
    void SetTitle(const std::string& title);
    // The machine is to be at this time now: behind it, it runs at once until it is there
    // (a spectator following the players; the game's thread).
    void Follow(int64_t machineMicros);

    // Closes the window and the audio device. The audio device pulls from the machine, so
    // this must happen before the machine goes.
    void Close();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace kalo::platform
