// The texts of the art sources: each fits the sprite or picture it is drawn on, and the
// pictures keep their words clear of the screen's edges.
#include <map>

#include "data_set_fixture.h"

namespace kalo {
namespace {

std::string Describe(const TextPlacement& t) {
    std::string text; // the code page's signs by their numbers
    for (unsigned char c : t.text)
        text += c >= 32 && c < 127 ? std::string(1, static_cast<char>(c))
                                   : std::string("{").append(std::to_string(c)) + "}";
    return "\"" + text + "\" (" + t.source + ") on " + t.canvas + " covers " + Describe(Rect{t.x1, t.y1, t.x2, t.y2});
}

const std::vector<TextPlacement>& Texts() { return TheDataSet().artwork.texts; }

TEST(Texts, EveryTextFitsItsSpriteOrPicture) {
    ASSERT_FALSE(Texts().empty());
    for (const TextPlacement& t : Texts()) {
        if (t.text.empty()) continue;
        EXPECT_TRUE(t.x1 >= 0 && t.y1 >= 0 && t.x2 < t.canvasWidth && t.y2 < t.canvasHeight)
            << Describe(t) << ", cut by the edge of its " << t.canvasWidth << " x " << t.canvasHeight << " canvas";
    }
}

// A screen's edge may be hidden by a monitor's bezel, and letters that touch it read badly.
TEST(Texts, PicturesKeepTheirWordsAMarginFromTheScreensEdge) {
    constexpr int kMargin = 2;
    int pictures = 0;
    for (const TextPlacement& t : Texts()) {
        if (!t.picture || t.text.empty()) continue;
        ++pictures;
        EXPECT_TRUE(t.x1 >= kMargin && t.y1 >= kMargin && t.x2 <= 319 - kMargin && t.y2 <= 199 - kMargin)
            << Describe(t);
    }
    EXPECT_GT(pictures, 0);
}

// A player's tag shows under its head while the round waits for its start. Whatever it
// says about the way the snake starts must be true on every level.
TEST(Texts, PlayerTagsNeverPointTheWrongWay) {
    const std::map<unsigned char, int> direction{{24, 1}, {25, 2}, {17, 3}, {16, 4}};
    int tags = 0;
    for (const TextPlacement& t : Texts()) {
        const int player = t.canvas == "p2" ? 2 : t.canvas == "p1" || t.canvas == "p12" ? 1 : 0;
        if (player == 0) continue;
        ++tags;
        for (unsigned char c : t.text) {
            auto arrow = direction.find(c);
            if (arrow == direction.end()) continue;
            for (const LevelSource& level : TheDataSet().levels)
                EXPECT_EQ(level.players[player - 1].direction, arrow->second)
                    << Describe(t) << ": player " << player << " starts another way on level " << level.number;
        }
    }
    EXPECT_EQ(tags, 3);
}

} // namespace
} // namespace kalo
