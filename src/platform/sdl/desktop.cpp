// The window's icon and the failure's message box.
#include "platform/sdl/desktop.h"

#include <SDL.h>

#include <string_view>

namespace kalo::platform {

void SetWindowIcon(SDL_Window* window, int width, int height, std::span<const uint32_t> pixels) {
    if (!window || width <= 0 || height <= 0 || pixels.size() != static_cast<std::size_t>(width) * height) return;
    // SDL only reads the pixels while it makes its own copy for the window.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(pixels.data()), width, height, 32,
                                                              width * 4, SDL_PIXELFORMAT_ARGB8888);
    if (!surface) return;
    SDL_SetWindowIcon(window, surface);
    SDL_FreeSurface(surface);
}

void ShowFailureBox(const std::string& text) {
    // Without a display there is no box to show; the text is in the terminal's output all
    // the same.
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Vornix", text.c_str(), nullptr);
}

} // namespace kalo::platform
