// The window's icon, and where the text screens show.
#include "platform/sdl/desktop.h"

#include <SDL.h>
#include <sys/stat.h>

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

bool WantsTextWindow(bool stdoutIsTerminal, bool allowed) { return !stdoutIsTerminal && allowed; }

bool SameOutput(int fd, int otherFd) {
    struct stat a {
    }, b{};
    if (::fstat(fd, &a) != 0 || ::fstat(otherFd, &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace kalo::platform
