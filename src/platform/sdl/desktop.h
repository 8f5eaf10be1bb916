// What the desktop sees of the game besides its picture: the window's icon, and whether the
// text screens show in the window because no terminal shows them.
#pragma once

#include <cstdint>
#include <span>

struct SDL_Window;

namespace kalo::platform {

// Gives the window its icon: width x height pixels as 0xAARRGGBB, top row first.
void SetWindowIcon(SDL_Window* window, int width, int height, std::span<const uint32_t> pixels);

// Whether the text screens (the start-up's, the error report) show in the game's window:
// when the standard output is no terminal (the game was started from a desktop) and the
// program does not keep them out (KALO_NO_DIALOG=1, which the program reads).
bool WantsTextWindow(bool stdoutIsTerminal, bool allowed);

// Whether two open files are one (the same terminal, or the same file), so that what was
// written to one need not be written to the other.
bool SameOutput(int fd, int otherFd);

} // namespace kalo::platform
