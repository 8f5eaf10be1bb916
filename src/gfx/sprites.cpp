// Sprites: the catalogue, drawing in the four modes, saving and restoring rectangles.
#include "gfx/sprites.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/game_error.h"

namespace kalo {

using platform::kScreenHeight;
using platform::kScreenWidth;

namespace {

// A 16-bit field of a block; a block too short to hold it reads as 0, so it draws nothing.
uint16_t Field16(const std::vector<uint8_t>& block, std::size_t at) {
    if (block.size() < at + 2) return 0;
    return static_cast<uint16_t>(block[at] | (block[at + 1] << 8));
}

[[noreturn]] void SpritesCorrupted() { throw GameError{5}; }

std::array<std::string_view, SpriteCatalogue::kCount> BuildFileNames() {
    static constexpr std::string_view kNames[] = {
        "n0",      "n1",       "n2",       "n3",       "n4",       "n5",      "n6",       "n7",       "n8",
        "n9",      "1",        "2",        "3",        "4",        "5",       "6",        "7",        "8",
        "9",       "0",        "#",        "p1",       "p1mask",   "p12",     "p12mask",  "p2",       "p2mask",
        "go",      "gomask",   "v",        "vmask",    "fin",      "finmask", "pl1",      "pl1mask",  "pl2",
        "pl2mask", "togo",     "togomask", "pup1",     "pup1mask", "pup2",    "pup2mask", "pup3",     "pup3mask",
        "pup4",    "pup4mask", "pup1nfo",  "pup2nfo",  "pup3nfo",  "pup4nfo", "ouchnfo",  "pak",      "pakmask",
        "pak2",    "pak2mask", "draw",     "drawmask", "nhs",      "nhsmask", "prac",     "pracmask", "pau",
        "paumask", "pres",     "presmask", "pqui",     "pquimask", "menu1",   "menu2",    "menu3",    "menu4",
        "menu5",   "sla",      "slb",      "01a",      "01b",      "01c",     "01d",      "02a",      "02b",
        "02c",     "02d",      "03a",      "03b",      "03c",      "03d",     "04a",      "04b",      "04c",
        "04d",     "05a",      "05b",      "05c",      "05d",      "inv",     "invmask"};
    static_assert(std::size(kNames) == SpriteCatalogue::kCount);
    std::array<std::string_view, SpriteCatalogue::kCount> names{};
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = kNames[i];
    return names;
}

// The pixel bytes a block really holds, whatever its fields claim.
std::size_t PixelBytes(const Sprite& sprite) { return sprite.block.size() > 4 ? sprite.block.size() - 4 : 0; }

// A sprite may be drawn at (x, y) only when its whole rectangle lies on the screen, it has
// at least one pixel, and the block holds every pixel its fields promise. Anything else is
// a damaged sprite file (or an empty one) and ends the game with code 5.
void CheckDrawable(int x, int y, const Sprite& sprite) {
    const int64_t width = sprite.Width();
    const int64_t height = sprite.Height();
    if (width < 1 || height < 1) SpritesCorrupted();
    if (x < 0 || y < 0 || int64_t{x} + width > kScreenWidth || int64_t{y} + height > kScreenHeight) SpritesCorrupted();
    if (static_cast<std::size_t>(width * height) > PixelBytes(sprite)) SpritesCorrupted();
}

} // namespace

uint16_t Sprite::ImageBits() const { return Field16(block, 0); }
uint16_t Sprite::ImageRows() const { return Field16(block, 2); }

const std::array<std::string_view, SpriteCatalogue::kCount>& SpriteCatalogue::FileNames() {
    static const auto names = BuildFileNames();
    return names;
}

const Sprite& SpriteCatalogue::Get(std::string_view name) const {
    const auto& names = FileNames();
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return sprites_[i];
    // Only the game's own code names sprites; an unknown name is a fault of ours.
    throw GameError{10};
}

uint32_t MeasureSpriteFile(const platform::FileSystem& files, std::string_view path) {
    platform::RawFile file = files.OpenRaw(path);
    std::array<uint8_t, 4> counts{};
    file.Read(1, counts);
    const uint32_t a = static_cast<uint32_t>(counts[0] | (counts[1] << 8));
    const uint32_t b = static_cast<uint32_t>(counts[2] | (counts[3] << 8));
    return a * b + 4;
}

void LoadSpriteFile(const platform::FileSystem& files, std::string_view path, Sprite& sprite) {
    platform::RawFile file = files.OpenRaw(path);
    std::array<uint8_t, 4> counts{};
    file.Read(1, counts);
    const uint64_t a = static_cast<uint64_t>(counts[0] | (counts[1] << 8));
    const uint64_t b = static_cast<uint64_t>(counts[2] | (counts[3] << 8));
    const uint64_t size = a * b + 4;
    // A block larger than the whole screen plus its header cannot be drawn anywhere; keep
    // what can be, so a damaged file costs no more memory than a real one.
    const uint64_t kept = std::min<uint64_t>(size, platform::kFrameBytes + 4);
    std::vector<uint8_t> block(static_cast<std::size_t>(kept), 0);
    file.Read(5, block);
    sprite.block = std::move(block);
}

void LoadSpriteCatalogue(SpriteCatalogue& catalogue, const platform::FileSystem& files, std::string_view folder) {
    const auto& names = SpriteCatalogue::FileNames();
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string path = std::string(folder) + std::string(names[i]) + ".awd";
        Sprite& sprite = catalogue.At(i);
        // Every file is opened twice: once to measure it, once to load it.
        (void)MeasureSpriteFile(files, path);
        LoadSpriteFile(files, path, sprite);
    }
}

