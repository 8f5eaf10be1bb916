// Pictures of the data set for people: every bitmap, a sheet of the sprites, and mock-ups
// of the screens with their sprites drawn where the game draws them.
#include "programs/mkdata/preview.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "common/characters.h"
#include "common/image_write.h"
#include "controls/key_caps.h"
#include "gfx/help_demos.h"
#include "gfx/layout.h"
#include "platform/font8x8.h"
#include "programs/mkdata/catalogue.h"
#include "programs/mkdata/script.h"

namespace kalo {

// Decodes the sprites of a data set, composes screens from them and writes everything out as PNG
// files. WritePreview drives it: the bitmaps first, then the contact sheet, the character sheet
// and the mock screens. A MockScreen holds palette indices, not RGB, so that its and, or and
// exclusive-or drawing works on the same values as the sprite data; Rgb applies the palette at the
// end. The screen builders draw from back to front, because later calls overwrite or combine with
// what is already in the frame.
SpriteImage DecodeSpriteFile(const std::vector<uint8_t>& bytes) {
    // Two bytes, low byte first. at() throws on a short file, and since bytes 6 and 7 are read
    // before the pixels are copied, begin() + 8 below is never past the end.
    auto u16 = [&](std::size_t at) { return bytes.at(at) | (bytes.at(at + 1) << 8); };
    SpriteImage sprite;
    // The header counts bits and a pixel takes eight of them, so a stored 128 means 16 pixels.
    sprite.width = u16(4) / 8;
    sprite.height = u16(6);
    sprite.pixels.assign(bytes.begin() + 8, bytes.end());
    if (sprite.pixels.size() != static_cast<std::size_t>(sprite.width * sprite.height))
        throw std::runtime_error("sprite file of the wrong length");
    return sprite;
}

// The screen keeps a pointer to the set, so the set must outlive it. An empty bitmap name leaves
// the frame at colour 0; an unknown one throws from at(). The picture must hold at least 64000
// pixels, as the loop runs over the frame's size.
MockScreen::MockScreen(const DataSet& set, const std::string& bitmap) : set_(&set) {
    if (!bitmap.empty()) {
        const Canvas& picture = set.artwork.pictures.at(bitmap);
        for (std::size_t i = 0; i < frame_.size(); ++i) frame_[i] = static_cast<uint8_t>(picture.Pixels()[i]);
    }
}

// Decodes a sprite on first use and keeps it. A std::map does not move its elements when others
// are added, so the returned reference stays good while further sprites are loaded.
const SpriteImage& MockScreen::Sprite(const std::string& name) {
    auto it = cache_.find(name);
    if (it == cache_.end())
        it = cache_.emplace(name, DecodeSpriteFile(set_->files.at("sprites/" + name + ".awd"))).first;
    return it->second;
}

void MockScreen::Draw(const std::string& name, int x, int y, char mode) {
    const SpriteImage& s = Sprite(name);
    // Unlike Pixel, this does not clip. The whole sprite must fit, because the loops below index
    // the frame without another check.
    if (x < 0 || y < 0 || x + s.width > 320 || y + s.height > 200)
        throw std::runtime_error("sprite " + name + " off the screen at " + std::to_string(x) + "," +
                                 std::to_string(y));
    for (int r = 0; r < s.height; ++r)
        for (int c = 0; c < s.width; ++c) {
            uint8_t& p = frame_[static_cast<std::size_t>((y + r) * 320 + x + c)];
            uint8_t v = s.pixels[static_cast<std::size_t>(r * s.width + c)];
            switch (mode) {
            case '&': p &= v; break;
            case '|': p |= v; break;
            case '^': p ^= v; break;
            default: p = v; break;
            }
        }
}

// The order matters. The mask's 0 pixels first clear the background and its 255 pixels keep it;
// the sprite is then or-ed into the hole. Or-ing first would let the mask wipe the sprite out
// again. The sprite must be 0 wherever its mask is 255, or it would tint the background.
void MockScreen::Masked(const std::string& name, int x, int y) {
    Draw(name + "mask", x, y, '&');
    Draw(name, x, y, '|');
}

// Points off the screen are dropped without an error, which is what lets Box and Text run over the
// edges.
void MockScreen::Pixel(int x, int y, int colour) {
    if (x >= 0 && y >= 0 && x < 320 && y < 200)
        frame_[static_cast<std::size_t>(y * 320 + x)] = static_cast<uint8_t>(colour);
}

// Both corners are included, so a box is x2 - x1 + 1 pixels wide. If the corners are swapped
// nothing is drawn.
void MockScreen::Box(int x1, int y1, int x2, int y2, int colour, bool filled) {
    for (int y = y1; y <= y2; ++y)
        for (int x = x1; x <= x2; ++x)
            if (filled || x == x1 || x == x2 || y == y1 || y == y2) Pixel(x, y, colour);
}

// Each digit is a sprite of its own: "0" to "9" for large, "n0" to "n9" for small. The first cell
// starts one cell width after x. For 12 in three small places, n0, n1 and n2 go to x + 4, x + 8
// and x + 12. A value longer than places is drawn in full, not cut.
void MockScreen::Number(int x, int y, int value, int places, bool large) {
    std::string digits = std::to_string(value);
    if (places > 0) {
        char pad = large ? '#' : '0';
        while (static_cast<int>(digits.size()) < places) digits.insert(digits.begin(), pad);
    }
    for (std::size_t k = 0; k < digits.size(); ++k) {
        std::string name = large ? std::string(1, digits[k]) : std::string("n").append(1, digits[k]);
        Draw(name, x + (large ? 5 : 4) * static_cast<int>(k + 1), y, '=');
    }
}

void MockScreen::Text(int row, int column, int colour, const std::string& text) {
    // As the game prints: the adapter's 8 x 8 letters, each cell's paper colour 0.
    for (std::size_t k = 0; k < text.size(); ++k) {
        // Row and column count from 1: row 2, column 3 starts at pixel 16, 8.
        const int cx = (column - 1 + static_cast<int>(k)) * 8, cy = (row - 1) * 8;
        const platform::Glyph& glyph = platform::FontGlyph(static_cast<uint8_t>(text[k]));
        // Bit 7 of a glyph row is its leftmost pixel. Clear bits are painted too, so new text
        // fully replaces older text in the same cells.
        for (int gy = 0; gy < 8; ++gy)
            for (int gx = 0; gx < 8; ++gx)
                Pixel(cx + gx, cy + gy, ((glyph[static_cast<std::size_t>(gy)] >> (7 - gx)) & 1) != 0 ? colour : 0);
    }
}

std::vector<uint32_t> MockScreen::Rgb() const {
    std::vector<uint32_t> rgb(frame_.size());
    for (std::size_t i = 0; i < frame_.size(); ++i) rgb[i] = set_->palette.Rgb8(frame_[i]);
    return rgb;
}

namespace {

// Repeats each pixel in a square of by x by, using integer division: with by = 2, output columns 0
// and 1 both read source column 0.
std::vector<uint32_t> Magnify(const std::vector<uint32_t>& rgb, int width, int height, int by) {
    std::vector<uint32_t> out(static_cast<std::size_t>(width * by * height * by));
    for (int y = 0; y < height * by; ++y)
        for (int x = 0; x < width * by; ++x)
            out[static_cast<std::size_t>(y * width * by + x)] =
                rgb[static_cast<std::size_t>((y / by) * width + x / by)];
    return out;
}

void WritePng(const std::filesystem::path& path, int width, int height, const std::vector<uint32_t>& rgb) {
    if (!WriteFileBytes(path.string(), EncodePng(width, height, rgb)))
        throw SourceError("cannot write " + path.string());
}

void WriteScreen(const std::filesystem::path& folder, const std::string& name, const MockScreen& screen) {
    WritePng(folder / (name + ".png"), 640, 400, Magnify(screen.Rgb(), 320, 200, 2));
}

// The top strip's banner of a round: none, match point for a player, the final round or
// practice.
enum class Banner { None, MatchPoint1, MatchPoint2, Final, Practice };

// The round screen of a level, in the middle of a match.
MockScreen RoundScreen(const DataSet& set, const LevelSource& level, bool labels, Banner banner) {
    // The bitmap goes in first, and the panel, the clock and the players' starts are drawn over
    // it. The counts, wins and scores are fixed sample values.
    MockScreen s(set, level.bitmap);
    const int counts[2][4] = {{3, 12, 1, 0}, {0, 7, 2, 1}};
    // the round wins that go with the banner
    int wins[2] = {2, 1};
    if (banner == Banner::MatchPoint1) wins[0] = 5;
    if (banner == Banner::MatchPoint2) wins[1] = 5;
    if (banner == Banner::Final) wins[0] = wins[1] = 5;
    if (banner == Banner::Practice) wins[0] = wins[1] = 0;
    using namespace layout;
    for (int p = 0; p < 2; ++p)
        for (int k = 0; k < 4; ++k) s.Masked("pup" + std::to_string(k + 1), kPanelIconX, IconRow(p + 1, k + 1));
    for (int p = 0; p < 2; ++p)
        for (int k = 0; k < 4; ++k) s.Number(kPanelCounterX, CounterRow(p + 1, k + 1), counts[p][k], 3, false);
    // Gives one mark per win, up to five: 2 wins stop at 10 and place f = 1 and 7, while 5 wins
    // stop at 25 and place 1, 7, 13, 19 and 25.
    for (int p = 0; p < 2; ++p)
        for (int f = 1; f <= 5 * wins[p]; f += 6) s.Masked("v", kWinMarkX + f, WinMarkRow(p + 1));
    switch (banner) {
    case Banner::None: break;
    case Banner::MatchPoint1:
    case Banner::MatchPoint2:
        s.Masked("togo", kToGo.x, kToGo.y);
        s.Masked(banner == Banner::MatchPoint1 ? "pl1" : "pl2", kToGoPlayer.x, kToGoPlayer.y);
        break;
    case Banner::Final: s.Masked("fin", kBannerMiddle.x, kBannerMiddle.y); break;
    case Banner::Practice: s.Masked("prac", kBannerMiddle.x, kBannerMiddle.y); break;
    }
    s.Number(kPanelScoreX, ScoreRow(1), 61500, 8, true);
    s.Number(kPanelScoreX, ScoreRow(2), 38250, 8, true);
    s.Number(kBestScore.x, kBestScore.y, 84120, 8, true);
    s.Box(kClockFrame.left, kClockFrame.top, kClockFrame.right, kClockFrame.bottom, 3, false);
    s.Text(kClockText.row, kClockText.column, 255, " 99 ");
    for (int p = 0; p < 2; ++p) {
        const LevelStart& start = level.players[p];
        // Practice leaves out the second player's start and label, though the panel still shows
        // both halves.
        if (banner == Banner::Practice && p == 1) continue;
        s.Pixel(start.x, start.y, p + 1);
        if (!labels) continue;
        // Player 1's label normally begins 3 pixels left of the start. From x = 287 on, another
        // sprite is used, beginning 29 pixels to the left as player 2's does: a start at 286 puts
        // it at 283, one at 287 puts it at 258.
        if (p == 0)
            s.Masked(start.x < 287 ? "p1" : "p12", start.x < 287 ? start.x - 3 : start.x - 29, start.y + 2);
        else
            s.Masked("p2", start.x - 29, start.y + 2);
    }
    return s;
}

// The round clock at a given elapsed count, for a round without pickups: the wall's margin,
// the colour its band was painted in at the last close-in, and the clock's colour now.
struct ClockState {
    int margin = 0;
    int band = 255;
    int colour = 255;
};

// Gives a new colour only at the exact counts in the table and otherwise passes the old one
// through, so the caller must step through every count without skipping.
int ClockColourAfter(int elapsed, int colour) {
    const std::pair<int, int> changes[] = {{25, 254}, {40, 253}, {50, 252}, {60, 248}, {70, 244},
                                           {75, 240}, {80, 236}, {85, 232}, {90, 228}, {95, 224}};
    for (auto [at, c] : changes)
        if (elapsed == at) return c;
    return colour;
}

// Replays the round second by second, since each close-in depends on when the last one happened.
// For 60 shown, the wall closes at elapsed 10, 19, 27 and 34. The result is margin 4, band 254
// (the colour at 34) and clock colour 253.
ClockState ClockAt(int shownSeconds) {
    ClockState state;
    int sinceShrink = 0;
    for (int elapsed = 1; elapsed < 100 - shownSeconds; ++elapsed) {
        ++sinceShrink;
        // The wait between close-ins shrinks as time passes: 10 at elapsed 10, 9 at 19, 6 at 41.
        const int limit = (100 - elapsed) / 10 + 1;
        // The limit can drop in the same step in which the count rises. At elapsed 41 the count is
        // 7 and the limit 6; without the cap the equality test below would miss that close-in.
        sinceShrink = std::min(sinceShrink, limit);
        if (sinceShrink == limit) {
            // Taken before the colour is updated below, so the band keeps the colour the clock had
            // when the wall moved.
            state.band = state.colour;
            ++state.margin;
            sinceShrink = 0;
        }
        // Looks one count ahead, so when the loop ends the colour belongs to elapsed 100 -
        // shownSeconds, the moment on show.
        state.colour = ClockColourAfter(elapsed + 1, state.colour);
    }
    return state;
}

// A round late on, the wall closed in: the band in its colour, trails along the wall.
MockScreen ClosingWallScreen(const DataSet& set, const LevelSource& level, int shownSeconds) {
    // shownSeconds must be 89 or less. The first close-in comes at elapsed 10, and before it the
    // margin is 0, which would make the wall index below -1.
    MockScreen s = RoundScreen(set, level, false, Banner::None);
    const ClockState clock = ClockAt(shownSeconds);
    // Margin 4 paints bands 0 to 2 and leaves index 3 for the wall itself. All bands take the
    // colour of the last close-in.
    for (int i = 0; i + 1 < clock.margin; ++i) {
        const layout::Area band = layout::ArenaWall(i);
        s.Box(band.left, band.top, band.right, band.bottom, clock.band, false);
    }
    const int wall = clock.margin - 1;
    const layout::Area w = layout::ArenaWall(wall);
    s.Box(w.left, w.top, w.right, w.bottom, 3, false);
    // player 1 along the top of the wall, player 2 down its right-hand side, pickups by both
    const layout::Area inside = layout::ArenaWall(wall + 1);
    for (int x = 120; x <= 290 - (wall + 1); ++x) s.Pixel(x, inside.top + 1, 1);
    for (int y = 60; y <= 180 - (wall + 1); ++y) s.Pixel(inside.right - 1, y, 2);
    for (int k = 0; k < 4; ++k) {
        s.Pixel(150 + 12 * k, inside.top + 3, 4 + k);
        s.Pixel(inside.right - 3, 90 + 12 * k, 4 + k);
        if (wall > 2) s.Pixel(80 + 8 * k, layout::kArena.top + wall / 2, 4 + k); // pickups may land in the band too
    }
    char text[8];
    // Two digits with their blanks take four characters, the same cells as the " 99 " that
    // RoundScreen printed, so Text covers it completely.
    std::snprintf(text, sizeof text, " %2d ", shownSeconds);
    s.Text(layout::kClockText.row, layout::kClockText.column, clock.colour, text);
    return s;
}

// Every colour the clock shows, each as a piece of band with the wall, both players' trails
// and the four pickups beside it, and the clock's digits in it.
MockScreen ClockColoursScreen(const DataSet& set) {
    MockScreen s(set, "");
    const int shown[11] = {255, 254, 253, 252, 248, 244, 240, 236, 232, 228, 224};
    for (int k = 0; k < 11; ++k) {
        // Eleven pieces, each 27 pixels wide and 29 apart. The last runs from 294 to 320, and
        // Pixel drops column 320.
        const int x0 = 4 + 29 * k, c = shown[k];
        s.Box(x0, 20, x0 + 26, 40, c, true);
        s.Box(x0, 41, x0 + 26, 41, 3, true);
        for (int x = x0; x <= x0 + 26; ++x) {
            s.Pixel(x, 43, 1);
            s.Pixel(x, 46, 2);
        }
        for (int p = 0; p < 4; ++p) {
            s.Pixel(x0 + 4 + 6 * p, 30, 4 + p);
            s.Pixel(x0 + 4 + 6 * p, 50, 4 + p);
        }
        s.Text(8 + k % 2, 1 + (x0 + 1) / 8, c, std::to_string(c));
    }
    return s;
}

// Each picture starts from a fresh MockScreen, so nothing drawn for one shows up in the next. The
// set needs at least three levels, since indices 0 to 2 are used directly. A missing sprite or
// bitmap ends the run with an exception from at().
void WriteMockScreens(const DataSet& set, const std::filesystem::path& folder) {
    using namespace layout;
    std::filesystem::create_directories(folder);
    // The tracers' two colours round a track: 1 along the top and right, 2 the others.
    auto traced = [](MockScreen& s, const Area& t) {
        for (int x = t.left; x <= t.right; ++x) {
            s.Pixel(x, t.top, 1);
            s.Pixel(x, t.bottom, 2);
        }
        // The sides are drawn after the top and bottom and so own the corners: both right-hand
        // corners end up 1, both left-hand ones 2.
        for (int y = t.top; y <= t.bottom; ++y) {
            s.Pixel(t.right, y, 1);
            s.Pixel(t.left, y, 2);
        }
    };
    {
        MockScreen s(set, "title.bmp");
        traced(s, kIntroTrack);
        s.Masked("pak", kIntroPrompt.left, kIntroPrompt.top);
        WriteScreen(folder, "title-intro", s);
    }
    for (int m = 1; m <= 5; ++m) {
        MockScreen s(set, "title.bmp");
        s.Draw("menu" + std::to_string(m), kMenu.x, kMenu.y, '=');
        // The quit question is shown only over the fifth menu picture.
        if (m == 5) s.Masked("pqui", kQuitBox.left, kQuitBox.top);
        WriteScreen(folder, "title-menu" + std::to_string(m), s);
    }
    for (const LevelSource& level : set.levels) {
        MockScreen s(set, "levels.bmp");
        const int n = level.number;
        // Level 3 gives "03", and the loop below adds a letter for each quarter: "03a" to "03d".
        const std::string p = std::string("0").append(std::to_string(n));
        for (std::size_t q = 0; q < kPreviewQuarters.size(); ++q)
            s.Draw(p + "abcd"[q], kPreviewQuarters[q].x, kPreviewQuarters[q].y, '=');
        const int x1 = SlotLeft(n);
        s.Box(x1, kSlotTop, x1 + kSlotWidth - 1, kSlotBottom, 3, false);
        // Exclusive-or mixes the markers with whatever the bitmap and the slot's frame have there,
        // so they must come after both.
        s.Draw("sla", x1 + kMarkerAOffset, kMarkerY, '^');
        s.Draw("slb", x1 + kMarkerBOffset, kMarkerY, '^');
        if (n % 2 == 0) s.Masked("prac", kPracticeSign.x, kPracticeSign.y);
        WriteScreen(folder, "levels-" + std::to_string(n), s);
    }
    for (const LevelSource& level : set.levels) {
        const Banner banner = level.number % 2 == 1 ? Banner::MatchPoint1 : Banner::MatchPoint2;
        MockScreen s = RoundScreen(set, level, true, banner);
        s.Draw("pup2nfo", kPanelMessageX, MessageRow(1), '=');
        s.Draw("ouchnfo", kPanelMessageX, MessageRow(2), '=');
        WriteScreen(folder, "round-" + std::to_string(level.number) + "-start", s);
        // Assigning a new round screen discards the two messages and the labels of the start
        // picture.
        s = RoundScreen(set, level, false, banner);
        // Picks two different pickups for each level: level 3 shows pup4nfo for player 1 and
        // pup1nfo for player 2.
        s.Draw("pup" + std::to_string(level.number % 4 + 1) + "nfo", kPanelMessageX, MessageRow(1), '=');
        s.Draw("pup" + std::to_string((level.number + 1) % 4 + 1) + "nfo", kPanelMessageX, MessageRow(2), '=');
        s.Masked("go", kGoSign.left, kGoSign.top);
        // A fixed scatter of 40 pickups, the same on every run. Multiplying by 37 and wrapping at
        // 130 spreads the rows over 40 to 169, and the colours cycle through 4 to 7.
        for (int k = 0; k < 40; ++k) s.Pixel(110 + 4 * k, 40 + (k * 37) % 130, 4 + k % 4);
        WriteScreen(folder, "round-" + std::to_string(level.number) + "-go", s);
    }
    {
        MockScreen s = RoundScreen(set, set.levels[0], true, Banner::Final);
        s.Masked("pau", kPauseSign.left, kPauseSign.top);
        s.Masked("pres", kPauseBox.left, kPauseBox.top);
        WriteScreen(folder, "round-pause", s);
        s = RoundScreen(set, set.levels[1], false, Banner::Practice);
        s.Masked("pqui", kPauseBox.left, kPauseBox.top);
        WriteScreen(folder, "round-practice-leave", s);
    }
    {
        MockScreen s = RoundScreen(set, set.levels[2], false, Banner::None);
        int colour = 1;
        for (int y = kArena.top; y <= kArena.bottom; ++y)
            for (int x = kArena.left; x <= kArena.right; ++x) {
                s.Pixel(x, y, colour);
                // Switches between 1 and 2, carrying on across row ends. An arena of odd width
                // therefore becomes a checkerboard, one of even width vertical stripes.
                colour = 3 - colour;
            }
        s.Masked("draw", kDrawSign.x, kDrawSign.y);
        WriteScreen(folder, "round-draw", s);
        for (int shown : {60, 30, 10, 2}) {
            // 60, 30 and 10 all give index 0, and 2 gives index 2.
            const LevelSource& level = set.levels[static_cast<std::size_t>(shown % 5)];
            WriteScreen(folder, "round-closing-wall-" + std::to_string(shown), ClosingWallScreen(set, level, shown));
        }
        WriteScreen(folder, "round-clock-colours", ClockColoursScreen(set));
    }
    for (int p = 1; p <= 2; ++p) {
        MockScreen s(set, p == 1 ? "p1win.bmp" : "p2win.bmp");
        // The result positions are indexed by player number, 1 or 2, not from 0.
        s.Number(kResultCountX[1], kResultPickupsY, p == 1 ? 37 : 12, 3, false);
        s.Number(kResultCountX[2], kResultPickupsY, p == 1 ? 12 : 41, 3, false);
        // Zero places means no padding, so the wins are shown as a bare digit, while the pickups
        // above are filled up to three.
        s.Number(kResultCountX[1], kResultWinsY, p == 1 ? 6 : 2, 0, false);
        s.Number(kResultCountX[2], kResultWinsY, p == 1 ? 4 : 6, 0, false);
        s.Number(kResultScoreX[1], kResultScoreY, p == 1 ? 87650 : 23400, 8, true);
        s.Number(kResultScoreX[2], kResultScoreY, p == 1 ? 50210 : 99100, 8, true);
        s.Masked("nhs", kResultBadgeX[static_cast<std::size_t>(p)], kResultBadgeY);
        s.Masked("pak2", kResultPrompt.left, kResultPrompt.top);
        traced(s, kResultTrack);
        WriteScreen(folder, "results-p" + std::to_string(p), s);
    }
    {
        MockScreen s(set, "help.bmp");
        // All demos are played onto the same screen. Where they touch the same pixel, the later
        // one shows.
        for (int n = 0; n < kHelpDemos; ++n)
            for (const DemoPixel& d : PlayHelpDemo(n)) s.Pixel(d.x, d.y, d.colour);
        WriteScreen(folder, "help-demos", s);
    }
    {
        // The slots' cells, then the shipped keys with player 1's up being asked for, and a
        // refused set of odd keys (Enter, Tab, Backspace, Ctrl+A, letters of the code page,
        // F1) with player 2's down being asked for again.
        // A third set shows the names of the keys of the cursor block, F12 and the space bar.
        const std::string shipped[8] = {"\x18", "\x19", "\x11", "\x10", "W", "S", "A", "D"};
        // A key is stored as one character, or as a zero byte followed by a second byte. Those
        // need the explicit length 2, because a plain literal would end at the zero and give an
        // empty string.
        const std::string odd[8] = {"\r", "\t", "\b", "\x01", "\x82", "\x9C", "\x81", std::string("\0;", 2)};
        const std::string named[8] = {
            std::string("\0R", 2), std::string("\0Q", 2), std::string("\0\x86", 2), " ",
            std::string("\0G", 2), std::string("\0O", 2), std::string("\0I", 2),    std::string("\0S", 2)};
        auto asking = [&](const std::string(&keys)[8], int lit, bool refused, const std::string& name) {
            MockScreen s(set, "controls.bmp");
            if (refused) s.Masked("inv", kControlsWarning.left, kControlsWarning.top);
            for (std::size_t k = 0; k < kControlSlots.size(); ++k) {
                // As the game shows a slot: the cap cleared, then the key or its name.
                const Cell cell = kControlSlots[k];
                // Slots 0 to 3 belong to player 1 and 4 to 7 to player 2. The slot being asked for
                // takes its player's colour, the others 3: lit = 5 is drawn in 2.
                const int colour = static_cast<int>(k) == lit ? (k < 4 ? 1 : 2) : 3;
                const Area inside = KeyCapInside(cell);
                s.Box(inside.left, inside.top, inside.right, inside.bottom, 0, true);
                const std::string cap = KeyCapName(keys[k]);
                // No cap name means the key is shown as its own character in the 8 x 8 font;
                // otherwise its name is drawn in small letters.
                if (cap.empty()) {
                    s.Text(cell.row, cell.column, colour, keys[k]);
                    continue;
                }
                const Point at = KeyCapNameAt(cell, cap);
                ForEachSmallTextPixel(cap, at.x, at.y, [&](int x, int y) { s.Pixel(x, y, colour); });
            }
            WriteScreen(folder, name, s);
        };
        asking(shipped, 0, false, "controls-asking");
        asking(odd, 5, true, "controls-refused");
        asking(named, 2, false, "controls-names");
    }
}

// The adapter's 256 characters in a 16 x 16 grid, code 0 at the top left, 16 a row.
void WriteCharacterSheet(const std::filesystem::path& path) {
    // A cell is an 8-pixel glyph plus a gap of 2, and the extra 2 closes the border on the far
    // side: 162 pixels, or 486 after magnifying. Code 65 sits in column 1, row 4, so its glyph
    // starts at 12, 42.
    constexpr int kCell = 10, kBy = 3, kSide = 16 * kCell + 2;
    std::vector<uint32_t> rgb(static_cast<std::size_t>(kSide * kSide), 0x303840);
    for (int code = 0; code < 256; ++code) {
        const platform::Glyph& glyph = platform::FontGlyph(static_cast<uint8_t>(code));
        const int x0 = 2 + (code % 16) * kCell, y0 = 2 + (code / 16) * kCell;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                const bool ink = ((glyph[static_cast<std::size_t>(y)] >> (7 - x)) & 1) != 0;
                rgb[static_cast<std::size_t>((y0 + y) * kSide + x0 + x)] = ink ? 0xF0F0E0 : 0x000000;
            }
    }
    WritePng(path, kSide * kBy, kSide * kBy, Magnify(rgb, kSide, kSide, kBy));
}

// Works in two passes. The first places every sprite, which settles the height of the sheet; only
// then can the pixel buffer be allocated and drawn. The set must have a font called "small" for
// the labels.
void WriteContactSheet(const DataSet& set, const std::filesystem::path& path) {
    constexpr int kSheetWidth = 1000, kScale = 2, kGap = 10;
    const Font& font = set.fonts.at("small");
    // The font methods take a source position. No source is being read here, so one is made up
    // with "preview" as its file.
    ScriptLine where;
    where.file = "preview";
    struct Item {
        std::string name;
        SpriteImage image;
        SpriteImage mask;
        bool masked;
    };
    std::vector<Item> items;
    for (const std::string& name : SpriteLoadOrder()) {
        // Masks get no entry of their own; they are found again below through the sprite they
        // belong to. The size test comes first so that the subtraction cannot wrap round.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, "mask") == 0) continue;
        Item item{name, DecodeSpriteFile(set.files.at("sprites/" + name + ".awd")), {}, false};
        auto mask = set.files.find("sprites/" + name + "mask.awd");
        if (mask != set.files.end()) {
            item.mask = DecodeSpriteFile(mask->second);
            item.masked = true;
        }
        items.push_back(item);
    }
    // Flow the sprites into rows, each with its name underneath.
    struct Placed {
        // Points into items, which must not grow or be reordered once placing has begun.
        const Item* item;
        int x, y;
    };
    std::vector<Placed> placed;
    int x = kGap, y = kGap, rowHeight = 0;
    for (const Item& item : items) {
        const std::string label = ToCapitals(item.name);
        int w = std::max(item.image.width * kScale, font.Measure(where, label) * kScale);
        // The label starts 3 pixels below the picture, and the fourth leaves one free row under
        // it.
        int h = item.image.height * kScale + font.height * kScale + 4;
        // Starts a new row, as far down as the tallest item of the old one. An item wider than the
        // sheet still gets a place, and put cuts off what sticks out.
        if (x + w > kSheetWidth - kGap) {
            x = kGap;
            y += rowHeight + kGap;
            rowHeight = 0;
        }
        placed.push_back({&item, x, y});
        x += w + kGap;
        rowHeight = std::max(rowHeight, h);
    }
    const int height = y + rowHeight + kGap;
    std::vector<uint32_t> rgb(static_cast<std::size_t>(kSheetWidth * height), 0x202428);
    auto put = [&](int px, int py, uint32_t c) {
        if (px >= 0 && py >= 0 && px < kSheetWidth && py < height)
            rgb[static_cast<std::size_t>(py * kSheetWidth + px)] = c;
    };
    for (const Placed& p : placed) {
        const Item& item = *p.item;
        for (int r = 0; r < item.image.height * kScale; ++r)
            for (int c = 0; c < item.image.width * kScale; ++c) {
                std::size_t i = static_cast<std::size_t>((r / kScale) * item.image.width + c / kScale);
                uint32_t colour = set.palette.Rgb8(item.image.pixels[i]);
                // Mask value 255 marks where the background shows through, drawn here as a grey
                // checkerboard of 4-pixel squares. The same index serves both images, so a mask
                // must have its sprite's dimensions.
                if (item.masked && item.mask.pixels[i] == 255) colour = ((r / 4 + c / 4) % 2) ? 0x606060 : 0x808080;
                put(p.x + c, p.y + r, colour);
            }
        int ty = p.y + item.image.height * kScale + 3;
        int tx = p.x;
        const std::string label = ToCapitals(item.name);
        for (unsigned char ch : label) {
            const FontGlyph& g = font.Glyph(where, ch);
            for (int gy = 0; gy < font.height; ++gy)
                for (int gx = 0; gx < g.width; ++gx)
                    if (g.rows[static_cast<std::size_t>(gy)][static_cast<std::size_t>(gx)] == '#')
                        for (int k = 0; k < kScale * kScale; ++k)
                            put(tx + gx * kScale + k % kScale, ty + gy * kScale + k / kScale, 0xE0E0E0);
            tx += (g.width + font.spacing) * kScale;
        }
    }
    WritePng(path, kSheetWidth, height, rgb);
}

} // namespace

// Creates the folder, with any missing parents, before the first picture is written. The first
// write that fails throws and leaves the earlier pictures in place.
void WritePreview(const DataSet& set, const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    for (const std::string& name : set.artwork.pictureNames) {
        const Canvas& picture = set.artwork.pictures.at(name);
        std::vector<uint32_t> rgb;
        // The pixels are 16-bit but must lie within 0-255, because Rgb8 indexes the palette
        // without a check.
        for (int16_t p : picture.Pixels()) rgb.push_back(set.palette.Rgb8(p));
        // A name without a dot is kept whole, since rfind then returns npos.
        std::string stem = name.substr(0, name.rfind('.'));
        WritePng(folder / (stem + ".png"), 640, 400, Magnify(rgb, 320, 200, 2));
    }
    WriteContactSheet(set, folder / "sprites.png");
    WriteCharacterSheet(folder / "characters.png");
    WriteMockScreens(set, folder / "screens");
}

} // namespace kalo
