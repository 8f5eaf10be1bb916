// The pictures and sprites, drawn from the art scripts in the data sources.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "programs/mkdata/canvas.h"
#include "programs/mkdata/font.h"
#include "programs/mkdata/palette_source.h"
#include "programs/mkdata/source_tree.h"

namespace kalo {

// How the game puts a sprite on the screen, which decides what its pixels mean.
enum class SpriteKind {
    Replace, // copied as it is
    Masked, // a cut-out: written as an image and a mask
    Xor, // combined by exclusive or
};

struct SpriteArt {
    std::string name;
    SpriteKind kind = SpriteKind::Replace;
    Canvas canvas; // clear pixels only in cut-outs
};

// Where a text of the scripts went: the picture or sprite it was drawn on, and the box its
// letters cover with their shadow and outline, in that canvas's pixels (corners included).
struct TextPlacement {
    std::string canvas; // "title.bmp", or a sprite's name
    bool picture = false;
    int canvasWidth = 0;
    int canvasHeight = 0;
    std::string text;
    std::string source; // file:line of the text command
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

struct Artwork {
    std::vector<std::string> pictureNames; // in the order they were drawn
    std::map<std::string, Canvas> pictures;
    std::map<std::string, SpriteArt> sprites;
    std::vector<TextPlacement> texts; // every text drawn, pictures first
};

// Draws every picture and sprite that the scripts under "art/" define. Pictures come first,
// so a sprite may show a picture in miniature.
Artwork DrawArtwork(const SourceTree& sources, const PaletteSource& palette, const std::map<std::string, Font>& fonts);

// Draws the sprites of one art script that is not part of the data set (the program's icon).
std::map<std::string, SpriteArt> DrawSpritesOf(const std::string& file, const std::string& text,
                                               const PaletteSource& palette);

inline constexpr int kMiniatureWidth = 100;
inline constexpr int kMiniatureHeight = 76;

// The arena of a level picture, (69,9)-(308,190), scaled down: a cell with any wall in it
// shows wall, any other cell its commonest colour other than black, if it has one.
Canvas ArenaMiniature(const Canvas& picture, int width = kMiniatureWidth, int height = kMiniatureHeight);

} // namespace kalo
