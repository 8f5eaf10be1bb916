// The game controllers on the real machine, as keys for the keyboard's queue.
#include "platform/sdl/gamepads.h"

#include <string>

namespace kalo::platform {

namespace {

// Turns SDL's controller events into key presses that carry a player's number. Event opens and
// closes pads and feeds buttons and axes into each pad's own input state; AfterEvents then
// collects what the sticks and the repeats give. A pad takes a seat when it connects and gives it
// up when it goes. SDL's automatic joystick updates are switched off, so the owner has to call
// Update, and PadPollDueMicros and NextRepeatMicros say when the next work is due.
PadButton ButtonOf(Uint8 button) {
    switch (button) {
    case SDL_CONTROLLER_BUTTON_A: return PadButton::South;
    case SDL_CONTROLLER_BUTTON_B: return PadButton::East;
    case SDL_CONTROLLER_BUTTON_X: return PadButton::West;
    case SDL_CONTROLLER_BUTTON_Y: return PadButton::North;
    case SDL_CONTROLLER_BUTTON_BACK: return PadButton::Back;
    case SDL_CONTROLLER_BUTTON_GUIDE: return PadButton::Guide;
    case SDL_CONTROLLER_BUTTON_START: return PadButton::Start;
    case SDL_CONTROLLER_BUTTON_DPAD_UP: return PadButton::DpadUp;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return PadButton::DpadDown;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return PadButton::DpadLeft;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return PadButton::DpadRight;
    default: return PadButton::Other;
    }
}

// The right stick and the triggers come out as Other, but are still handed to the pad's input.
PadAxis AxisOf(Uint8 axis) {
    switch (axis) {
    case SDL_CONTROLLER_AXIS_LEFTX: return PadAxis::LeftX;
    case SDL_CONTROLLER_AXIS_LEFTY: return PadAxis::LeftY;
    default: return PadAxis::Other;
    }
}

// What tells one controller from another across pulling out and plugging in: its kind
// (maker, model, name) and, where it reports one, its serial number.
std::string IdentityOf(SDL_GameController* controller) {
    SDL_Joystick* joystick = SDL_GameControllerGetJoystick(controller);
    // 32 hex digits and the closing zero.
    char guid[33] = {};
    SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(joystick), guid, sizeof guid);
    const char* serial = SDL_JoystickGetSerial(joystick);
    // Two pads of one kind that report no serial number get the same identity.
    return std::string(guid) + "/" + (serial ? serial : "");
}

void Add(std::vector<PadPlayerPress>& presses, const std::optional<PadPress>& press, int player) {
    if (press) presses.push_back({player, *press});
}

} // namespace

Gamepads::Gamepads() {
    // South confirms and East goes back on every pad, whatever its buttons are labelled.
    SDL_SetHint(SDL_HINT_GAMECONTROLLER_USE_BUTTON_LABELS, "0");
    // The window's thread updates the joysticks itself, at its own pace (Update).
    SDL_SetHint(SDL_HINT_AUTO_UPDATE_JOYSTICKS, "0");
    // If this fails, the game runs on without pads: Update does nothing and the destructor leaves
    // the subsystem alone.
    started_ = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
}

Gamepads::~Gamepads() {
    // Members are destroyed only after this body, so without the clear the controllers would be
    // let go after the subsystem had quit.
    pads_.clear();
    if (started_) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

void Gamepads::Connect(int deviceIndex) {
    const SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID(deviceIndex);
    // A negative id is SDL's error. A pad already open is skipped, or a repeated event would take
    // a second seat for it.
    if (instance < 0 || pads_.contains(instance)) return;
    SDL_GameController* controller = SDL_GameControllerOpen(deviceIndex);
    if (!controller) return;
    Pad pad;
    pad.controller.reset(controller);
    pad.player = seats_.Join(IdentityOf(controller));
    // A pad with player lights shows its player; one that steers nobody shows none.
    SDL_GameControllerSetPlayerIndex(controller, pad.player - 1);
    pads_.emplace(instance, std::move(pad));
}

void Gamepads::Disconnect(int32_t instance) {
    const auto found = pads_.find(instance);
    if (found == pads_.end()) return;
    // The seat is given up first, because the erase destroys the pad that holds the player's
    // number.
    seats_.Leave(found->second.player);
    pads_.erase(found);
}

std::vector<PadPlayerPress> Gamepads::Event(const SDL_Event& event, int64_t nowMicros) {
    std::vector<PadPlayerPress> presses;
    switch (event.type) {
    // SDL puts a device index in "which" for an added pad, but an instance id for a removed one;
    // the two must not be mixed up.
    case SDL_CONTROLLERDEVICEADDED: Connect(event.cdevice.which); break;
    case SDL_CONTROLLERDEVICEREMOVED: Disconnect(event.cdevice.which); break;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
        if (const auto found = pads_.find(event.cbutton.which); found != pads_.end()) {
            Pad& pad = found->second;
            const bool down = event.type == SDL_CONTROLLERBUTTONDOWN;
            Add(presses, pad.input.Button(ButtonOf(event.cbutton.button), down, nowMicros), pad.player);
        }
        break;
    case SDL_CONTROLLERAXISMOTION:
        if (const auto found = pads_.find(event.caxis.which); found != pads_.end()) {
            // Gives no press yet: the stick is read in AfterEvents, when the changes of both axes
            // are in.
            found->second.input.Axis(AxisOf(event.caxis.axis), event.caxis.value);
        }
        break;
    default: break;
    }
    return presses;
}

std::vector<PadPlayerPress> Gamepads::AfterEvents(int64_t nowMicros) {
    std::vector<PadPlayerPress> presses;
    // All sticks go before any repeat, so new presses stand ahead of repeated ones in the list.
    for (auto& [instance, pad] : pads_) Add(presses, pad.input.Stick(nowMicros), pad.player);
    for (auto& [instance, pad] : pads_) Add(presses, pad.input.Repeat(nowMicros), pad.player);
    return presses;
}

void Gamepads::Update() {
    if (started_) SDL_GameControllerUpdate();
}

int64_t Gamepads::PadPollDueMicros(int64_t lastMicros) const {
    // With no pad open, the wait is the one for noticing a new pad.
    return lastMicros + (pads_.empty() ? kPadDetectMicros : kPadPollMicros);
}

std::optional<int64_t> Gamepads::NextRepeatMicros() const {
    std::optional<int64_t> next;
    for (const auto& [instance, pad] : pads_) {
        const auto due = pad.input.NextRepeatMicros();
        // Keeps the earliest time: pads due at 900 and 700 give 700, and nothing is returned when
        // no pad has a repeat due.
        if (due && (!next || *due < *next)) next = due;
    }
    return next;
}

} // namespace kalo::platform
