// The art script interpreter: pixel art with legends, macros, and the drawing commands
// that pictures and sprites are made of.
#include "programs/mkdata/artwork.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <set>

#include "programs/mkdata/script.h"

namespace kalo {

namespace {

// A block of pixel art with its colours already looked up.
struct PixelArt {
    int width = 0;
    int height = 0;
    // Row by row: pixel (x, y) is at y * width + x. kClear marks a pixel that Place leaves out.
    std::vector<int16_t> pixels;
};

using Legend = std::map<char, int16_t>;

// A block kept as script lines and not yet run: the header gives the name and options, the body is
// run when drawing. So a picture may use a macro that is defined further down.
struct Definition {
    ScriptLine header;
    std::vector<ScriptLine> body;
};

// A small generator with a fixed sequence, so that scattered decoration comes out the same
// on every run and every compiler.
class Scatter {
public:
    // The shifts in Next turn 0 into 0 for ever, so a zero state is replaced by 1. The
    // multiplication drives neighbouring seeds far apart.
    explicit Scatter(uint32_t seed) : state_(seed * 2654435761u + 0x9E3779B9u) {
        if (state_ == 0) state_ = 1;
    }
    // An xorshift step on unsigned 32-bit numbers, which wrap the same way everywhere. Changing a
    // shift or the seeding moves all the scattered decoration.
    uint32_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    // Gives 0 to n - 1. n must be at least 1, since it is the divisor.
    int Below(int n) { return static_cast<int>(Next() % static_cast<uint32_t>(n)); }

private:
    uint32_t state_;
};

// 4 x 4 ordered dither thresholds, for smooth gradients over a run of palette entries.
constexpr std::array<std::array<int, 4>, 4> kBayer{{{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}}};

// Picks the entry below or above value by the pixel's place in a 4 x 4 pattern. For 5.25 the
// fraction beats the thresholds of cells 0 to 3 (the last is 3.5 / 16 = 0.219), so 4 pixels of 16
// get entry 6 and 12 get 5. The added 0.5 keeps the lowest threshold above zero, so a whole value
// gives one flat colour.
int16_t Dithered(double value, int x, int y) {
    double base = std::floor(value);
    double fraction = value - base;
    double threshold = (kBayer[static_cast<std::size_t>(y & 3)][static_cast<std::size_t>(x & 3)] + 0.5) / 16.0;
    return static_cast<int16_t>(base + (fraction > threshold ? 1 : 0));
}

// Works in two phases. Parse is called once for each source and gathers arts, macros, pictures and
// sprites; Draw then runs the bodies line by line through RunLine onto canvases. Arts are turned
// into pixels while parsing, the other blocks wait as script lines, so names are looked up when
// all sources are in. Errors go through ScriptLine::Fail, which code here relies on not to return.
class ArtworkBuilder {
public:
    ArtworkBuilder(const PaletteSource& palette, const std::map<std::string, Font>& fonts)
        : palette_(palette), fonts_(fonts) {}

    void Parse(const std::string& file, const std::string& text);
    Artwork Draw();

private:
    // "clear" is a word of the art script and not a palette entry, so it is caught before the
    // palette is asked.
    int16_t Colour(const ScriptLine& line, const std::string& word) const {
        if (word == "clear") return kClear;
        return static_cast<int16_t>(palette_.Resolve(line, word));
    }
    int16_t ColourAt(const ScriptLine& line, std::size_t i) const { return Colour(line, line.Word(i)); }
    const Font& FontNamed(const ScriptLine& line, const std::string& name) const {
        auto it = fonts_.find(name);
        if (it == fonts_.end()) line.Fail("unknown font '" + name + "'");
        return it->second;
    }

    void ParseArt(ScriptReader& reader, const ScriptLine& header, const Legend& fileLegend);
    std::vector<ScriptLine> ParseBody(ScriptReader& reader, const ScriptLine& header);
    void Run(Canvas& canvas, const std::vector<ScriptLine>& body, int depth);
    void RunLine(Canvas& canvas, const ScriptLine& line, int depth);
    void Fill(Canvas& canvas, const ScriptLine& line, int depth);
    void RectOrFrame(Canvas& canvas, const ScriptLine& line, int depth);
    void Bevel(Canvas& canvas, const ScriptLine& line, int depth);
    void DrawLine(Canvas& canvas, const ScriptLine& line, int depth);
    void DrawPixel(Canvas& canvas, const ScriptLine& line, int depth);
    void Gradient(Canvas& canvas, const ScriptLine& line, int depth);
    void DiscOrRing(Canvas& canvas, const ScriptLine& line, int depth);
    void Place(Canvas& canvas, const ScriptLine& line, int depth);
    void Stars(Canvas& canvas, const ScriptLine& line, int depth);
    void Dots(Canvas& canvas, const ScriptLine& line, int depth);
    void Trail(Canvas& canvas, const ScriptLine& line, int depth);
    void Recolour(Canvas& canvas, const ScriptLine& line, int depth);
    void Origin(Canvas& canvas, const ScriptLine& line, int depth);
    void Miniature(Canvas& canvas, const ScriptLine& line, int depth);
    void Use(Canvas& canvas, const ScriptLine& line, int depth);
    void DrawText(Canvas& canvas, const ScriptLine& line, int depth);

