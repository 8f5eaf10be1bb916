// Building the data set: palette, pictures, sprites, sounds, level and settings files.
#include "programs/mkdata/data_set.h"

#include <set>

#include "common/image_write.h"
#include "programs/mkdata/catalogue.h"
#include "programs/mkdata/font.h"
#include "programs/mkdata/script.h"

namespace kalo {

namespace {

// BuildDataSet turns the source tree into a DataSet held wholly in memory, and WriteDataSet later
// copies its files map to disk. The order of the steps matters: the palette and fonts are parsed
// before the artwork that is drawn with them, and the pictures must exist before the levels that
// name them are checked. Finished files land in set.files, and several of the completeness checks
// simply look names up in that map. Sprites, screens and sounds are held against the catalogue's
// lists, and a mismatch is thrown as a SourceError before a byte has been written.
const std::string kLineEnd = "\r\n";

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<LevelSource> ParseLevels(const std::string& file, const std::string& text) {
    std::vector<LevelSource> levels;
    ScriptReader reader(file, text);
    ScriptLine line;
    while (reader.Next(line)) {
        // level N BITMAP DIR1 X1 Y1 DIR2 X2 Y2
        if (line.Word(0) != "level" || line.Count() != 9) line.Fail("level N BITMAP DIR X Y DIR X Y");
        LevelSource level;
        level.number = line.Int(1);
        level.bitmap = line.Word(2);
        // Each player takes three words after the bitmap: player 0 reads words 3, 4 and 5, player
        // 1 reads words 6, 7 and 8.
        for (int p = 0; p < 2; ++p)
            level.players[p] = {line.Int(3 + 3 * static_cast<std::size_t>(p)),
                                line.Int(4 + 3 * static_cast<std::size_t>(p)),
                                line.Int(5 + 3 * static_cast<std::size_t>(p))};
        // The size is still the count before this line, so the third level line must carry number
        // 3 and levels[i] holds level i + 1.
        if (level.number != static_cast<int>(levels.size()) + 1) line.Fail("levels are numbered 1, 2, 3 ...");
        levels.push_back(level);
    }
    if (levels.size() != 5) throw SourceError(file + ": the game has five levels");
    return levels;
}

// The level file as the game writes it: eight items, one per line.
std::string LevelFileText(const LevelSource& level) {
    // The second item is a fixed 0; with the bitmap and three numbers for each of two players that
    // makes 1 + 1 + 6 = 8.
    std::string text = level.bitmap + kLineEnd + "0" + kLineEnd;
    for (const LevelStart& p : level.players)
        text +=
            std::to_string(p.direction) + kLineEnd + std::to_string(p.x) + kLineEnd + std::to_string(p.y) + kLineEnd;
    return text;
}

// "sound N", "computer SEAT" and "controls K1 ... K8" (arrows as {up}, {down}, {left}, {right}).
void AddSettings(const std::string& file, const std::string& text, DataSet& set) {
    ScriptReader reader(file, text);
    ScriptLine line;
    // The three kinds of line may come in any order, and a repeated one replaces the file stored
    // before it; the flags only record that each was seen.
    bool sound = false, controls = false, computer = false;
    while (reader.Next(line)) {
        if (line.Word(0) == "sound" && line.Count() == 2) {
            set.files["system/sound.txt"] = Bytes(std::to_string(line.Int(1)) + kLineEnd);
            sound = true;
        } else if (line.Word(0) == "computer" && line.Count() == 2) {
            const std::string seat = line.Word(1);
            if (seat != "person" && seat != "easy" && seat != "normal" && seat != "hard")
                line.Fail("the computer's seat is person, easy, normal or hard");
            set.files["system/computer.txt"] = Bytes(seat + kLineEnd);
            computer = true;
        } else if (line.Word(0) == "controls" && line.Count() == 9) {
            std::string out;
            // Word 0 is "controls", so the keys are words 1 to 8; a name such as {up} becomes its
            // single code-page byte on a line of its own.
            for (std::size_t k = 1; k <= 8; ++k) out += DecodeText(line, line.Word(k)) + kLineEnd;
            set.files["system/controls.txt"] = Bytes(out);
            controls = true;
        } else {
            line.Fail("expected 'sound N', 'computer SEAT' or 'controls' and eight keys");
        }
    }
    if (!sound || !controls || !computer)
        throw SourceError(file + ": needs a sound line, a computer line and a controls line");
}

} // namespace

Canvas CutOutImage(const Canvas& art) {
    Canvas image(art.Width(), art.Height(), 0);
    // Clear pixels are skipped and keep the fill value 0, so a figure pixel of colour 0 looks the
    // same as its surroundings here; the mask tells them apart.
    for (int y = 0; y < art.Height(); ++y)
        for (int x = 0; x < art.Width(); ++x)
            if (art.Get(x, y) != kClear) image.Put(x, y, art.Get(x, y));
    return image;
}

// The values fit the image so that (background AND mask) OR image places the figure: a background
// of 37 gives (37 AND 255) OR 0 = 37 around it, and (37 AND 0) OR 12 = 12 under a figure pixel of
// 12.
Canvas CutOutMask(const Canvas& art) {
    Canvas mask(art.Width(), art.Height(), 255);
    for (int y = 0; y < art.Height(); ++y)
        for (int x = 0; x < art.Width(); ++x)
            if (art.Get(x, y) != kClear) mask.Put(x, y, 0);
    return mask;
}

// Four 16-bit numbers, low byte first, then one byte per pixel, row by row from the top. A 16 by
// 10 canvas starts with 16 0 10 0 128 0 10 0 and comes to 8 + 160 = 168 bytes.
std::vector<uint8_t> EncodeSpriteFile(const Canvas& pixels) {
    std::vector<uint8_t> out;
    auto u16 = [&](int v) {
        out.push_back(static_cast<uint8_t>(v & 0xFF));
        out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    };
    u16(pixels.Width());
    u16(pixels.Height());
    // The row length in bits at 8 bits a pixel; u16 keeps 16 bits, so the width must stay below
    // 8192.
    u16(pixels.Width() * 8);
    u16(pixels.Height());
    for (int y = 0; y < pixels.Height(); ++y)
        for (int x = 0; x < pixels.Width(); ++x) out.push_back(static_cast<uint8_t>(pixels.Get(x, y)));
    return out;
}

DataSet BuildDataSet(const SourceTree& sources) {
    DataSet set;
    set.palette = ParsePalette("data/palette.txt", SourceText(sources, "palette.txt"));
    set.files["system/kalo!.pal"] = set.palette.FileBytes();

    // Fonts from all files share one map by name, and a later font replaces an earlier one of the
    // same name.
    for (const std::string& path : SourcesUnder(sources, "fonts/"))
        for (Font& font : ParseFonts("data/" + path, SourceText(sources, path))) set.fonts[font.name] = font;

    set.artwork = DrawArtwork(sources, set.palette, set.fonts);
    const auto table = set.palette.Rgb8Table();
    for (const auto& [name, canvas] : set.artwork.pictures) {
        std::vector<uint8_t> indices(canvas.Pixels().begin(), canvas.Pixels().end());
        // The size is fixed, so a picture's canvas must hold 320 x 200 = 64000 pixels.
        set.files["bmp/" + name] = EncodeBmp8(320, 200, indices, table);
    }

    // Sprites: each masked art becomes an image and its mask, named NAME and NAMEmask.
    std::set<std::string> wanted(SpriteLoadOrder().begin(), SpriteLoadOrder().end());
    wanted.insert(SeatMarkSprites().begin(), SeatMarkSprites().end());
    for (const auto& [name, sprite] : set.artwork.sprites) {
        std::vector<std::pair<std::string, Canvas>> outputs;
        if (sprite.kind == SpriteKind::Masked) {
            outputs.emplace_back(name, CutOutImage(sprite.canvas));
            outputs.emplace_back(name + "mask", CutOutMask(sprite.canvas));
        } else {
            outputs.emplace_back(name, sprite.canvas);
        }
        for (const auto& [file, pixels] : outputs) {
            // Stops a surplus or misspelt sprite; the loop after this one finds the missing ones,
            // so the art and the catalogue must match in both directions.
            if (wanted.count(file) == 0) throw SourceError("sprite '" + file + "' is not one the game loads");
            set.files["sprites/" + file + ".awd"] = EncodeSpriteFile(pixels);
        }
    }
    for (const auto* list : {&SpriteLoadOrder(), &SeatMarkSprites()})
        for (const std::string& name : *list)
            if (set.files.count("sprites/" + name + ".awd") == 0)
                throw SourceError("no art for the sprite '" + name + "'");

    set.levels = ParseLevels("data/levels.txt", SourceText(sources, "levels.txt"));
    for (const LevelSource& level : set.levels) {
        if (set.artwork.pictures.count(level.bitmap) == 0)
            throw SourceError("level " + std::to_string(level.number) + " names the undrawn picture " + level.bitmap);
        // The fixed 0 leaves room for one digit, which is enough because ParseLevels accepts
        // exactly five levels: level 3 goes to system/level03.txt.
        std::string name = "system/level0" + std::to_string(level.number) + ".txt";
        set.files[name] = Bytes(LevelFileText(level));
    }
    for (const std::string& name : ScreenBitmaps())
        if (set.artwork.pictures.count(name) == 0) throw SourceError("no art for the picture " + name);

    AddSettings("data/settings.txt", SourceText(sources, "settings.txt"), set);

    set.sounds = ParseAndSynthesise("data/sounds.txt", SourceText(sources, "sounds.txt"));
    std::map<std::string, int> rates;
    // The map keeps one rate per file; if cues share a file, the last one listed decides.
    for (const SoundCue& cue : SoundCues()) rates[cue.file] = cue.rateHz;
    for (const SoundFile& sound : set.sounds.sounds) {
        auto it = rates.find(sound.name);
        if (it == rates.end()) throw SourceError("the sound " + sound.name + " is played by no cue");
        // The recipe must be made at the rate it is played at, since another rate would change its
        // pitch and length.
        if (it->second != sound.rateHz)
            throw SourceError("the game plays " + sound.name + " at " + std::to_string(it->second) + " Hz");
        set.files["sounds/" + sound.name] = EncodeWave(sound);
    }
    // The reverse check: a cue's file that no recipe produced would otherwise go unnoticed.
    for (const SoundCue& cue : SoundCues())
        if (set.files.count("sounds/" + cue.file) == 0) throw SourceError("no recipe for the sound " + cue.file);
    return set;
}

void WriteDataSet(const DataSet& set, const std::filesystem::path& folder) {
    for (const auto& [path, bytes] : set.files) {
        std::filesystem::path target = folder / path;
        std::error_code ec;
        // Passing ec keeps the library from throwing its own filesystem error, so a folder that
        // cannot be made ends in the same SourceError as a failed write. Files written before the
        // failure stay on disk.
        std::filesystem::create_directories(target.parent_path(), ec);
        if (ec || !WriteFileBytes(target.string(), bytes)) throw SourceError("cannot write " + target.string());
    }
}

} // namespace kalo
