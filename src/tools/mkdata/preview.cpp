// Pictures of the data set for people: every bitmap, a sheet of the sprites, and mock-ups
// of the screens with their sprites drawn where the game draws them.
#include "tools/mkdata/preview.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "common/image_write.h"
#include "tools/mkdata/catalogue.h"
#include "tools/mkdata/help_demos.h"
#include "tools/mkdata/script.h"

namespace kalo {

// Turns a built data set into PNG files a person can look at: the bitmaps, a labelled sheet of
// sprites and made-up moments of the game's screens. Sprites are decoded from the set's own file
// bytes, so the pictures show what was really built. A mock-up starts from a bitmap, gathers
// sprites, boxes and text as palette indexes in one 320 x 200 frame, and is turned into colours
// only when it is written, at twice its size. Later drawing covers or combines with earlier
// drawing, so the order of the calls decides what is seen.
SpriteImage DecodeSpriteFile(const std::vector<uint8_t>& bytes) {
    auto u16 = [&](std::size_t at) { return bytes.at(at) | (bytes.at(at + 1) << 8); };
    SpriteImage sprite;
    // The header holds the width times eight: a stored 80 means 10 pixels.
    sprite.width = u16(4) / 8;
    sprite.height = u16(6);
    // Reading the height has already touched bytes 6 and 7 with at(), so a file shorter than the
    // 8-byte header has thrown before this line.
    sprite.pixels.assign(bytes.begin() + 8, bytes.end());
    if (sprite.pixels.size() != static_cast<std::size_t>(sprite.width * sprite.height))
        throw std::runtime_error("sprite file of the wrong length");
    return sprite;
}

// Keeps a pointer to the set, which must outlive the screen. The bitmap must have at least as many
// pixels as the frame; an unknown name throws.
MockScreen::MockScreen(const DataSet& set, const std::string& bitmap) : set_(&set) {
    if (!bitmap.empty()) {
        const Canvas& picture = set.artwork.pictures.at(bitmap);
        for (std::size_t i = 0; i < frame_.size(); ++i) frame_[i] = static_cast<uint8_t>(picture.Pixels()[i]);
    }
}

// Each sprite is decoded on first use and then served from the cache; a name with no file in the
// set throws.
const SpriteImage& MockScreen::Sprite(const std::string& name) {
    auto it = cache_.find(name);
    if (it == cache_.end())
        it = cache_.emplace(name, DecodeSpriteFile(set_->files.at("sprites/" + name + ".awd"))).first;
    return it->second;
}

// Refuses a sprite that does not fit wholly on the screen, before any pixel changes, so a wrong
// position stops the run. A sprite 10 wide may stand at x 310 but not at 311.
void MockScreen::Draw(const std::string& name, int x, int y, char mode) {
    const SpriteImage& s = Sprite(name);
    if (x < 0 || y < 0 || x + s.width > 320 || y + s.height > 200)
        throw std::runtime_error("sprite " + name + " off the screen at " + std::to_string(x) + "," +
                                 std::to_string(y));
    for (int r = 0; r < s.height; ++r)
        for (int c = 0; c < s.width; ++c) {
            uint8_t& p = frame_[static_cast<std::size_t>((y + r) * 320 + x + c)];
            uint8_t v = s.pixels[static_cast<std::size_t>(r * s.width + c)];
            // The operators work on palette indexes, not on colours. Any mode other than the three
            // named, such as '=', overwrites, zeros included.
            switch (mode) {
            case '&': p &= v; break;
            case '|': p |= v; break;
            case '^': p ^= v; break;
            default: p = v; break;
            }
        }
}

// The mask is 255 where the background stays and 0 where the figure goes, so the AND cuts a black
// hole and the OR fills it. The other way round, the mask would wipe out the figure just drawn.
void MockScreen::Masked(const std::string& name, int x, int y) {
    Draw(name + "mask", x, y, '&');
    Draw(name, x, y, '|');
}

// Unlike Draw, this silently drops what lies off the screen; Box and Text rely on that.
void MockScreen::Pixel(int x, int y, int colour) {
    if (x >= 0 && y >= 0 && x < 320 && y < 200) frame_[static_cast<std::size_t>(y * 320 + x)] = static_cast<uint8_t>(colour);
}

// Both corners are part of the box. With x1 > x2 or y1 > y2 nothing is drawn.
void MockScreen::Box(int x1, int y1, int x2, int y2, int colour, bool filled) {
    for (int y = y1; y <= y2; ++y)
        for (int x = x1; x <= x2; ++x)
            if (filled || x == x1 || x == x2 || y == y1 || y == y2) Pixel(x, y, colour);
}

// Pads on the left up to the given places; 0 places means no padding, and a longer number is not
// cut. 61500 in 8 large places becomes "###61500", where '#' is itself the name of a sprite.
void MockScreen::Number(int x, int y, int value, int places, bool large) {
    std::string digits = std::to_string(value);
    if (places > 0) {
        char pad = large ? '#' : '0';
        while (static_cast<int>(digits.size()) < places) digits.insert(digits.begin(), pad);
    }
    for (std::size_t k = 0; k < digits.size(); ++k) {
        std::string name = large ? std::string(1, digits[k]) : std::string("n").append(1, digits[k]);
        // The first digit stands one cell to the right of x: large digits from x 22 begin at 27,
        // and the eighth is at 62.
        Draw(name, x + (large ? 5 : 4) * static_cast<int>(k + 1), y, '=');
    }
}

// Rows and columns count from 1 in cells of 8 x 8 pixels, so row 1, column 35 begins at x 272, y
// 0.
void MockScreen::Text(int row, int column, int colour, const std::string& text) {
    // The game prints with the adapter's own letters; our 5 x 7 letters stand in for them.
    const Font& font = set_->fonts.at("normal");
    ScriptLine where;
    where.file = "preview";
    for (std::size_t k = 0; k < text.size(); ++k) {
        int cx = (column - 1 + static_cast<int>(k)) * 8, cy = (row - 1) * 8;
        // The whole cell is blackened first, so a space or a letter the font lacks still wipes
        // what was there.
        Box(cx, cy, cx + 7, cy + 7, 0, true);
        unsigned char c = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(text[k])));
        if (c == ' ' || font.glyphs.count(c) == 0) continue;
        // Narrow letters are centred in five columns after one empty column: a glyph 3 wide starts
        // 2 pixels into its cell.
        const FontGlyph& g = font.glyphs.at(c);
        for (int gy = 0; gy < font.height; ++gy)
            for (int gx = 0; gx < g.width; ++gx)
                if (g.rows[static_cast<std::size_t>(gy)][static_cast<std::size_t>(gx)] == '#')
                    Pixel(cx + 1 + gx + (5 - g.width) / 2, cy + gy, colour);
    }
}

