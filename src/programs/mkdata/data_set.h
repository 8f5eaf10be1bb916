// The whole data set, built in memory from the sources, and written out as files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "programs/mkdata/artwork.h"
#include "programs/mkdata/font.h"
#include "programs/mkdata/palette_source.h"
#include "programs/mkdata/sound_recipe.h"
#include "programs/mkdata/source_tree.h"

namespace kalo {

struct LevelStart {
    int direction = 0; // 1 up, 2 down, 3 left, 4 right
    int x = 0;
    int y = 0;
};

struct LevelSource {
    int number = 0;
    std::string bitmap;
    LevelStart players[2];
};

struct DataSet {
    PaletteSource palette;
    std::map<std::string, Font> fonts;
    Artwork artwork;
    std::vector<LevelSource> levels;
    SoundSet sounds;
    // Every file, by its path inside the data folder ("system/kalo!.pal", "bmp/title.bmp").
    std::map<std::string, std::vector<uint8_t>> files;
};

DataSet BuildDataSet(const SourceTree& sources);

// A sprite file: counts A = width and B = height, then imageBits, imageRows, the pixels.
std::vector<uint8_t> EncodeSpriteFile(const Canvas& pixels);
// The image and the mask of a cut-out: the image is 0 around the figure, the mask 0 under
// it and 255 around it.
Canvas CutOutImage(const Canvas& art);
Canvas CutOutMask(const Canvas& art);

// Writes every file under folder, making the subfolders; throws SourceError on failure.
void WriteDataSet(const DataSet& set, const std::filesystem::path& folder);

} // namespace kalo
