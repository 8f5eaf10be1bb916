// Where the 320x200 picture (or the text screen's 640x400) goes in a window of any size: the
// 4:3 shape of a VGA monitor, centred with black bars, and the whole-number pre-scale that
// keeps its pixels sharp.
#pragma once

namespace kalo::platform {

struct ViewRect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const ViewRect&) const = default;
};

struct ViewFit {
    ViewRect dest; // the picture's place in the window
    int preScaleX = 1; // nearest-neighbour factors before the smooth scale to dest
    int preScaleY = 1;
    bool operator==(const ViewFit&) const = default;
};

// maxTextureSize bounds the pre-scaled picture (0: no bound); the source's size sets the
// pre-scale.
ViewFit FitView(int windowWidth, int windowHeight, int maxTextureSize, int sourceWidth = 320, int sourceHeight = 200);

} // namespace kalo::platform