    // References, so the palette and the fonts must outlive the builder.
    const PaletteSource& palette_;
    const std::map<std::string, Font>& fonts_;
    std::map<std::string, PixelArt> arts_;
    std::map<std::string, Definition> macros_;
    const Canvas& Picture(const ScriptLine& where, const std::string& name);

    // Kept in script order and not by name, so pictures and sprites are drawn in that order. A
    // name used twice is found when drawing, not when parsing.
    std::vector<Definition> pictures_;
    std::vector<Definition> sprites_;
    std::map<std::string, Canvas> drawnPictures_;
    // The pictures begun but not finished. Meeting one of them again means that a picture shows
    // itself, directly or through another.
    std::set<std::string> drawing_;
    // The order in which pictures were finished: one that another shows stands before it, even if
    // it is defined later.
    std::vector<std::string> pictureOrder_;
    // The canvas being drawn, for the record of its texts.
    struct Owner {
        std::string name;
        bool picture = false;
        // A sprite that is one piece of a bigger figure: the figure's size and where the
        // piece lies in it, so that a text may run across the cut.
        int wholeWidth = 0, wholeHeight = 0, atX = 0, atY = 0;
    };
    // Set before a body is run and read by DrawText. A wholeWidth of 0 means that the canvas is a
    // whole figure by itself.
    Owner owner_;
    std::vector<TextPlacement> texts_;
};

// May be called for several sources, one after another. The file legend is a local and ends with
// its source, while arts, macros, pictures and sprites add up over all of them.
void ArtworkBuilder::Parse(const std::string& file, const std::string& text) {
    ScriptReader reader(file, text);
    Legend fileLegend;
    ScriptLine line;
    while (reader.Next(line)) {
        const std::string& what = line.Word(0);
        if (what == "legend") {
            if (line.Count() != 3 || line.Word(1).size() != 1) line.Fail("legend CHAR COLOUR");
            // A later line for the same character replaces the colour, but only for arts that
            // follow: those already read have their colours looked up.
            fileLegend[line.Word(1)[0]] = ColourAt(line, 2);
        } else if (what == "art") {
            ParseArt(reader, line, fileLegend);
        } else if (what == "macro") {
            if (macros_.count(line.Word(1)) != 0) line.Fail("macro defined twice");
            macros_[line.Word(1)] = {line, ParseBody(reader, line)};
        } else if (what == "picture") {
            pictures_.push_back({line, ParseBody(reader, line)});
        } else if (what == "sprite") {
            sprites_.push_back({line, ParseBody(reader, line)});
        } else {
            line.Fail("expected legend, art, macro, picture or sprite");
        }
    }
}

void ArtworkBuilder::ParseArt(ScriptReader& reader, const ScriptLine& header, const Legend& fileLegend) {
    // A copy, so the art's own legend lines add to or override the file's for this art alone.
    Legend legend = fileLegend;
    const std::string& name = header.Word(1);
    if (arts_.count(name) != 0) header.Fail("art defined twice");
    ScriptLine line;
    for (;;) {
        if (!reader.Next(line)) header.Fail("art without rows");
        if (line.Word(0) == "rows") break;
        if (line.Word(0) != "legend" || line.Count() != 3 || line.Word(1).size() != 1)
            line.Fail("legend CHAR COLOUR, or rows");
        legend[line.Word(1)[0]] = ColourAt(line, 2);
    }
    std::vector<std::string> rows;
    std::string raw;
    int number = 0;
    for (;;) {
        if (!reader.NextRaw(raw, number)) header.Fail("art rows without end");
        // Blanks at the end of a row are cut so that they do not widen the art. Those at its start
        // stay, and count as columns.
        std::string trimmed = raw;
        while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t')) trimmed.pop_back();
        std::size_t first = trimmed.find_first_not_of(" \t");
        // A row with nothing but "end" closes the art, indented or not, so those three letters
        // cannot be a row of pixels by themselves.
        if (first != std::string::npos && trimmed.substr(first) == "end") break;
        rows.push_back(trimmed);
    }
    PixelArt art;
    art.height = static_cast<int>(rows.size());
    // The longest row sets the width. The rest of a shorter row stays clear from the assign below:
    // rows "ab" and "abcd" make an art 4 wide whose first row ends in two clear pixels.
    for (const auto& row : rows) art.width = std::max(art.width, static_cast<int>(row.size()));
    if (art.width == 0) header.Fail("empty art");
    art.pixels.assign(static_cast<std::size_t>(art.width * art.height), kClear);
    for (int y = 0; y < art.height; ++y) {
        const std::string& row = rows[static_cast<std::size_t>(y)];
        for (int x = 0; x < static_cast<int>(row.size()); ++x) {
            char c = row[static_cast<std::size_t>(x)];
            int16_t colour = kClear;
            // The legend is asked first, so "." can be given a colour; it means clear only while
            // it has none. Any other character without a legend line stops the build, which
            // catches a slip in the drawing.
            auto it = legend.find(c);
            if (it != legend.end())
                colour = it->second;
            else if (c != '.' && c != ' ')
                header.Fail(std::string("art uses '") + c + "' without a legend");
            art.pixels[static_cast<std::size_t>(y * art.width + x)] = colour;
        }
    }
    arts_[name] = art;
}

// Reads up to the first line that begins with "end", which is not kept. Bodies do not nest. The
// commands are not checked here but when they are run.
std::vector<ScriptLine> ArtworkBuilder::ParseBody(ScriptReader& reader, const ScriptLine& header) {
    std::vector<ScriptLine> body;
    ScriptLine line;
    while (reader.Next(line)) {
        if (line.Word(0) == "end") return body;
        body.push_back(line);
    }
    // Blames the block's first line, since the source has run out and there is no better line to
    // name.
    header.Fail("no 'end'");
}

// Passes depth on unchanged; it is Use that raises it.
void ArtworkBuilder::Run(Canvas& canvas, const std::vector<ScriptLine>& body, int depth) {
    for (const ScriptLine& line : body) RunLine(canvas, line, depth);
}

// Replaces $1 ... $9 by the arguments; an argument with blanks goes in quoted.
std::string Substitute(const std::string& text, const std::vector<std::string>& args) {
    // One pass over the text: what an argument brings in is not searched for $ again. A number
    // without an argument becomes nothing, and $10 is $1 followed by a 0.
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '$' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
            std::size_t k = static_cast<std::size_t>(text[i + 1] - '1');
            out += k < args.size() ? args[k] : std::string();
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

void Ordered(int& a, int& b) {
    if (a > b) std::swap(a, b);
}

// Bresenham's line, both ends included. err weighs the steps still owed across and down (dy is
// negative), and both tests may pass in one turn for a diagonal step. From (0,0) to (3,1): dx 3,
// dy -1, err 2 gives (0,0), (1,0), (2,1), (3,1).
void Line(Canvas& canvas, int x1, int y1, int x2, int y2, int16_t colour) {
    int dx = std::abs(x2 - x1), sx = x1 < x2 ? 1 : -1;
    int dy = -std::abs(y2 - y1), sy = y1 < y2 ? 1 : -1;
    int err = dx + dy;
    for (;;) {
        canvas.Set(x1, y1, colour);
        if (x1 == x2 && y1 == y2) return;
        int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x1 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y1 += sy;
        }
    }
}

// The drawing commands of a body, by their first word.
void ArtworkBuilder::RunLine(Canvas& canvas, const ScriptLine& line, int depth) {
    using Command = void (ArtworkBuilder::*)(Canvas&, const ScriptLine&, int);
    // Built once, on the first call. Where two words share a method, such as rect and frame, the
    // method looks at the line's first word again to tell them apart.
    static const std::map<std::string_view, Command> kCommands{
        {"fill", &ArtworkBuilder::Fill},         {"rect", &ArtworkBuilder::RectOrFrame},
        {"frame", &ArtworkBuilder::RectOrFrame}, {"bevel", &ArtworkBuilder::Bevel},
        {"line", &ArtworkBuilder::DrawLine},     {"pixel", &ArtworkBuilder::DrawPixel},
        {"vgrad", &ArtworkBuilder::Gradient},    {"hgrad", &ArtworkBuilder::Gradient},
        {"disc", &ArtworkBuilder::DiscOrRing},   {"ring", &ArtworkBuilder::DiscOrRing},
        {"text", &ArtworkBuilder::DrawText},     {"place", &ArtworkBuilder::Place},
        {"stars", &ArtworkBuilder::Stars},       {"dots", &ArtworkBuilder::Dots},
        {"trail", &ArtworkBuilder::Trail},       {"recolour", &ArtworkBuilder::Recolour},
        {"origin", &ArtworkBuilder::Origin},     {"miniature", &ArtworkBuilder::Miniature},
        {"use", &ArtworkBuilder::Use},
    };
    const std::string& what = line.Word(0);
    const auto command = kCommands.find(what);
    // Checked when the line is run, so a wrong command in a macro that nothing uses is not
    // noticed.
    if (command == kCommands.end()) line.Fail("unknown command '" + what + "'");
    (this->*command->second)(canvas, line, depth);
}

void ArtworkBuilder::Fill(Canvas& canvas, const ScriptLine& line, int /*depth*/) {
    int16_t c = ColourAt(line, 1);
    // Takes no corners: it covers the canvas's full width and height with Put, where the shapes
    // draw with Set at the script's coordinates.
    for (int y = 0; y < canvas.Height(); ++y)
        for (int x = 0; x < canvas.Width(); ++x) canvas.Put(x, y, c);
}

void ArtworkBuilder::RectOrFrame(Canvas& canvas, const ScriptLine& line, int /*depth*/) {
    const std::string& what = line.Word(0);
    int x1 = line.Int(1), y1 = line.Int(2), x2 = line.Int(3), y2 = line.Int(4);
    Ordered(x1, x2);
    Ordered(y1, y2);
    int16_t c = ColourAt(line, 5);
    // Both corners belong to the shape, so 10 10 12 12 covers three by three pixels. A frame keeps
    // those in its first or last row or column.
    for (int y = y1; y <= y2; ++y)
        for (int x = x1; x <= x2; ++x)
            if (what == "rect" || x == x1 || x == x2 || y == y1 || y == y2) canvas.Set(x, y, c);
}

void ArtworkBuilder::Bevel(Canvas& canvas, const ScriptLine& line, int /*depth*/) {
    // A raised edge: light along the top and left, dark along the bottom and right.
    int x1 = line.Int(1), y1 = line.Int(2), x2 = line.Int(3), y2 = line.Int(4);
    int16_t light = ColourAt(line, 5), dark = ColourAt(line, 6);
    // The corners are not sorted here as they are for rect: the top left one has to come first.
    for (int x = x1; x <= x2; ++x) {
        canvas.Set(x, y1, light);
        canvas.Set(x, y2, dark);
    }
    for (int y = y1; y <= y2; ++y) {
        canvas.Set(x1, y, light);
        canvas.Set(x2, y, dark);
    }
    // The two corners where light and dark meet. The loops leave the bottom left one light, as the
    // columns are drawn after the rows; both are made dark here.
    canvas.Set(x2, y1, dark);
    canvas.Set(x1, y2, dark);
}

void ArtworkBuilder::DrawLine(Canvas& canvas, const ScriptLine& line, int /*depth*/) {
    Line(canvas, line.Int(1), line.Int(2), line.Int(3), line.Int(4), ColourAt(line, 5));
}

void ArtworkBuilder::DrawPixel(Canvas& canvas, const ScriptLine& line, int /*depth*/) {
    canvas.Set(line.Int(1), line.Int(2), ColourAt(line, 3));
}

void ArtworkBuilder::Gradient(Canvas& canvas, const ScriptLine& line, int /*depth*/) {
    const std::string& what = line.Word(0);
    int x1 = line.Int(1), y1 = line.Int(2), x2 = line.Int(3), y2 = line.Int(4);
    Ordered(x1, x2);
    Ordered(y1, y2);
    // The numbers of the palette entries are blended, not their colours, so the entries between
    // the two must form a ramp.
    double from = ColourAt(line, 5), to = ColourAt(line, 6);
    bool vertical = what == "vgrad";
    int span = vertical ? y2 - y1 : x2 - x1;
    for (int y = y1; y <= y2; ++y)
        for (int x = x1; x <= x2; ++x) {
            // How far along the ramp the pixel lies, 0 at the first row or column and 1 at the
            // last. From entry 16 to 20 over nine rows, the second has t = 0.125 and value 16.5,
            // so half its pixels become 17. A gradient one row high has span 0 and takes the first
            // colour instead of dividing by zero.
            double t = span == 0 ? 0.0 : static_cast<double>(vertical ? y - y1 : x - x1) / span;
            double value = from + (to - from) * t;
            // Within the ramp: never dither past its last entry.
            value = std::clamp(value, std::min(from, to), std::max(from, to));
            // The origin is added so that the dither pattern is tied to the canvas: gradients
            // drawn side by side under different origins join without a seam.
            int16_t c = Dithered(value, x + canvas.OriginX(), y + canvas.OriginY());
            c = static_cast<int16_t>(
                std::clamp<int>(c, static_cast<int>(std::min(from, to)), static_cast<int>(std::max(from, to))));
            canvas.Set(x, y, c);
        }
}

void ArtworkBuilder::DiscOrRing(Canvas& canvas, const ScriptLine& line, int /*depth*/) {
    const std::string& what = line.Word(0);
    int cx = line.Int(1), cy = line.Int(2), r = line.Int(3);
    int16_t c = ColourAt(line, 4);
    for (int y = -r; y <= r; ++y)
        for (int x = -r; x <= r; ++x) {
            int d = x * x + y * y;
            // The limit is r * r + r because (r + 1/2) squared is r * r + r + 1/4: the edge runs
            // half a pixel outside r, which makes small discs rounder. With r = 2 the limit is 6,
            // so (2,1) at 5 is inside and (2,2) at 8 is not.
            bool inDisc = d <= r * r + r;
            // The same test for r - 1. A ring is the disc without the next smaller disc, so rings
            // of neighbouring radii meet with no gap. With r = 0 a disc is one pixel and a ring is
            // nothing.
            bool inInner = d <= (r - 1) * (r - 1) + (r - 1);
            if (inDisc && (what == "disc" || !inInner)) canvas.Set(cx + x, cy + y, c);
        }
}

void ArtworkBuilder::Place(Canvas& canvas, const ScriptLine& line, int /*depth*/) {
    // ART X Y [flip=h|v|hv] [scale=N]
    line.AllowOptions({"flip", "scale"});
    auto it = arts_.find(line.Word(1));
    if (it == arts_.end()) line.Fail("unknown art '" + line.Word(1) + "'");
    const PixelArt& art = it->second;
    int px = line.Int(2), py = line.Int(3);
    std::string flip = line.Option("flip", "");
    int scale = line.IntOption("scale", 1);
    if (scale < 1) line.Fail("scale must be 1 or more");
    for (int y = 0; y < art.height * scale; ++y)
        for (int x = 0; x < art.width * scale; ++x) {
            // Divided by the scale first and mirrored afterwards, so X and Y stay the top left
            // corner however the art is flipped. For an art 8 wide at scale 2, x = 5 reads column
            // 2, or column 5 with flip=h.
            int sx = x / scale, sy = y / scale;
            if (flip.find('h') != std::string::npos) sx = art.width - 1 - sx;
            if (flip.find('v') != std::string::npos) sy = art.height - 1 - sy;
            int16_t c = art.pixels[static_cast<std::size_t>(sy * art.width + sx)];
            // Clear pixels are left out, so what was drawn before shows through.
            if (c != kClear) canvas.Set(px + x, py + y, c);
        }
}

void ArtworkBuilder::Stars(Canvas& canvas, const ScriptLine& line, int /*depth*/) {
    // SEED COUNT X1 Y1 X2 Y2 C1 C2: scattered single pixels in colours C1..C2, only on
    // pixels of colour on= (default: anything).
    line.AllowOptions({"on"});
    Scatter scatter(static_cast<uint32_t>(line.Int(1)));
    int count = line.Int(2);
    int x1 = line.Int(3), y1 = line.Int(4), x2 = line.Int(5), y2 = line.Int(6);
    int c1 = ColourAt(line, 7), c2 = ColourAt(line, 8);
    bool onlyOn = line.Has("on");
    int16_t on = onlyOn ? Colour(line, line.Option("on", "")) : 0;
    // COUNT is the number of tries: two may hit the same pixel, and on= may refuse some. Three
    // numbers are drawn for each try even when it is refused, so the places do not depend on what
    // lies beneath, and raising COUNT leaves the earlier tries where they were.
    for (int i = 0; i < count; ++i) {
        // The + 1 takes in both ends: 10 to 12 asks for Below(3) and gives 10, 11 or 12. The ends
        // must come in order, or Below would get a number under 1; the same holds for the two
        // colours.
        int x = x1 + scatter.Below(x2 - x1 + 1);
        int y = y1 + scatter.Below(y2 - y1 + 1);
        int16_t c = static_cast<int16_t>(c1 + scatter.Below(c2 - c1 + 1));
        if (!onlyOn || canvas.At(x, y) == on) canvas.Set(x, y, c);
    }
}

void ArtworkBuilder::Dots(Canvas& canvas, const ScriptLine& line, int /*depth*/) {
    // X1 Y1 X2 Y2 STEPX STEPY C: a grid of single pixels; shift= moves every other row.
    line.AllowOptions({"shift", "on"});
    int x1 = line.Int(1), y1 = line.Int(2), x2 = line.Int(3), y2 = line.Int(4);
    int sx = line.Int(5), sy = line.Int(6);
    int16_t c = ColourAt(line, 7);
    int shift = line.IntOption("shift", 0);
    bool onlyOn = line.Has("on");
    int16_t on = onlyOn ? Colour(line, line.Option("on", "")) : 0;
    // A step of 0 would keep the loops below from reaching their end.
    if (sx <= 0 || sy <= 0) line.Fail("steps must be positive");
    // row counts the rows drawn, not the pixels: with X1 0, STEPX 4 and shift 2 the rows start by
    // turns with 0, 4, 8 and 2, 6, 10.
    for (int y = y1, row = 0; y <= y2; y += sy, ++row)
        for (int x = x1 + (row % 2) * shift; x <= x2; x += sx)
            if (!onlyOn || canvas.At(x, y) == on) canvas.Set(x, y, c);
}

void ArtworkBuilder::Trail(Canvas& canvas, const ScriptLine& line, int /*depth*/) {
    // X Y C "R10 D4 L2 U7": a one-pixel path, like a snake's.
    int x = line.Int(1), y = line.Int(2);
    int16_t c = ColourAt(line, 3);
    // The start is a pixel of its own, so R10 after it makes eleven in all. Each move goes on from
    // where the last one ended.
    canvas.Set(x, y, c);
    // The path is one quoted word, split again as if it were a line; the file and number go along
    // so that an error names the right place.
    ScriptLine moves = SplitLine(line.file, line.number, line.Word(4));
    for (const std::string& move : moves.words) {
        if (move.size() < 2) line.Fail("a move is a letter and a length");
        int n = ParseInt(line, move.substr(1));
        int dx = 0, dy = 0;
        switch (move[0]) {
        case 'R': dx = 1; break;
        case 'L': dx = -1; break;
        case 'U': dy = -1; break;
        case 'D': dy = 1; break;
        default: line.Fail("moves are R, L, U or D");
        }
        for (int k = 0; k < n; ++k) canvas.Set(x += dx, y += dy, c);
    }
}

void ArtworkBuilder::Recolour(Canvas& canvas, const ScriptLine& line, int /*depth*/) {
    int x1 = line.Int(1), y1 = line.Int(2), x2 = line.Int(3), y2 = line.Int(4);
    int16_t from = ColourAt(line, 5), to = ColourAt(line, 6);
    // Changes what has been drawn so far, so its place in the body matters. The corners are not
    // sorted: the top left one must come first.
    for (int y = y1; y <= y2; ++y)
        for (int x = x1; x <= x2; ++x)
            if (canvas.At(x, y) == from) canvas.Set(x, y, to);
}

void ArtworkBuilder::Origin(Canvas& canvas, const ScriptLine& line, int /*depth*/) {
    // Holds for the lines that follow, even after the macro that set it is done: nothing puts it
    // back until the whole body has been run.
    canvas.SetOrigin(line.Int(1), line.Int(2));
}

void ArtworkBuilder::Miniature(Canvas& canvas, const ScriptLine& line, int /*depth*/) {
    // PICTURE X Y [width= height=] [walls=C floor=C]: the arena in small; with walls=
    // only the walls show, in that colour, on floor= (or what was there).
    line.AllowOptions({"width", "height", "walls", "floor"});
    // Picture draws the named picture now if it is not there yet. A sprite finds it ready, since
    // Draw does the pictures first.
    Canvas mini = ArenaMiniature(Picture(line, line.Word(1)), line.IntOption("width", kMiniatureWidth),
                                 line.IntOption("height", kMiniatureHeight));
    bool wallsOnly = line.Has("walls");
    int16_t walls = wallsOnly ? Colour(line, line.Option("walls", "")) : 0;
    bool floor = line.Has("floor");
    int16_t paper = floor ? Colour(line, line.Option("floor", "")) : 0;
    int px = line.Int(2), py = line.Int(3);
    for (int y = 0; y < mini.Height(); ++y)
        for (int x = 0; x < mini.Width(); ++x) {
            int16_t c = mini.Get(x, y);
            // Without walls= the miniature is copied whole, its black too. Otherwise colour 3,
            // which ArenaMiniature gives to a cell with a wall in it, is told from all the rest.
            if (!wallsOnly)
                canvas.Set(px + x, py + y, c);
            else if (c == 3)
                canvas.Set(px + x, py + y, walls);
            else if (floor)
                canvas.Set(px + x, py + y, paper);
        }
}

void ArtworkBuilder::Use(Canvas& canvas, const ScriptLine& line, int depth) {
    auto it = macros_.find(line.Word(1));
    if (it == macros_.end()) line.Fail("unknown macro '" + line.Word(1) + "'");
    // Stops a macro that uses itself. A body starts at depth 0, so seventeen uses inside one
    // another still pass and the eighteenth fails.
    if (depth > 16) line.Fail("macros nested too deep");
    std::vector<std::string> args;
    for (std::size_t i = 2; i < line.Count(); ++i) {
        const std::string& a = line.words[i];
        // The line is split into words again after the arguments are put in. Without the quotes an
        // empty argument would vanish and every word after it would move up one place.
        args.push_back(a.find(' ') != std::string::npos || a.empty() ? "\"" + a + "\"" : a);
    }
    for (const ScriptLine& inner : it->second.body) {
        // Works on the raw line and not on its words, so $1 may be part of a longer word or of a
        // quoted text. An error names the line in the macro, not the one that uses it.
        ScriptLine expanded = SplitLine(inner.file, inner.number, Substitute(inner.raw, args));
        // A line made of nothing but arguments that were not given comes out empty, and is
        // skipped.
        if (expanded.words.empty()) continue;
        RunLine(canvas, expanded, depth + 1);
    }
}

// TEXT FONT X Y COLOUR "TEXT", with align= left|centre|right (X is then the left edge, the
// middle or the right edge), to= a second colour for a top-to-bottom ramp, outline= a rim
// all round, shadow= a shadow one pixel down and right, and scale= whole-pixel enlargement.
void ArtworkBuilder::DrawText(Canvas& canvas, const ScriptLine& line, int /*depth*/) {
    line.AllowOptions({"align", "to", "outline", "shadow", "scale"});
    const Font& font = FontNamed(line, line.Word(1));
    int x = line.Int(2), y = line.Int(3);
    int16_t colour = ColourAt(line, 4);
    std::string text = DecodeText(line, line.Word(5));
    int scale = line.IntOption("scale", 1);
    if (scale < 1) line.Fail("scale must be 1 or more");

    // Lay the letters out as ink on a grid first, then paint shadow, outline and ink.
    int inkWidth = font.Measure(line, text) * scale;
    int inkHeight = font.height * scale;
    std::vector<uint8_t> ink(static_cast<std::size_t>(inkWidth * inkHeight), 0);
    int pen = 0;
    for (unsigned char c : text) {
        if (c == ' ') {
            // A space is not looked up as a glyph; it only moves the pen.
            pen += (font.spaceWidth + font.spacing) * scale;
            continue;
        }
        const FontGlyph& glyph = font.Glyph(line, c);
        for (int gy = 0; gy < font.height; ++gy)
            for (int gx = 0; gx < glyph.width; ++gx) {
                if (glyph.rows[static_cast<std::size_t>(gy)][static_cast<std::size_t>(gx)] != '#') continue;
                // Each "#" becomes a block of scale by scale: with pen 10 and scale 2, column 3 of
                // a letter fills grid columns 16 and 17.
                for (int sy = 0; sy < scale; ++sy)
                    for (int sx = 0; sx < scale; ++sx) {
                        int ix = pen + gx * scale + sx;
                        int iy = gy * scale + sy;
                        ink[static_cast<std::size_t>(iy * inkWidth + ix)] = 1;
                    }
            }
        pen += (glyph.width + font.spacing) * scale;
    }
    std::string align = line.Option("align", "left");
    // For ink 11 wide and X 100: left covers 100 to 110, centre 95 to 105, right 90 to 100. The -
    // 1 lets the last column fall on X itself.
    if (align == "centre")
        x -= inkWidth / 2;
    else if (align == "right")
        x -= inkWidth - 1;
    else if (align != "left")
        line.Fail("align is left, centre or right");

    // False outside the grid, so the loops for shadow and outline may ask about places beyond its
    // edges.
    auto inked = [&](int ix, int iy) {
        return ix >= 0 && iy >= 0 && ix < inkWidth && iy < inkHeight &&
               ink[static_cast<std::size_t>(iy * inkWidth + ix)] != 0;
    };
    {
        // Every text leaves a record, before any of it is painted. Its box is in the canvas's
        // coordinates, or in the whole figure's for a piece, so the origin and the piece's place
        // are added here, while the Set calls below keep to the script's x and y.
        TextPlacement placed;
        placed.canvas = owner_.name;
        placed.picture = owner_.picture;
        const bool piece = owner_.wholeWidth > 0;
        placed.canvasWidth = piece ? owner_.wholeWidth : canvas.Width();
        placed.canvasHeight = piece ? owner_.wholeHeight : canvas.Height();
        placed.text = text;
        placed.source = line.file + ":" + std::to_string(line.number);
        const int rim = line.Has("outline") ? 1 : 0;
        const int shade = line.Has("shadow") ? 1 : 0;
        const int left = owner_.atX + canvas.OriginX() + x, top = owner_.atY + canvas.OriginY() + y;
        placed.x1 = left - rim;
        placed.y1 = top - rim;
        // The outline adds a pixel on all four sides, the shadow only on the right and below. They
        // overlap there, hence the greater and not the sum: ink 5 wide at 10 with an outline is
        // boxed from 9 to 15.
        placed.x2 = left + inkWidth - 1 + std::max(rim, shade);
        placed.y2 = top + inkHeight - 1 + std::max(rim, shade);
        texts_.push_back(placed);
    }
    if (line.Has("shadow")) {
        int16_t shadow = Colour(line, line.Option("shadow", ""));
        // Runs one past the grid, where the shadow of the last row and column falls. Places with
        // ink are left out.
        for (int iy = 0; iy <= inkHeight; ++iy)
            for (int ix = 0; ix <= inkWidth; ++ix)
                if (inked(ix - 1, iy - 1) && !inked(ix, iy)) canvas.Set(x + ix, y + iy, shadow);
    }
    // Painted after the shadow, so the rim goes on top where both fall on a pixel.
    if (line.Has("outline")) {
        int16_t rim = Colour(line, line.Option("outline", ""));
        for (int iy = -1; iy <= inkHeight; ++iy)
            for (int ix = -1; ix <= inkWidth; ++ix) {
                if (inked(ix, iy)) continue;
                bool near = false;
                // Looks at all eight neighbours, so the rim closes round corners that touch ink
                // only diagonally.
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) near = near || inked(ix + dx, iy + dy);
                if (near) canvas.Set(x + ix, y + iy, rim);
            }
    }
    double top = colour;
    double bottom = line.Has("to") ? Colour(line, line.Option("to", "")) : colour;
    for (int iy = 0; iy < inkHeight; ++iy) {
        // The first row gets the first colour and the last row the second: five rows from 20 to 24
        // take 20, 21, 22, 23 and 24. Text one row high would divide by zero and takes the first.
        // As in a gradient, the palette numbers are blended.
        double t = inkHeight > 1 ? static_cast<double>(iy) / (inkHeight - 1) : 0.0;
        int16_t c = static_cast<int16_t>(std::lround(top + (bottom - top) * t));
        for (int ix = 0; ix < inkWidth; ++ix)
            if (inked(ix, iy)) canvas.Set(x + ix, y + iy, c);
    }
}

// Draws a picture the first time it is wanted, so one picture may show another.
const Canvas& ArtworkBuilder::Picture(const ScriptLine& where, const std::string& name) {
    auto drawn = drawnPictures_.find(name);
    if (drawn != drawnPictures_.end()) return drawn->second;
    const Definition* def = nullptr;
    // Goes on after a match instead of stopping, so that a second picture of the same name is
    // found.
    for (const Definition& d : pictures_)
        if (d.header.Word(1) == name) {
            if (def != nullptr) d.header.Fail("picture defined twice");
            def = &d;
        }
    if (def == nullptr) where.Fail("no picture '" + name + "'");
    // The name stays in drawing_ until the canvas is finished. If A shows B and B shows A, the
    // second call for A fails here instead of recursing without end.
    if (!drawing_.insert(name).second) where.Fail("picture '" + name + "' shows itself");
    Canvas canvas(320, 200, 0);
    // Running the body can come back to this method through a miniature. The owner is put back
    // afterwards, so that texts drawn later in the outer picture are recorded under its own name.
    Owner outer = owner_;
    owner_ = {name, true};
    Run(canvas, def->body, 0);
    owner_ = outer;
    // The canvas starts out in colour 0, so a clear pixel can only come from a command that drew
    // with "clear".
    for (int16_t p : canvas.Pixels())
        if (p == kClear) def->header.Fail("a picture cannot have clear pixels");
    canvas.SetOrigin(0, 0);
    drawing_.erase(name);
    pictureOrder_.push_back(name);
    // std::map does not move its elements, so the reference stays good while further pictures are
    // added.
    return drawnPictures_[name] = canvas;
}

// To be called once, after the last Parse, since the gathered texts are not emptied. The pictures
// come first, so a sprite can show any of them; the texts are handed over last, when the sprites
// have added theirs.
Artwork ArtworkBuilder::Draw() {
    Artwork artwork;
    for (const Definition& def : pictures_) Picture(def.header, def.header.Word(1));
    artwork.pictureNames = pictureOrder_;
    artwork.pictures = drawnPictures_;
    for (const Definition& def : sprites_) {
        const ScriptLine& h = def.header;
        SpriteArt sprite;
        sprite.name = h.Word(1);
        if (artwork.sprites.count(sprite.name) != 0) h.Fail("sprite defined twice");
        int w = h.Int(2), ht = h.Int(3);
        if (w < 1 || ht < 1 || w > 320 || ht > 200) h.Fail("sprite size outside the screen");
        std::string kind = h.Count() > 4 ? h.Word(4) : "replace";
        if (kind == "replace")
            sprite.kind = SpriteKind::Replace;
        else if (kind == "masked")
            sprite.kind = SpriteKind::Masked;
        else if (kind == "xor")
            sprite.kind = SpriteKind::Xor;
        else
            h.Fail("a sprite is replace, masked or xor");
        // A masked sprite starts clear, so whatever its body leaves alone lets the background
        // through. The other kinds start in colour 0.
        sprite.canvas = Canvas(w, ht, sprite.kind == SpriteKind::Masked ? kClear : 0);
        // Sets the whole figure's sizes back to 0 as well, so the place of one piece does not
        // carry over to the next sprite.
        owner_ = {sprite.name, false};
        h.AllowOptions({"whole", "at"});
        if (h.Has("whole")) {
            // whole=WxH at=X,Y: this sprite is the piece at (X,Y) of a W x H figure.
            auto pair = [&](const std::string& key, char separator) {
                // whole=64x32 is cut at the x into 64 and 32. With whole= but no at=, the value is
                // empty, has no separator and fails here.
                const std::string value = h.Option(key, "");
                const std::size_t cut = value.find(separator);
                if (cut == std::string::npos) h.Fail(key + "= needs two numbers");
                return std::pair{ParseInt(h, value.substr(0, cut)), ParseInt(h, value.substr(cut + 1))};
            };
            auto [wholeW, wholeH] = pair("whole", 'x');
            auto [atX, atY] = pair("at", ',');
            // A piece may touch the far edge: one 32 wide at 32 just fits a whole of 64, at 33 it
            // does not.
            if (atX < 0 || atY < 0 || atX + w > wholeW || atY + ht > wholeH) h.Fail("the piece lies outside its whole");
            owner_.wholeWidth = wholeW;
            owner_.wholeHeight = wholeH;
            owner_.atX = atX;
            owner_.atY = atY;
        } else if (h.Has("at")) {
            h.Fail("at= goes with whole=");
        }
        Run(sprite.canvas, def.body, 0);
        sprite.canvas.SetOrigin(0, 0);
        if (sprite.kind != SpriteKind::Masked)
            for (int16_t p : sprite.canvas.Pixels())
                if (p == kClear) h.Fail("only a masked sprite can have clear pixels");
        artwork.sprites[sprite.name] = sprite;
    }
    artwork.texts = texts_;
    return artwork;
}

} // namespace

