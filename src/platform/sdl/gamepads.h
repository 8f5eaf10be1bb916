// The game controllers on the real machine: SDL's controller layer (its mapping database,
// hot-plugging) turned into presses of the players' controllers, which become keys for the
// keyboard's queue (PadKeyAction). The game never sees a controller, only the keys.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/host/pad_rules.h"

namespace kalo::platform {

// How often the window's thread updates the controllers: while one is open, 50 times a
// second (a press waits 10 ms on average, a fifth of the clock's tick that a round's step
// waits for); while none is, once a second, to find one plugged in.
inline constexpr int64_t kPadPollMicros = 20'000;
inline constexpr int64_t kPadDetectMicros = 1'000'000;

class Gamepads {
public:
    // Starts SDL's controller layer; without it (no such subsystem) there are simply no
    // controllers. Controllers connected already arrive as events, as later ones do.
    Gamepads();
    ~Gamepads();
    Gamepads(const Gamepads&) = delete;
    Gamepads& operator=(const Gamepads&) = delete;

    // One window event: a controller connected or pulled out, a button or an axis. The
    // press it gives at once; nothing for any other event.
    std::vector<PadPlayerPress> Event(const SDL_Event& event, int64_t nowMicros);
    // After the waiting events: the sticks' new directions, then the repeats of held
    // directions that are due by now.
    std::vector<PadPlayerPress> AfterEvents(int64_t nowMicros);
    std::optional<int64_t> NextRepeatMicros() const;

    // SDL's joystick layer is updated by the window's thread alone, at a fixed pace
    // (PadPollDueMicros), rather than by SDL's event loop, which polls every millisecond
    // while any joystick is plugged in. The update turns a controller's changes into the
    // window events Event takes, and finds controllers plugged in or pulled out.
    void Update();
    // When the next update is due after one at lastMicros: often while a controller is
    // open, seldom while none is (only to find one plugged in).
    int64_t PadPollDueMicros(int64_t lastMicros) const;

private:
    struct Close {
        void operator()(SDL_GameController* controller) const { SDL_GameControllerClose(controller); }
    };
    struct Pad {
        std::unique_ptr<SDL_GameController, Close> controller;
        int player = 0;
        PadInput input;
    };

    void Connect(int deviceIndex);
    void Disconnect(int32_t instance);

    bool started_ = false;
    PadSeats seats_;
    // By SDL's instance number, which a controller keeps until it is pulled out.
    std::map<int32_t, Pad> pads_;
};

} // namespace kalo::platform
