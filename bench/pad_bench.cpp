// kalo with a game controller plugged in from its start, SDL's virtual joystick laid out as
// a standard controller, for the benchmark of a still screen with a controller: otherwise
// the same program, its arguments and environment as kalo's.
#include <SDL.h>

#include <cstdio>

#include "assembly/run_real.h"
#include "sound/card_sound.h"

int main(int argc, char** argv) {
    // The window under Xvfb never holds the focus, which SDL otherwise wants before it reports
    // a controller.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) {
        std::fprintf(stderr, "pad_bench: no joystick layer: %s\n", SDL_GetError());
        return 1;
    }
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.vendor_id = 0x1209; // the pid.codes vendor, for test devices
    desc.product_id = 1;
    desc.name = "Bench Pad";
    if (SDL_JoystickAttachVirtualEx(&desc) < 0) {
        std::fprintf(stderr, "pad_bench: no virtual joystick: %s\n", SDL_GetError());
        return 1;
    }
    // The program's end quits SDL, the virtual joystick with it.
    return kalo::RunRealProgram(argc, argv, kalo::MakeCardSound(), kalo::RealOptions{});
}
