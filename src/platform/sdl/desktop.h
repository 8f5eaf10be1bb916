// What the desktop sees of the game besides its picture: the window's icon, and a message
// box for a failure that no terminal shows.
#pragma once

#include <cstdint>
#include <span>
#include <string>

struct SDL_Window;

namespace kalo::platform {

// Gives the window its icon: width x height pixels as 0xAARRGGBB, top row first.
void SetWindowIcon(SDL_Window* window, int width, int height, std::span<const uint32_t> pixels);

// Shows the text in a message box and returns when the player has closed it.
void ShowFailureBox(const std::string& text);

} // namespace kalo::platform
