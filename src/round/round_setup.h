// Everything before the snakes move: the round's values, the round screen, the player
// labels, the wait for the start and the start signal.
#pragma once

#include <cstdint>
#include <string_view>

#include "round/game.h"

namespace kalo {

// The rectangle a player's label covers just below its head, and where its sprite goes.
struct LabelPlace {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    std::string_view image;
    std::string_view mask;
};
// Player 1's label sits right of the head, or left of it from x = 287 on; player 2's is
// always to the left.
LabelPlace PlayerLabelPlace(int player, int16_t x, int16_t y);

// The middle column of a masked sprite's figure (the pixels its mask clears).
int FigureMiddle(const Sprite& mask);

void SetUpRound(Game& game);
void DrawRoundScreen(Game& game, std::string_view bitmapName, int16_t practiceFlag);
// With clipToScreen, a rectangle reaching off the screen is saved only as far as the
// screen goes (the pause menu during play, where the heads may be anywhere).
void SaveLabelBackgrounds(Game& game, bool clipToScreen = false);
// With onlyOnScreen, a label that would reach off the screen is not drawn (the pause menu
// during play, where a head may run along any edge or off the screen).
void ShowPlayerLabels(Game& game, bool onlyOnScreen = false);
// With clipToScreen, only the part saved by SaveLabelBackgrounds (game, true) is put back.
void HidePlayerLabels(Game& game, bool clipToScreen = false);
// Blinks the labels until a key other than Esc is pressed or leaving is confirmed in the
// pause menu; the key that ends the wait steers nothing.
void WaitForStart(Game& game);
// The start signal, for 0.2 s.
void ShowGo(Game& game);

} // namespace kalo
