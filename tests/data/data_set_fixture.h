// The data set as the tests see it: built once, read back from its files' bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "programs/mkdata/data_set.h"
#include "programs/mkdata/preview.h"
#include "programs/mkdata/source_tree.h"

namespace kalo {

// The data set built from mkdata's own copy of the sources, shared by every test.
inline const DataSet& TheDataSet() {
    static const DataSet set = BuildDataSet(EmbeddedSources());
    return set;
}

inline const std::vector<uint8_t>& FileBytes(const std::string& path) {
    const auto& files = TheDataSet().files;
    auto it = files.find(path);
    if (it == files.end()) throw std::runtime_error("the data set has no " + path);
    return it->second;
}

inline SpriteImage SpriteFile(const std::string& name) {
    return DecodeSpriteFile(FileBytes("sprites/" + name + ".awd"));
}

inline uint16_t U16(const std::vector<uint8_t>& bytes, std::size_t at) {
    return static_cast<uint16_t>(bytes.at(at) | (bytes.at(at + 1) << 8));
}
inline uint32_t U32(const std::vector<uint8_t>& bytes, std::size_t at) {
    return U16(bytes, at) | (static_cast<uint32_t>(U16(bytes, at + 2)) << 16);
}

// A bitmap's picture as the game reads it: rows from byte 1078, bottom row first.
class Picture {
public:
    explicit Picture(const std::string& name) : bytes_(FileBytes("bmp/" + name)) {}
    uint8_t At(int x, int y) const { return bytes_.at(1078 + static_cast<std::size_t>((199 - y) * 320 + x)); }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    const std::vector<uint8_t>& bytes_;
};

inline void PrintTo(const LevelSource& level, std::ostream* out) { *out << "level " << level.number; }

struct Rect {
    int x1, y1, x2, y2; // corners included
    bool Contains(int x, int y) const { return x >= x1 && x <= x2 && y >= y1 && y <= y2; }
};

inline std::string Describe(const Rect& r) {
    return std::string("(").append(std::to_string(r.x1)) + "," + std::to_string(r.y1) + ")-(" + std::to_string(r.x2) +
           "," + std::to_string(r.y2) + ")";
}

} // namespace kalo
