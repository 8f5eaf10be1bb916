// Writing PNG and BMP files. The PNG uses stored (uncompressed) deflate blocks: simple,
// exact and fast enough for 320x200 screenshots.
#include "common/image_write.h"

#include <cstdio>
#include <memory>

namespace kalo {

namespace {

// Builds whole PNG and BMP files in memory as byte vectors, which WriteFileBytes can then put on
// disk. Both PNG entry points go through EncodePngOf, which lays out the rows, wraps them as a
// zlib stream and hands that to Chunk for framing. PNG's own numbers go out high byte first
// through Put32Be; BMP fields and deflate block lengths go low byte first through Put16Le and
// Put32Le. The encoders do not check sizes, so a caller's span must hold width * height entries.
uint32_t Crc32(std::span<const uint8_t> data, uint32_t crc = 0) {
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (uint8_t b : data) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void Put32Be(std::vector<uint8_t>& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

void Put16Le(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32Le(std::vector<uint8_t>& out, uint32_t v) {
    Put16Le(out, v & 0xFFFF);
    Put16Le(out, v >> 16);
}

// The length counts the data alone, but the CRC covers the type and the data, so the two are
// joined in body before it is taken. The type must have at least four characters.
void Chunk(std::vector<uint8_t>& out, const char* type, std::span<const uint8_t> data) {
    Put32Be(out, static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    Put32Be(out, Crc32(body));
}

// A PNG of 8-bit RGB (alpha false) or RGBA (alpha true) pixels.
std::vector<uint8_t> EncodePngOf(int width, int height, std::span<const uint32_t> pixels, bool alpha) {
    const int channels = alpha ? 4 : 3;
    std::vector<uint8_t> raw;
    raw.reserve(static_cast<std::size_t>(height) * (1 + channels * static_cast<std::size_t>(width)));
    for (int y = 0; y < height; ++y) {
        raw.push_back(0); // no filter
        for (int x = 0; x < width; ++x) {
            uint32_t p = pixels[static_cast<std::size_t>(y) * width + x];
            raw.push_back(static_cast<uint8_t>(p >> 16));
            raw.push_back(static_cast<uint8_t>(p >> 8));
            raw.push_back(static_cast<uint8_t>(p));
            if (alpha) raw.push_back(static_cast<uint8_t>(p >> 24));
        }
    }
    // The zlib header: deflate with a 32K window, and a second byte that makes the pair, read as
    // 0x7801, a multiple of 31 as zlib requires.
    std::vector<uint8_t> z{0x78, 0x01};
    std::size_t pos = 0;
    // A stored block's length has 16 bits, so the data is cut at 65535 bytes. A 320x200 RGB
    // picture has 200 * 961 = 192200 bytes and takes three blocks, the last of 61130. The test
    // comes at the end so that even empty data gets its final block.
    do {
        std::size_t len = std::min<std::size_t>(65535, raw.size() - pos);
        bool last = pos + len == raw.size();
        z.push_back(last ? 1 : 0);
        Put16Le(z, static_cast<uint32_t>(len));
        // The length's complement, which a decoder checks against the length.
        Put16Le(z, static_cast<uint32_t>(~len & 0xFFFF));
        z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(pos),
                 raw.begin() + static_cast<std::ptrdiff_t>(pos + len));
        pos += len;
    } while (pos < raw.size());
    // Adler-32 of the unpacked bytes, not of the blocks in z. It closes the zlib stream, so it
    // must follow the last block, high byte first.
    uint32_t a = 1, b = 0;
    for (uint8_t v : raw) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    Put32Be(z, (b << 16) | a);

    std::vector<uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    Put32Be(ihdr, static_cast<uint32_t>(width));
    Put32Be(ihdr, static_cast<uint32_t>(height));
    // 8 bits a channel; colour type 2 is RGB, 6 RGBA.
    ihdr.insert(ihdr.end(), {8, static_cast<uint8_t>(alpha ? 6 : 2), 0, 0, 0});
    Chunk(out, "IHDR", ihdr);
    Chunk(out, "IDAT", z);
    Chunk(out, "IEND", {});
    return out;
}

} // namespace

std::vector<uint8_t> EncodePng(int width, int height, std::span<const uint32_t> pixels) {
    return EncodePngOf(width, height, pixels, false);
}

std::vector<uint8_t> EncodePngWithAlpha(int width, int height, std::span<const uint32_t> pixels) {
    return EncodePngOf(width, height, pixels, true);
}

std::vector<uint8_t> EncodeBmp8(int width, int height, std::span<const uint8_t> indices,
                                const std::array<uint32_t, 256>& colours) {
    // BMP rows are padded to a multiple of four bytes: a width of 318 gives 320, and 320 stays as
    // it is.
    const uint32_t rowBytes = (static_cast<uint32_t>(width) + 3) & ~3u;
    const uint32_t dataOffset = 14 + 40 + 1024;
    const uint32_t imageBytes = rowBytes * static_cast<uint32_t>(height);
    std::vector<uint8_t> out;
    out.reserve(dataOffset + imageBytes);
    out.push_back('B');
    out.push_back('M');
    Put32Le(out, dataOffset + imageBytes);
    Put32Le(out, 0);
    Put32Le(out, dataOffset);
    Put32Le(out, 40);
    Put32Le(out, static_cast<uint32_t>(width));
    // A positive height tells readers that the bottom row comes first, which the row loop below
    // must match.
    Put32Le(out, static_cast<uint32_t>(height));
    Put16Le(out, 1);
    Put16Le(out, 8);
    Put32Le(out, 0);
    Put32Le(out, imageBytes);
    Put32Le(out, 2835);
    Put32Le(out, 2835);
    Put32Le(out, 256);
    Put32Le(out, 0);
    // Table entries are stored blue, green, red and a zero byte.
    for (uint32_t c : colours) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(static_cast<uint8_t>(c >> 8));
        out.push_back(static_cast<uint8_t>(c >> 16));
        out.push_back(0);
    }
    for (int y = height - 1; y >= 0; --y) {
        auto row = indices.subspan(static_cast<std::size_t>(y) * width, static_cast<std::size_t>(width));
        out.insert(out.end(), row.begin(), row.end());
        out.insert(out.end(), rowBytes - static_cast<uint32_t>(width), 0);
    }
    return out;
}

bool WriteFileBytes(const std::string& path, std::span<const uint8_t> bytes) {
    // The pointer closes the file on either result of the write; its deleter is not run when the
    // open failed.
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!f) return false;
    return std::fwrite(bytes.data(), 1, bytes.size(), f.get()) == bytes.size();
}

} // namespace kalo
