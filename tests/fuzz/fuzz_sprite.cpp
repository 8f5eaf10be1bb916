// Fuzz target: any bytes as a sprite file load, then draw at every corner the game draws a
// sprite at and at the screen's edges for the sprite's size, in every mode and masked. A
// draw whose rectangle lies on the screen and whose pixels the file holds changes exactly
// that rectangle, as the mode says; any other ends in code 5 and changes nothing.
#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "fuzz_common.h"
#include "gfx/display.h"
#include "gfx/sprites.h"

namespace {

using namespace kalo;

// The top-left corners of the game's sprites: menus, boxes, signs, previews and marks,
// panels and icons, digit cells of counts and scores, and a head's label at the edges of
// the playing field.
std::vector<std::pair<int, int>> Corners() {
    std::vector<std::pair<int, int>> c{{134, 79},  {134, 120}, {11, 142}, {167, 95},  {160, 89}, {160, 75},  {135, 60},
                                       {134, 179}, {15, 15},   {65, 15},  {15, 65},   {65, 65},  {21, 60},   {21, 124},
                                       {145, 1},   {165, 1},   {196, 1},  {260, 190}, {78, 149}, {270, 149}, {132, 77},
                                       {31, 9},    {55, 73},   {16, 30},  {16, 115},  {67, 30},  {66, 109},  {2, 2},
                                       {287, 189}, {66, 187},  {304, 11}, {0, 0}};
    for (int level = 1; level <= 5; ++level) {
        const int x1 = 3 + 63 * (level - 1);
        c.emplace_back(x1 + 1, 109);
        c.emplace_back(x1 + 31, 109);
    }
    for (int k = 1; k <= 8; ++k) {
        c.emplace_back(22 + 5 * k, 182);
        c.emplace_back(267 + 5 * k, 146);
    }
    for (int k = 1; k <= 3; ++k) {
        c.emplace_back(21 + 4 * k, 114);
        c.emplace_back(245 + 4 * k, 161);
    }
    return c;
}

// The sprite as the file gives it: its size from bytes 4-7, its pixels from byte 8 on, as
// many as the counts A x B say (zeros past the file's end).
struct FileSprite {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
};

FileSprite FromFile(const uint8_t* data, size_t size) {
    auto byte = [&](size_t i) -> unsigned { return i < size ? data[i] : 0u; };
    FileSprite s;
    const uint64_t count = uint64_t{byte(0) | (byte(1) << 8)} * uint64_t{byte(2) | (byte(3) << 8)};
    s.width = static_cast<int>((byte(4) | (byte(5) << 8)) / 8);
    s.height = static_cast<int>(byte(6) | (byte(7) << 8));
    // Pixels beyond what the counts promise are not in the sprite, nor beyond a screenful.
    s.pixels.resize(static_cast<size_t>(std::min<uint64_t>(count, 320 * 200)));
    const size_t inFile = size > 8 ? std::min(size - 8, s.pixels.size()) : 0;
    std::copy_n(data + 8, inFile, s.pixels.begin());
    return s;
}

bool Fits(const FileSprite& s, int x, int y) {
    return s.width >= 1 && s.height >= 1 && x >= 0 && y >= 0 && x + s.width <= 320 && y + s.height <= 200 &&
           static_cast<uint64_t>(s.width) * static_cast<uint64_t>(s.height) <= s.pixels.size();
}

// The sprite combined into the screen at (x, y), row by row.
void Combine(platform::Frame& screen, const FileSprite& s, int x, int y, DrawMode mode) {
    for (int row = 0; row < s.height; ++row) {
        uint8_t* p = screen.data() + (y + row) * 320 + x;
        const uint8_t* q = s.pixels.data() + row * s.width;
        switch (mode) {
        case DrawMode::Replace: std::copy_n(q, s.width, p); break;
        case DrawMode::And:
            for (int col = 0; col < s.width; ++col) p[col] &= q[col];
            break;
        case DrawMode::Or:
            for (int col = 0; col < s.width; ++col) p[col] |= q[col];
            break;
        case DrawMode::Xor:
            for (int col = 0; col < s.width; ++col) p[col] ^= q[col];
            break;
        }
    }
}

// A screen of every colour, so that each mode shows what it did.
const platform::Frame& Pattern() {
    static const platform::Frame frame = [] {
        platform::Frame f{};
        for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<uint8_t>(i * 7 + i / 320);
        return f;
    }();
    return frame;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::WriteInput(fuzz::ScratchDir() / "sprites/f.awd", data, size);
    fuzz::FreshMachine fresh;
    platform::Machine& machine = fresh.machine;
    platform::FileSystem files(fuzz::ScratchDir());
    SetGraphicsMode(machine);
    machine.Screen() = Pattern();
    Sprite sprite;
    LoadSpriteFile(files, "sprites/f.awd", sprite);
    const FileSprite expected = FromFile(data, size);
    static const std::vector<std::pair<int, int>> kCorners = Corners();

    // The screen as it must be after every draw so far: a draw that fits changes exactly
    // its rectangle as its mode says, and one that does not ends in code 5 and changes
    // nothing. The whole screen is compared once, at the end, where a pixel any draw put
    // in the wrong place still shows.
    platform::Frame screen = Pattern();
    auto draw = [&](int x, int y, bool fits, const auto& drawIt, auto&&... modes) {
        try {
            drawIt();
            if (!fits) std::abort();
            (Combine(screen, expected, x, y, modes), ...);
        } catch (const GameError& e) {
            fuzz::Expect(e, {5});
            if (fits) std::abort();
        }
    };
    // Every corner the game draws at, and the corners where this sprite's size just fits
    // the screen and just does not; each draw in the next of the four modes or masked, so
    // that every mode meets corners that fit and corners that do not.
    std::vector<std::pair<int, int>> corners = kCorners;
    const int edgeX = 320 - expected.width, edgeY = 200 - expected.height;
    corners.insert(corners.end(), {{edgeX, edgeY}, {edgeX + 1, edgeY}, {edgeX, edgeY + 1}, {0, edgeY}, {edgeX, 0}});
    constexpr DrawMode kModes[] = {DrawMode::Replace, DrawMode::And, DrawMode::Or, DrawMode::Xor};
    for (std::size_t i = 0; i < corners.size(); ++i) {
        const int x = corners[i].first, y = corners[i].second;
        const bool fits = Fits(expected, x, y);
        if (i % 5 == 4) {
            draw(
                x, y, fits, [&] { DrawMasked(machine, x, y, sprite, sprite); }, DrawMode::And, DrawMode::Or);
        } else {
            const DrawMode mode = kModes[i % 5];
            draw(
                x, y, fits, [&] { DrawSprite(machine, x, y, sprite, mode); }, mode);
        }
    }
    if (machine.Screen() != screen) std::abort();
    return 0;
}
