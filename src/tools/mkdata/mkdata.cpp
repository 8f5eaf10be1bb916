// mkdata: writes a plain working data set (the full art set replaces it).
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/image_write.h"

namespace fs = std::filesystem;

namespace {

// Writes a placeholder data set into the folder named by the last argument: flat-coloured pictures
// and sprites, short settings texts and a square-wave tone for each sound. One palette serves both
// the palette file, with 6-bit channels, and the bitmaps, with the channels widened to 8 bits. The
// subfolders are made first, since the later writes go into them.
std::array<uint32_t, 256> Palette6() {
    std::array<uint32_t, 256> p{};
    // Packs red, green and blue into one number, red highest; each channel is 0 to 63.
    auto set = [&](int i, int r, int g, int b) { p[i] = (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b); };
    set(0, 0, 0, 0);
    set(1, 63, 52, 0);
    set(2, 10, 30, 63);
    set(3, 50, 50, 50);
    set(4, 63, 20, 40);
    set(5, 20, 63, 20);
    set(6, 63, 63, 63);
    set(7, 40, 10, 63);
    for (int i = 8; i < 224; ++i) set(i, (i * 7) % 40, (i * 3) % 30, 10 + (i % 30));
    // A ramp from dark red to yellow: 224 gives (32, 0, 0) and 255 gives (63, 62, 0).
    for (int i = 224; i < 256; ++i) set(i, 63 - (255 - i), (i - 224) * 2, 0);
    return p;
}

void Write(const fs::path& path, const std::vector<uint8_t>& bytes) { kalo::WriteFileBytes(path.string(), bytes); }

// The characters go out as they are, so callers spell out each \r\n.
void WriteText(const fs::path& path, const std::string& text) { Write(path, std::vector<uint8_t>(text.begin(), text.end())); }

// Four 16-bit words, low byte first, then w * h bytes of one colour. The words are width, height,
// width times 8, and height again. For 51 by 23 the third is 408, stored as 0x98 0x01, and the
// whole sprite takes 8 + 1173 = 1181 bytes.
std::vector<uint8_t> Sprite(int w, int h, uint8_t fill) {
    std::vector<uint8_t> s{uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), uint8_t((w * 8)), uint8_t((w * 8) >> 8),
                           uint8_t(h), uint8_t(h >> 8)};
    s.insert(s.end(), static_cast<std::size_t>(w * h), fill);
    return s;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const fs::path dir = argv[argc - 1];
    for (const char* sub : {"system", "bmp", "sprites", "sounds"}) fs::create_directories(dir / sub);
    auto pal = Palette6();
    std::vector<uint8_t> palBytes;
    std::array<uint32_t, 256> colours{};
    for (int i = 0; i < 256; ++i) {
        palBytes.push_back(uint8_t(pal[i] >> 16));
        palBytes.push_back(uint8_t(pal[i] >> 8));
        palBytes.push_back(uint8_t(pal[i]));
        // Widens 6 bits to 8 by repeating the top two bits at the bottom, so 63 becomes 255 and 10
        // becomes 40. The mask is needed because the shifted value still carries the higher
        // channels.
        auto s = [](uint32_t v) { v &= 63; return (v << 2) | (v >> 4); };
        colours[i] = (s(pal[i] >> 16) << 16) | (s(pal[i] >> 8) << 8) | s(pal[i]);
    }
    Write(dir / "system/kalo!.pal", palBytes);
    // ReadSoundSwitch takes this first item as the switch, and 1 means on.
    WriteText(dir / "system/sound.txt", "1\r\n");
    WriteText(dir / "system/controls.txt", "\x18\r\n\x19\r\n\x11\r\n\x10\r\nW\r\nS\r\nA\r\nD\r\n");
    for (int l = 1; l <= 5; ++l)
        WriteText(dir / ("system/level0" + std::to_string(l) + ".txt"),
                  "arena" + std::to_string(l) + ".bmp\r\n0\r\n4\r\n100\r\n100\r\n3\r\n280\r\n150\r\n");
    std::vector<std::string> bitmaps = {"title", "levels", "help", "controls", "timeup", "p1win", "p2win"};
    for (int l = 1; l <= 5; ++l) bitmaps.push_back("arena" + std::to_string(l));
    for (std::size_t b = 0; b < bitmaps.size(); ++b) {
        // Each picture gets its own background colour, from 8 for the title to 107 for arena5.
        std::vector<uint8_t> px(64000, uint8_t(8 + b * 9));
        // Arenas also get a one-pixel frame in colour 3 around a field of colour 0; outside it the
        // background colour stays.
        if (bitmaps[b].rfind("arena", 0) == 0) {
            for (int y = 9; y <= 190; ++y)
                for (int x = 69; x <= 308; ++x)
                    px[y * 320 + x] = (x == 69 || x == 308 || y == 9 || y == 190) ? 3 : 0;
        }
        Write(dir / ("bmp/" + bitmaps[b] + ".bmp"), kalo::EncodeBmp8(320, 200, px, colours));
    }
    struct S { const char* name; int w, h; uint8_t fill; };
    std::vector<S> sprites;
    for (int d = 0; d <= 9; ++d) sprites.push_back({nullptr, 4, 5, uint8_t(100 + d)});
    // The size of pak has to fit the box the intro saves and restores: 134 to 179 is 46 wide, 79
    // to 86 is 8 high.
    const S fixed[] = {{"p1", 34, 15, 1}, {"p12", 34, 15, 1}, {"p2", 34, 15, 2}, {"go", 51, 23, 9}, {"v", 5, 5, 9},
                       {"fin", 19, 7, 9}, {"pl1", 20, 7, 1}, {"pl2", 20, 7, 2}, {"togo", 48, 7, 9}, {"pup1", 4, 4, 4},
                       {"pup2", 4, 4, 5}, {"pup3", 4, 4, 6}, {"pup4", 4, 4, 7}, {"pak", 46, 8, 9}, {"pak2", 46, 8, 9},
                       {"draw", 40, 12, 9}, {"nhs", 30, 8, 9}, {"prac", 30, 7, 9}, {"pau", 42, 14, 9}, {"pres", 43, 23, 9},
                       {"pqui", 43, 23, 10}, {"inv", 51, 14, 9}};
    for (const auto& s : fixed) {
        Write(dir / ("sprites/" + std::string(s.name) + ".awd"), Sprite(s.w, s.h, s.fill));
        // The mask has its image's size and holds only zeros.
        Write(dir / ("sprites/" + std::string(s.name) + "mask.awd"), Sprite(s.w, s.h, 0));
    }
    for (int d = 0; d <= 9; ++d) {
        // Two digit sets, 4 by 5 and 5 by 7; as flat blocks, the digits differ only in colour.
        Write(dir / ("sprites/n" + std::to_string(d) + ".awd"), Sprite(4, 5, uint8_t(100 + d)));
        Write(dir / ("sprites/" + std::to_string(d) + ".awd"), Sprite(5, 7, uint8_t(110 + d)));
    }
    Write(dir / "sprites/#.awd", Sprite(5, 7, 0));
    for (const char* n : {"pup1nfo", "pup2nfo", "pup3nfo", "pup4nfo", "ouchnfo"}) Write(dir / ("sprites/" + std::string(n) + ".awd"), Sprite(45, 10, 12));
    for (int m = 1; m <= 5; ++m) Write(dir / ("sprites/menu" + std::to_string(m) + ".awd"), Sprite(52, 40, uint8_t(20 + m)));
    Write(dir / "sprites/sla.awd", Sprite(30, 46, 15));
    Write(dir / "sprites/slb.awd", Sprite(30, 46, 15));
    for (int l = 1; l <= 5; ++l)
        for (char q : {'a', 'b', 'c', 'd'})
            Write(dir / ("sprites/0" + std::to_string(l) + q + ".awd"), Sprite(50, 43, uint8_t(30 + l)));
    const char* sounds[] = {"bclick", "select", "escback", "gb", "go", "pu01", "pu02", "pu03", "pu04", "50secs", "10secs",
                            "5", "4", "3", "2", "1", "dead", "timeup", "newhs", "match", "cashreg", "intro1", "intro2"};
    for (const char* n : sounds) {
        // PlaySound plays the length less 399, here 1601 bytes; a file under 400 bytes would play
        // nothing.
        std::vector<uint8_t> wav(2000, 128);
        // Swings 32 either side of the midpoint 128, changing every 20 samples. A period is 40
        // samples, about 551 Hz when played at 22050. The first 44 bytes, the size of a usual WAV
        // header, stay at 128.
        for (std::size_t i = 44; i < wav.size(); ++i) wav[i] = uint8_t((i / 20) % 2 ? 160 : 96);
        Write(dir / ("sounds/" + std::string(n) + ".wav"), wav);
    }
    return 0;
}
