// The 80x25 text screen as the adapter shows it.
#include "platform/text_picture.h"

#include "platform/font8x8.h"

namespace kalo::platform {

// Turns a text screen into 32-bit pixels: a cell's character picks a glyph, and its two colour
// numbers pick entries of this fixed table. The drawing goes into a buffer of the caller's, or
// into a vector that TextPicture sizes to fit.
const std::array<uint32_t, 16>& TextColours() {
    // The dark colours at two thirds of full strength, brown's green at one third; the
    // bright ones a third stronger in every component.
    static constexpr std::array<uint32_t, 16> kColours{0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                                       0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                                       0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
    return kColours;
}

void DrawTextPicture(const TextScreen& screen, std::span<uint32_t> out) {
    // A buffer too small for the whole picture is left untouched.
    if (out.size() < static_cast<std::size_t>(kTextPictureWidth) * kTextPictureHeight) return;
    const std::array<uint32_t, 16>& colours = TextColours();
    for (int row = 0; row < TextScreen::kRows; ++row)
        for (int column = 0; column < TextScreen::kColumns; ++column) {
            const TextCell& cell = screen.Cell(row, column);
            const Glyph& glyph = FontGlyph(cell.ch);
            const uint32_t fg = colours[cell.fg & 0x0F];
            const uint32_t bg = colours[cell.bg & 0x0F];
            for (int y = 0; y < kTextCellHeight; ++y) {
                const uint8_t bits = glyph[static_cast<std::size_t>(y / 2)];
                // The cell at row 1, column 2 starts at pixel 16 * 640 + 16 = 10256.
                uint32_t* line = out.data() + static_cast<std::size_t>(row * kTextCellHeight + y) * kTextPictureWidth +
                                 static_cast<std::size_t>(column * kTextCellWidth);
                // The top bit is the leftmost pixel: bits 0x81 set pixels 0 and 7 to the
                // foreground.
                for (int x = 0; x < kTextCellWidth; ++x) line[x] = (bits & (0x80 >> x)) ? fg : bg;
            }
        }
}

std::vector<uint32_t> TextPicture(const TextScreen& screen) {
    std::vector<uint32_t> out(static_cast<std::size_t>(kTextPictureWidth) * kTextPictureHeight);
    DrawTextPicture(screen, out);
    return out;
}

} // namespace kalo::platform
