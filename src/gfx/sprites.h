// Sprites: the 97 small images of the catalogue, saved screen rectangles, and drawing them.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/machine.h"

namespace kalo {

enum class DrawMode { Replace, And, Or, Xor };

// One image in the sprite layout: imageBits (the width in pixels times 8) and imageRows as
// 16-bit little-endian fields, then the pixels row after row. Kept as the bytes loaded,
// so the block's own fields decide what is drawn and nothing reads past what was loaded.
struct Sprite {
    std::vector<uint8_t> block = std::vector<uint8_t>(4, 0);

    uint16_t ImageBits() const;
    uint16_t ImageRows() const;
    int Width() const { return ImageBits() / 8; }
    int Height() const { return ImageRows(); }
};

// Storage for one saved screen rectangle, of a fixed capacity in bytes.
struct BackgroundBuffer {
    explicit BackgroundBuffer(std::size_t capacityBytes) : capacity(capacityBytes) {}
    std::size_t capacity;
    Sprite saved;
};

struct BackgroundBuffers {
    BackgroundBuffer playerLabel1{1002};
    BackgroundBuffer playerLabel2{1002};
    BackgroundBuffer sign{2002};
    BackgroundBuffer box{4002};
};

class SpriteCatalogue {
public:
    static constexpr std::size_t kCount = 97;
    // The catalogue's file names, in load order.
    static const std::array<std::string_view, kCount>& FileNames();

    // A sprite by its file name without ".awd" ("go", "gomask", "n7").
    const Sprite& Get(std::string_view name) const;
    Sprite& At(std::size_t index) { return sprites_[index]; }
    const Sprite& At(std::size_t index) const { return sprites_[index]; }

private:
    std::array<Sprite, kCount> sprites_{};
};

// Loads every sprite of the catalogue from folder, in load order.
void LoadSpriteCatalogue(SpriteCatalogue& catalogue, const platform::FileSystem& files, std::string_view folder);
// The bytes a sprite's storage must hold: the image block of A x B + 4 bytes.
uint32_t MeasureSpriteFile(const platform::FileSystem& files, std::string_view path);
void LoadSpriteFile(const platform::FileSystem& files, std::string_view path, Sprite& sprite);

// Draws with the top-left pixel at (x, y); the whole rectangle must lie on the screen,
// otherwise the game ends with code 5.
void DrawSprite(platform::Machine& machine, int x, int y, const Sprite& sprite, DrawMode mode);
// The mask by And, then the image by Or.
void DrawMasked(platform::Machine& machine, int x, int y, const Sprite& image, const Sprite& mask);
// Saves the rectangle (x1, y1)-(x2, y2), corners included; code 5 when it does not fit.
void SaveRect(const platform::Machine& machine, int x1, int y1, int x2, int y2, BackgroundBuffer& buffer);
// Puts a saved rectangle back at its corner.
void RestoreRect(platform::Machine& machine, int x, int y, const BackgroundBuffer& buffer);

} // namespace kalo
