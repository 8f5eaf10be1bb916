// Pictures of the data set for reviewing it without starting the game.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "programs/mkdata/data_set.h"

namespace kalo {

struct SpriteImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};

// Reads a sprite file back: the size from imageBits and imageRows, then the pixels.
SpriteImage DecodeSpriteFile(const std::vector<uint8_t>& bytes);

// A 320 x 200 screen on which sprites are drawn the way the game draws them.
class MockScreen {
public:
    MockScreen(const DataSet& set, const std::string& bitmap);

    // mode '=' copies, '&' ands, '|' ors, '^' exclusive-ors; off the screen throws.
    void Draw(const std::string& name, int x, int y, char mode);
    void Masked(const std::string& name, int x, int y);
    void Pixel(int x, int y, int colour);
    void Box(int x1, int y1, int x2, int y2, int colour, bool filled);
    // Digits in cells from x + cell; places > 0 pads (small digits with 0, large with "#").
    void Number(int x, int y, int value, int places, bool large);
    // Text in the 40 x 25 grid of 8 x 8 cells, each cell's paper colour 0.
    void Text(int row, int column, int colour, const std::string& text);

    uint8_t At(int x, int y) const { return frame_[static_cast<std::size_t>(y * 320 + x)]; }
    std::vector<uint32_t> Rgb() const;

private:
    const SpriteImage& Sprite(const std::string& name);

    const DataSet* set_;
    std::array<uint8_t, 64000> frame_{};
    std::map<std::string, SpriteImage> cache_;
};

// Writes NAME.png for every bitmap, sprites.png with every sprite and its name, and
// screens/*.png with mock-ups of the game's screens; all pictures twice the size.
void WritePreview(const DataSet& set, const std::filesystem::path& folder);

} // namespace kalo
