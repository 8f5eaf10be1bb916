// The 320x200 picture (or the text screen's 640x400) scaled into a window sharply: as if
// pre-scaled by whole numbers with nearest neighbour and then scaled smoothly to its place,
// so every pixel keeps one colour and only its edges blend over at most one window pixel.
// Repaints only what changed.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/host/view_fit.h"

namespace kalo::platform {

// A half-open rectangle of pixels: columns x0 to x1 - 1, rows y0 to y1 - 1.
struct PixelRect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool Empty() const { return x1 <= x0 || y1 <= y0; }
    bool operator==(const PixelRect&) const = default;
};

class SharpScaler {
public:
    static constexpr int kSourceWidth = 320;
    static constexpr int kSourceHeight = 200;

    // A scaler of pictures of the given size (the graphics frame's by default).
    explicit SharpScaler(int sourceWidth = kSourceWidth, int sourceHeight = kSourceHeight)
        : sourceWidth_(sourceWidth), sourceHeight_(sourceHeight) {}

    // A new window size: the next Draw paints the whole window, black bars included.
    void SetWindow(int width, int height);
    void RepaintAll() { repaintAll_ = true; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    const ViewFit& Fit() const { return fit_; }

    // Paints the window pixels that show the picture's pixels in `changed` (0xRRGGBB, the
    // source's size); returns the window pixels painted.
    PixelRect Draw(std::span<const uint32_t> picture, PixelRect changed);
    // The window's image, 0xRRGGBB, Width() by Height().
    const std::vector<uint32_t>& Image() const { return image_; }

private:
    // One window pixel along an axis: the two picture pixels it lies between and the
    // weight of the second, 0 to 256.
    struct Tap {
        int first = 0, second = 0;
        uint32_t weight = 0;
    };
    // The window pixels (half-open) that each picture pixel along an axis reaches.
    struct Reach {
        int from = 0, to = 0;
    };

    static void MakeTaps(int windowSize, int sourceSize, int preScale, std::vector<Tap>& taps,
                         std::vector<Reach>& reach);

    int sourceWidth_ = kSourceWidth, sourceHeight_ = kSourceHeight;
    int width_ = 0, height_ = 0;
    ViewFit fit_;
    std::vector<Tap> columns_, rows_;
    std::vector<Reach> columnReach_, rowReach_;
    std::vector<uint32_t> image_;
    std::vector<uint32_t> scaledRows_; // each picture row scaled to the picture's width in the window
    bool repaintAll_ = true;
};

} // namespace kalo::platform