void DrawSprite(platform::Machine& machine, int x, int y, const Sprite& sprite, DrawMode mode) {
    CheckDrawable(x, y, sprite);
    const int width = sprite.Width();
    const int height = sprite.Height();
    const uint8_t* src = sprite.block.data() + 4;
    platform::Frame& frame = machine.Screen();
    for (int row = 0; row < height; ++row) {
        uint8_t* dst = frame.data() + (y + row) * kScreenWidth + x;
        for (int col = 0; col < width; ++col, ++src) {
            switch (mode) {
            case DrawMode::Replace: dst[col] = *src; break;
            case DrawMode::And: dst[col] &= *src; break;
            case DrawMode::Or: dst[col] |= *src; break;
            case DrawMode::Xor: dst[col] ^= *src; break;
            }
        }
    }
}

void DrawMasked(platform::Machine& machine, int x, int y, const Sprite& image, const Sprite& mask) {
    // Both are checked first, so a damaged image never leaves its mask's hole behind.
    CheckDrawable(x, y, mask);
    CheckDrawable(x, y, image);
    DrawSprite(machine, x, y, mask, DrawMode::And);
    DrawSprite(machine, x, y, image, DrawMode::Or);
}

void SaveRect(const platform::Machine& machine, int x1, int y1, int x2, int y2, BackgroundBuffer& buffer) {
    const int64_t width = int64_t{x2} - x1 + 1;
    const int64_t height = int64_t{y2} - y1 + 1;
    if (width < 1 || height < 1) SpritesCorrupted();
    // The block's fields are 16 bits wide; a rectangle they cannot describe is no block.
    if (width * 8 > 0xFFFF || height > 0xFFFF) SpritesCorrupted();
    const auto pixels = static_cast<std::size_t>(width * height);
    if (pixels + 4 > buffer.capacity) SpritesCorrupted();
    std::vector<uint8_t> block(pixels + 4, 0);
    const auto bits = static_cast<uint16_t>(width * 8);
    const auto rows = static_cast<uint16_t>(height);
    block[0] = static_cast<uint8_t>(bits);
    block[1] = static_cast<uint8_t>(bits >> 8);
    block[2] = static_cast<uint8_t>(rows);
    block[3] = static_cast<uint8_t>(rows >> 8);
    // Pixels off the screen save as 0; no caller saves such a rectangle, and none reads
    // outside the frame.
    std::size_t i = 4;
    for (int64_t y = y1; y <= y2; ++y)
        for (int64_t x = x1; x <= x2; ++x, ++i)
            if (x >= 0 && y >= 0 && x < kScreenWidth && y < kScreenHeight)
                block[i] = machine.Screen()[static_cast<std::size_t>(y * kScreenWidth + x)];
    buffer.saved.block = std::move(block);
}

void RestoreRect(platform::Machine& machine, int x, int y, const BackgroundBuffer& buffer) {
    DrawSprite(machine, x, y, buffer.saved, DrawMode::Replace);
}

} // namespace kalo
