// Which parts of the frame to send to the window again: a few rectangles around the pixels
// that differ from what the window shows, so that two snakes' heads at opposite ends of the
// field cost two small repaints rather than one as wide as the field.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/sdl/sharp_scaler.h"

namespace kalo::platform {

// Changed pixels closer than this (in a row, or between rows next to each other) share a
// rectangle.
inline constexpr int kChangeGap = 8;
// More rectangles than this are sent as the one around them all.
inline constexpr std::size_t kMaxChangeRects = 16;

// The rectangles (320x200 picture pixels) that hold every pixel where frame and shown
// differ; none when they are equal. As colour indices, or as the colours seen (0xRRGGBB),
// where a change of the colour registers counts only where a pixel's colour changed.
void ChangedRects(std::span<const uint8_t> frame, std::span<const uint8_t> shown, std::vector<PixelRect>& rects);
void ChangedRects(std::span<const uint32_t> frame, std::span<const uint32_t> shown, std::vector<PixelRect>& rects);

} // namespace kalo::platform
