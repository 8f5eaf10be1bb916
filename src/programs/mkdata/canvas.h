// A picture being drawn: colour indices, or "clear" where a cut-out sprite shows the screen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kalo {

inline constexpr int16_t kClear = -1;

class Canvas {
public:
    Canvas() = default;
    Canvas(int width, int height, int16_t fill = 0)
        : width_(width),
          height_(height),
          pixels_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), fill) {}

    int Width() const { return width_; }
    int Height() const { return height_; }
    bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }

    // Raw access, in canvas coordinates; off the canvas reads as clear.
    int16_t Get(int x, int y) const { return Inside(x, y) ? pixels_[Index(x, y)] : kClear; }
    void Put(int x, int y, int16_t colour) {
        if (Inside(x, y)) pixels_[Index(x, y)] = colour;
    }

    // Drawing goes through the origin, so a script can draw one big picture in pieces.
    void SetOrigin(int x, int y) {
        originX_ = x;
        originY_ = y;
    }
    int OriginX() const { return originX_; }
    int OriginY() const { return originY_; }
    int16_t At(int x, int y) const { return Get(x + originX_, y + originY_); }
    void Set(int x, int y, int16_t colour) { Put(x + originX_, y + originY_, colour); }

    const std::vector<int16_t>& Pixels() const { return pixels_; }
    bool operator==(const Canvas& other) const {
        return width_ == other.width_ && height_ == other.height_ && pixels_ == other.pixels_;
    }

private:
    std::size_t Index(int x, int y) const {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x);
    }

    int width_ = 0;
    int height_ = 0;
    int originX_ = 0;
    int originY_ = 0;
    std::vector<int16_t> pixels_;
};

} // namespace kalo