std::vector<uint32_t> MockScreen::Rgb() const {
    std::vector<uint32_t> rgb(frame_.size());
    for (std::size_t i = 0; i < frame_.size(); ++i) rgb[i] = set_->palette.Rgb8(frame_[i]);
    return rgb;
}

namespace {

// Repeats each pixel as a square of by x by, without blending: at 2, output pixel (5, 3) comes
// from (2, 1).
std::vector<uint32_t> Magnify(const std::vector<uint32_t>& rgb, int width, int height, int by) {
    std::vector<uint32_t> out(static_cast<std::size_t>(width * by * height * by));
    for (int y = 0; y < height * by; ++y)
        for (int x = 0; x < width * by; ++x)
            out[static_cast<std::size_t>(y * width * by + x)] = rgb[static_cast<std::size_t>((y / by) * width + x / by)];
    return out;
}

void WritePng(const std::filesystem::path& path, int width, int height, const std::vector<uint32_t>& rgb) {
    if (!WriteFileBytes(path.string(), EncodePng(width, height, rgb)))
        throw SourceError("cannot write " + path.string());
}

void WriteScreen(const std::filesystem::path& folder, const std::string& name, const MockScreen& screen) {
    WritePng(folder / (name + ".png"), 640, 400, Magnify(screen.Rgb(), 320, 200, 2));
}

// The round screen of a level, in the middle of a match.
MockScreen RoundScreen(const DataSet& set, const LevelSource& level, bool labels) {
    MockScreen s(set, level.bitmap);
    // One row for each player and one figure for each pickup: counts[1][2] is printed at y 29 + 64
    // + 14 = 107.
    const int counts[2][4] = {{3, 12, 1, 0}, {0, 7, 2, 1}};
    const int wins[2] = {5, 3};
    for (int p = 0; p < 2; ++p)
        for (int k = 0; k < 4; ++k) s.Masked("pup" + std::to_string(k + 1), 16, 30 + 64 * p + 7 * k);
    for (int p = 0; p < 2; ++p)
        for (int k = 0; k < 4; ++k) s.Number(21, 29 + 64 * p + 7 * k, counts[p][k], 3, false);
    // Marks are 6 pixels apart: 5 wins give f = 1, 7, 13, 19 and 25, and 3 wins stop after 13.
    for (int p = 0; p < 2; ++p)
        for (int f = 1; f <= 5 * wins[p]; f += 6) s.Masked("v", 30 + f, 9 + 64 * p);
    s.Masked("togo", 145, 1);
    s.Masked("pl1", 196, 1);
    s.Number(22, 16, 61500, 8, true);
    s.Number(22, 80, 38250, 8, true);
    s.Number(22, 182, 84120, 8, true);
    // The frame leaves room for exactly four character cells, x 272 to 303, which the clock's text
    // then fills.
    s.Box(271, 0, 304, 8, 3, false);
    s.Text(1, 35, 255, " 99 ");
    for (int p = 0; p < 2; ++p) {
        const LevelStart& start = level.players[p];
        s.Pixel(start.x, start.y, p + 1);
        if (!labels) continue;
        // A label normally begins 3 pixels left of the start and runs to the right. From x 287 on,
        // player 1 gets another sprite set 29 pixels to the left, since Draw throws if a label
        // crosses the screen's edge.
        if (p == 0) s.Masked(start.x < 287 ? "p1" : "p12", start.x < 287 ? start.x - 3 : start.x - 29, start.y + 2);
        else s.Masked("p2", start.x - 29, start.y + 2);
    }
    return s;
}

void WriteMockScreens(const DataSet& set, const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    {
        MockScreen s(set, "title.bmp");
        for (int x = 132; x <= 180; ++x) { s.Pixel(x, 77, 1); s.Pixel(x, 87, 2); }
        // Drawn second, the sides win two corners: (132, 77) turns from 1 to 2 and (180, 87) from
        // 2 to 1.
        for (int y = 77; y <= 87; ++y) { s.Pixel(180, y, 1); s.Pixel(132, y, 2); }
        s.Masked("pak", 134, 79);
        WriteScreen(folder, "title-intro", s);
    }
    for (int m = 1; m <= 5; ++m) {
        MockScreen s(set, "title.bmp");
        s.Draw("menu" + std::to_string(m), 134, 79, '=');
        if (m == 5) s.Masked("pqui", 134, 120);
        WriteScreen(folder, "title-menu" + std::to_string(m), s);
    }
    for (const LevelSource& level : set.levels) {
        MockScreen s(set, "levels.bmp");
        const int n = level.number;
        const std::string p = std::string("0").append(std::to_string(n));
        // Four quarters, 50 pixels apart, make up one preview of the arena.
        s.Draw(p + "a", 15, 15, '=');
        s.Draw(p + "b", 65, 15, '=');
        s.Draw(p + "c", 15, 65, '=');
        s.Draw(p + "d", 65, 65, '=');
        // Slots are 63 pixels apart: level 1 begins at x 3, level 5 at 255.
        int x1 = 3 + 63 * (n - 1);
        s.Box(x1, 108, x1 + 61, 155, 3, false);
        // Exclusive or changes the slot's colours but keeps its picture visible; the two halves
        // meet at x1 + 31.
        s.Draw("sla", x1 + 1, 109, '^');
        s.Draw("slb", x1 + 31, 109, '^');
        if (n % 2 == 0) s.Masked("prac", 260, 190);
        WriteScreen(folder, "levels-" + std::to_string(n), s);
    }
    for (const LevelSource& level : set.levels) {
        MockScreen s = RoundScreen(set, level, true);
        s.Draw("pup2nfo", 21, 60, '=');
        s.Draw("ouchnfo", 21, 124, '=');
        WriteScreen(folder, "round-" + std::to_string(level.number) + "-start", s);
        s = RoundScreen(set, level, false);
        // The two panels show neighbouring kinds in a ring of four, so they always differ: level 3
        // gives pup4nfo and pup1nfo.
        s.Draw("pup" + std::to_string(level.number % 4 + 1) + "nfo", 21, 60, '=');
        s.Draw("pup" + std::to_string((level.number + 1) % 4 + 1) + "nfo", 21, 124, '=');
        s.Masked("go", 160, 89);
        // Scatters pixels by arithmetic rather than chance, so every run gives the same picture: k
        // = 1 lands at (114, 77) in colour 5.
        for (int k = 0; k < 40; ++k) s.Pixel(110 + 4 * k, 40 + (k * 37) % 130, 4 + k % 4);
        WriteScreen(folder, "round-" + std::to_string(level.number) + "-go", s);
    }
    {
        // From here on levels are picked by fixed index, up to 3, so the set must hold at least
        // four.
        MockScreen s = RoundScreen(set, set.levels[0], true);
        s.Masked("pau", 167, 95);
        s.Masked("pres", 11, 142);
        s.Masked("fin", 165, 1);
        WriteScreen(folder, "round-pause", s);
        s = RoundScreen(set, set.levels[1], false);
        s.Masked("prac", 165, 1);
        s.Masked("pqui", 11, 142);
        WriteScreen(folder, "round-practice-leave", s);
    }
    {
        MockScreen s = RoundScreen(set, set.levels[2], false);
        int colour = 1;
        // A row has 240 pixels, an even number, so each row starts with colour 1 again and the
        // result is upright stripes, not a chequerboard.
        for (int y = 9; y <= 190; ++y)
            for (int x = 69; x <= 308; ++x) { s.Pixel(x, y, colour); colour = 3 - colour; }
        s.Masked("draw", 160, 75);
        WriteScreen(folder, "round-draw", s);
        s = RoundScreen(set, set.levels[3], false);
        for (int i = 0; i <= 6; ++i) s.Box(69 + i, 9 + i, 308 - i, 190 - i, i < 3 ? 252 : 236, false);
        // Lies exactly on the innermost of the seven rings (i = 6) and replaces its colour, so it
        // has to come after the loop.
        s.Box(75, 15, 302, 184, 3, false);
        s.Text(1, 35, 236, " 19 ");
        WriteScreen(folder, "round-closing-wall", s);
    }
    for (int p = 1; p <= 2; ++p) {
        MockScreen s(set, p == 1 ? "p1win.bmp" : "p2win.bmp");
        s.Number(53, 154, p == 1 ? 37 : 12, 3, false);
        s.Number(245, 154, p == 1 ? 12 : 41, 3, false);
        s.Number(53, 161, p == 1 ? 6 : 2, 0, false);
        s.Number(245, 161, p == 1 ? 4 : 6, 0, false);
        s.Number(75, 146, p == 1 ? 87650 : 23400, 8, true);
        s.Number(267, 146, p == 1 ? 50210 : 99100, 8, true);
        // Goes to the side with the higher score in these figures.
        s.Masked("nhs", p == 1 ? 78 : 270, 149);
        s.Masked("pak2", 134, 179);
        for (int x = 132; x <= 180; ++x) { s.Pixel(x, 177, 1); s.Pixel(x, 187, 2); }
        for (int y = 177; y <= 187; ++y) { s.Pixel(180, y, 1); s.Pixel(132, y, 2); }
        WriteScreen(folder, "results-p" + std::to_string(p), s);
    }
    {
        MockScreen s(set, "help.bmp");
        // The demonstrations are played to their end into one picture; where a pixel is drawn
        // twice, the later colour stays.
        for (int n = 0; n < 4; ++n)
            for (const DemoPixel& d : PlayHelpDemo(n)) s.Pixel(d.x, d.y, d.colour);
        WriteScreen(folder, "help-demos", s);
    }
    {
        MockScreen s(set, "controls.bmp");
        struct Slot { int row, column; const char* text; };
        const Slot slots[8] = {{7, 10, "\x18"}, {12, 10, "\x19"}, {12, 5, "\x11"}, {12, 15, "\x10"},
                               {7, 30, "W"},    {12, 30, "S"},    {12, 25, "A"},    {12, 35, "D"}};
        // Index 5 is the "S" slot, shown in colour 2, so the order of the table matters.
        for (int k = 0; k < 8; ++k) s.Text(slots[k].row, slots[k].column, k == 5 ? 2 : 3, slots[k].text);
        s.Masked("inv", 135, 60);
        WriteScreen(folder, "controls-asking", s);
    }
}

void WriteContactSheet(const DataSet& set, const std::filesystem::path& path) {
    constexpr int kSheetWidth = 1000, kScale = 2, kGap = 10;
    const Font& font = set.fonts.at("small");
    ScriptLine where;
    where.file = "preview";
    struct Item { std::string name; SpriteImage image; SpriteImage mask; bool masked; };
    std::vector<Item> items;
    for (const std::string& name : SpriteLoadOrder()) {
        // Masks are shown through their sprites, not by themselves. The length test keeps size() -
        // 4 from wrapping round and lets a sprite called just "mask" through.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, "mask") == 0) continue;
        Item item{name, DecodeSpriteFile(set.files.at("sprites/" + name + ".awd")), {}, false};
        auto mask = set.files.find("sprites/" + name + "mask.awd");
        if (mask != set.files.end()) { item.mask = DecodeSpriteFile(mask->second); item.masked = true; }
        items.push_back(item);
    }
    // Flow the sprites into rows, each with its name underneath.
    struct Placed { const Item* item; int x, y; };
    std::vector<Placed> placed;
    int x = kGap, y = kGap, rowHeight = 0;
    for (const Item& item : items) {
        std::string label = item.name;
        // Capitals are made before measuring because the label is drawn in capitals; both must
        // give the same width.
        for (char& ch : label) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        int w = std::max(item.image.width * kScale, font.Measure(where, label) * kScale);
        int h = item.image.height * kScale + font.height * kScale + 4;
        // Starts a new row when the item would pass x 990: one 60 wide at x 940 moves to x 10,
        // below the tallest item of the row.
        if (x + w > kSheetWidth - kGap) { x = kGap; y += rowHeight + kGap; rowHeight = 0; }
        // Points into items, which must not grow or move from here until the sheet is drawn.
        placed.push_back({&item, x, y});
        x += w + kGap;
        rowHeight = std::max(rowHeight, h);
    }
    // The loop adds a row's height only when the next row begins, so the last one is added here.
    const int height = y + rowHeight + kGap;
    std::vector<uint32_t> rgb(static_cast<std::size_t>(kSheetWidth * height), 0x202428);
    auto put = [&](int px, int py, uint32_t c) {
        if (px >= 0 && py >= 0 && px < kSheetWidth && py < height) rgb[static_cast<std::size_t>(py * kSheetWidth + px)] = c;
    };
    for (const Placed& p : placed) {
        const Item& item = *p.item;
        for (int r = 0; r < item.image.height * kScale; ++r)
            for (int c = 0; c < item.image.width * kScale; ++c) {
                std::size_t i = static_cast<std::size_t>((r / kScale) * item.image.width + c / kScale);
                uint32_t colour = set.palette.Rgb8(item.image.pixels[i]);
                // See-through pixels become a grey chequerboard of 4-pixel squares. The index is
                // the image's, so a mask must have its sprite's size.
                if (item.masked && item.mask.pixels[i] == 255) colour = ((r / 4 + c / 4) % 2) ? 0x606060 : 0x808080;
                put(p.x + c, p.y + r, colour);
            }
        int ty = p.y + item.image.height * kScale + 3;
        int tx = p.x;
        std::string label = item.name;
        for (char& ch : label) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        for (unsigned char ch : label) {
            const FontGlyph& g = font.Glyph(where, ch);
            // Each glyph dot becomes a 2 x 2 block: k = 0 to 3 gives the offsets (0,0), (1,0),
            // (0,1) and (1,1).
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

void WritePreview(const DataSet& set, const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    for (const std::string& name : set.artwork.pictureNames) {
        const Canvas& picture = set.artwork.pictures.at(name);
        std::vector<uint32_t> rgb;
        for (int16_t p : picture.Pixels()) rgb.push_back(set.palette.Rgb8(p));
        // Cuts at the last dot: title.bmp becomes title.png. A name without a dot is kept whole.
        std::string stem = name.substr(0, name.rfind('.'));
        WritePng(folder / (stem + ".png"), 640, 400, Magnify(rgb, 320, 200, 2));
    }
    WriteContactSheet(set, folder / "sprites.png");
    WriteMockScreens(set, folder / "screens");
}

} // namespace kalo
