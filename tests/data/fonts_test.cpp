// The lettering's shapes, by their pixels.
#include <array>
#include <string>
#include <vector>

#include "controls/key_caps.h"
#include "data_set_fixture.h"

namespace kalo {
namespace {

using Rows = std::vector<std::string>;

const Rows& GlyphRows(const std::string& font, unsigned char code) {
    ScriptLine where;
    where.file = "test";
    return TheDataSet().fonts.at(font).Glyph(where, code).rows;
}

// The glyph turned so that it points up: down flips it, left and right turn it on its side.
Rows PointingUp(const Rows& rows, unsigned char code) {
    const int h = static_cast<int>(rows.size()), w = static_cast<int>(rows.at(0).size());
    Rows up;
    auto ink = [&](int x, int y) { return rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)]; };
    if (code == 24) return rows;
    if (code == 25) return Rows(rows.rbegin(), rows.rend());
    // Left (17): its tip is at column 0, which becomes the top row; right (16) the same
    // from its last column.
    for (int c = 0; c < w; ++c) {
        std::string line;
        const int x = code == 17 ? c : w - 1 - c;
        for (int y = 0; y < h; ++y) line += ink(x, y);
        up.push_back(line);
    }
    return up;
}

// An arrow reads as one when it has a head: a tip of one pixel, the head spreading by a
// pixel on each side in each of the two rows below it, and then only the shaft, down to the
// far end. A stem with a crossbar (a dagger) or a cross has no tip above its widest row.
TEST(Fonts, ArrowsHaveHeads) {
    for (const char* font : {"small", "normal"})
        for (const unsigned char code : std::array<unsigned char, 4>{24, 25, 17, 16}) {
            const Rows up = PointingUp(GlyphRows(font, code), code);
            const std::string name = std::string(font) + " arrow " + std::to_string(code);
            std::size_t tip = 0;
            while (tip < up.size() && up[tip].find('#') == std::string::npos) ++tip;
            ASSERT_LT(tip + 3, up.size()) << name << " is too short for a head and a shaft";
            const std::size_t c = up[tip].find('#');
            ASSERT_EQ(up[tip].rfind('#'), c) << name << ": the tip is one pixel";
            ASSERT_GE(c, 2u) << name;
            ASSERT_LT(c + 2, up[tip].size()) << name;
            for (std::size_t spread : {1u, 2u}) {
                const std::string& row = up[tip + spread];
                EXPECT_EQ(row[c - spread], '#') << name << " row " << tip + spread;
                EXPECT_EQ(row[c + spread], '#') << name << " row " << tip + spread;
            }
            std::size_t end = up.size();
            while (end > 0 && up[end - 1].find('#') == std::string::npos) --end;
            for (std::size_t y = tip; y < end; ++y) EXPECT_EQ(up[y][c], '#') << name << ": the shaft breaks at " << y;
            for (std::size_t y = tip + 3; y < end; ++y)
                EXPECT_EQ(up[y].find('#'), up[y].rfind('#')) << name << ": a crossbar at row " << y;
        }
}

// The controls screen writes key names in the game's own copy of the small letters: each is
// the letter the data set's lettering draws, so the caps read like every caption.
TEST(Fonts, TheKeyCapsLettersAreTheSmallLettering) {
    int letters = 0;
    for (char c : std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789#^")) {
        const auto game = SmallLetter(c);
        ASSERT_FALSE(game[0].empty()) << c;
        const Rows& data = GlyphRows("small", static_cast<unsigned char>(c));
        ASSERT_EQ(data.size(), game.size()) << c;
        for (std::size_t y = 0; y < data.size(); ++y) EXPECT_EQ(data[y], game[y]) << "letter " << c << " row " << y;
        ++letters;
    }
    EXPECT_EQ(letters, 38);
}

} // namespace
} // namespace kalo