Canvas ArenaMiniature(const Canvas& picture, int width, int height) {
    // The part of the picture that is shrunk: columns 69 to 308 and rows 9 to 190. The picture
    // passed in must reach that far.
    constexpr int kLeft = 69, kTop = 9, kWidth = 240, kHeight = 182;
    Canvas mini(width, height, 0);
    for (int v = 0; v < height; ++v)
        for (int u = 0; u < width; ++u) {
            // Multiplied before dividing, so each cell ends where the next begins and no column is
            // skipped or counted twice. With width 100, cell 0 covers 69 and 70, cell 1 covers 71
            // and 72, and cell 2 covers 73 to 75. A width over 240 leaves some cells without a
            // pixel, and these come out black.
            int xa = kLeft + u * kWidth / width, xb = kLeft + (u + 1) * kWidth / width;
            int ya = kTop + v * kHeight / height, yb = kTop + (v + 1) * kHeight / height;
            std::map<int16_t, int> counts;
            bool wall = false;
            for (int y = ya; y < yb; ++y)
                for (int x = xa; x < xb; ++x) {
                    int16_t c = picture.Get(x, y);
                    // One pixel of wall is enough to make the cell a wall, so thin walls are not
                    // outvoted by the floor around them.
                    wall = wall || c == 3;
                    ++counts[c];
                }
            // Thin decoration would vanish under black: any colour in a cell beats black.
            int16_t best = 0;
            int bestCount = 0;
            // The map goes through the colours in rising order and a later one must have more
            // pixels to win, so a tie goes to the lowest number. A cell that is black throughout
            // stays 0.
            for (const auto& [c, n] : counts)
                if (c != 0 && n > bestCount) {
                    best = c;
                    bestCount = n;
                }
            mini.Put(u, v, wall ? int16_t{3} : best);
        }
    return mini;
}

Artwork DrawArtwork(const SourceTree& sources, const PaletteSource& palette, const std::map<std::string, Font>& fonts) {
    // All sources are parsed before anything is drawn, so a picture may use an art, a macro or
    // another picture from a later file.
    ArtworkBuilder builder(palette, fonts);
    for (const std::string& path : SourcesUnder(sources, "art/"))
        builder.Parse("data/" + path, SourceText(sources, path));
    return builder.Draw();
}

std::map<std::string, SpriteArt> DrawSpritesOf(const std::string& file, const std::string& text,
                                               const PaletteSource& palette) {
    // No fonts here, so a text command fails as an unknown font. Arts and macros must be in the
    // given text too. Its pictures are drawn and checked along with the sprites, but not returned.
    const std::map<std::string, Font> noFonts;
    ArtworkBuilder builder(palette, noFonts);
    builder.Parse(file, text);
    return builder.Draw().sprites;
}

} // namespace kalo
