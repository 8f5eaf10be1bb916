// What the game loads: its 97 sprites in load order, its sound files and their rates.
#pragma once

#include <string>
#include <vector>

namespace kalo {

// The sprite files' names without ".awd", in the order the game loads them.
const std::vector<std::string>& SpriteLoadOrder();
// The sprite files the game loads beside the catalogue: the marks of who plays each snake.
const std::vector<std::string>& SeatMarkSprites();

struct SoundCue {
    std::string file;
    int rateHz;
};
// Every sound file a cue plays, with the rate the game plays it at.
const std::vector<SoundCue>& SoundCues();

// The full-screen pictures the game shows besides the arenas that the level files name.
const std::vector<std::string>& ScreenBitmaps();

} // namespace kalo
