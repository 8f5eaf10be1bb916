// Sprites: the four draw modes, masked drawing, the screen's edges, damaged and empty
// sprites, loading the catalogue, and saving rectangles into the background buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "error_code.h"
#include "gfx/sprites.h"
#include "platform/game_error.h"
#include "platform/sim/sim_backend.h"
#include "test_folder.h"

namespace kalo {
namespace {

namespace fs = std::filesystem;

using test_support::CodeOf;

// Builds sprite blocks and sprite files byte by byte, draws them on a simulated screen and
// compares single pixels, or the whole screen with a copy taken before. A block is two 16-bit
// fields, low byte first, for the width in bits and the rows, followed by one byte per pixel; a
// file has two counts in front of that. The builders do not check fields against pixels, which
// lets tests make damaged sprites. Failures are compared by the code from CodeOf, with 0 for
// success. The file tests add a temporary folder to the same fixture.
void PutField(std::vector<uint8_t>& bytes, std::size_t at, uint16_t value) {
    bytes[at] = static_cast<uint8_t>(value);
    bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

// A block whose fields say width x height, holding the given pixel bytes.
Sprite Block(int width, int height, const std::vector<uint8_t>& pixels) {
    Sprite s;
    s.block.assign(4 + pixels.size(), 0);
    // The width is kept in bits, eight to a pixel: 320 pixels become 2560, stored as the bytes
    // 0x00 and 0x0A.
    PutField(s.block, 0, static_cast<uint16_t>(width * 8));
    PutField(s.block, 2, static_cast<uint16_t>(height));
    std::copy(pixels.begin(), pixels.end(), s.block.begin() + 4);
    return s;
}

// Makes a well-formed block, as the number of pixel bytes is taken from the same width and height
// as the fields.
Sprite Filled(int width, int height, uint8_t colour) {
    return Block(width, height, std::vector<uint8_t>(static_cast<std::size_t>(width * height), colour));
}

// A sprite file: the counts A and B, then the block's fields and the pixel bytes.
std::vector<uint8_t> SpriteFile(uint16_t a, uint16_t b, uint16_t bits, uint16_t rows,
                                const std::vector<uint8_t>& pixels) {
    // The vector is sized by the pixels given and not by the counts, so a file can be shorter or
    // longer than its counts say.
    std::vector<uint8_t> bytes(8 + pixels.size(), 0);
    PutField(bytes, 0, a);
    PutField(bytes, 2, b);
    PutField(bytes, 4, bits);
    PutField(bytes, 6, rows);
    std::copy(pixels.begin(), pixels.end(), bytes.begin() + 8);
    return bytes;
}

class SpriteTest : public ::testing::Test {
protected:
    platform::SimBackend backend{platform::SimBackend::Options{}};
    platform::Machine machine{backend};

    // The screen is one array, row after row; x and y are not checked and must lie on the screen.
    uint8_t At(int x, int y) const {
        return machine.Screen()[static_cast<std::size_t>(y * platform::kScreenWidth + x)];
    }
    void Set(int x, int y, uint8_t c) {
        machine.Screen()[static_cast<std::size_t>(y * platform::kScreenWidth + x)] = c;
    }
    // A screen where every pixel differs from its neighbours, so a misplaced pixel shows.
    void Pattern() {
        // The | 1 makes every value odd, so no pixel of the pattern is 0 and a sprite of zeros can
        // be told from an untouched screen.
        for (int y = 0; y < platform::kScreenHeight; ++y)
            for (int x = 0; x < platform::kScreenWidth; ++x) Set(x, y, static_cast<uint8_t>((x * 7 + y * 13) | 1));
    }
};

TEST_F(SpriteTest, EachModeCombinesSpriteAndScreenPixels) {
    struct Case {
        DrawMode mode;
        uint8_t screen, sprite, expected;
    };
    // And with 0xFF and Or with 0x00 leave the screen as it is, and Xor of equal values gives 0.
    // For 0x5A and 0x0F the results are 0x0A, 0x5F and 0x55.
    const Case cases[] = {
        {DrawMode::Replace, 0x5A, 0x33, 0x33}, {DrawMode::Replace, 0x5A, 0x00, 0x00}, // colour 0 is drawn too
        {DrawMode::And, 0x5A, 0x0F, 0x0A},     {DrawMode::And, 0x5A, 0xFF, 0x5A},     {DrawMode::Or, 0x5A, 0x0F, 0x5F},
        {DrawMode::Or, 0x5A, 0x00, 0x5A},      {DrawMode::Xor, 0x5A, 0x0F, 0x55},     {DrawMode::Xor, 0x5A, 0x5A, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        Pattern();
        // Only the 4x3 rectangle gets the screen value of the case; the pattern stays around it
        // for the checks of the outside below.
        for (int y = 20; y < 23; ++y)
            for (int x = 30; x < 34; ++x) Set(x, y, c.screen);
        DrawSprite(machine, 30, 20, Filled(4, 3, c.sprite), c.mode);
        for (int y = 20; y < 23; ++y)
            for (int x = 30; x < 34; ++x) EXPECT_EQ(At(x, y), c.expected) << x << "," << y;
        // Nothing outside the rectangle changes.
        EXPECT_EQ(At(29, 20), static_cast<uint8_t>((29 * 7 + 20 * 13) | 1));
        EXPECT_EQ(At(34, 22), static_cast<uint8_t>((34 * 7 + 22 * 13) | 1));
        EXPECT_EQ(At(30, 23), static_cast<uint8_t>((30 * 7 + 23 * 13) | 1));
    }
}

TEST_F(SpriteTest, PixelsGoRowAfterRowLeftToRight) {
    DrawSprite(machine, 10, 5, Block(3, 2, {1, 2, 3, 4, 5, 6}), DrawMode::Replace);
    EXPECT_EQ((std::vector<uint8_t>{At(10, 5), At(11, 5), At(12, 5), At(10, 6), At(11, 6), At(12, 6)}),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
}

TEST_F(SpriteTest, MaskedDrawingShowsTheFigureAndKeepsTheBackgroundAroundIt) {
    Pattern();
    // This is a copy and not a reference, so later drawing leaves it unchanged.
    const auto before = machine.Screen();
    // A 3x3 cut-out: the figure is the middle column.
    const Sprite mask = Block(3, 3, {255, 0, 255, 255, 0, 255, 255, 0, 255});
    // Where the mask is 255 the image is 0 and the background stays; where the mask is 0 the
    // image's 9 takes its place.
    const Sprite image = Block(3, 3, {0, 9, 0, 0, 9, 0, 0, 9, 0});
    DrawMasked(machine, 100, 50, image, mask);
    for (int y = 50; y < 53; ++y) {
        EXPECT_EQ(At(100, y), before[static_cast<std::size_t>(y * 320 + 100)]);
        EXPECT_EQ(At(101, y), 9);
        EXPECT_EQ(At(102, y), before[static_cast<std::size_t>(y * 320 + 102)]);
    }
}

TEST_F(SpriteTest, XorTwiceAtTheSameCornerLeavesTheScreenAsItWas) {
    Pattern();
    const auto before = machine.Screen();
    std::vector<uint8_t> pixels(30 * 46);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 31);
    const Sprite mark = Block(30, 46, pixels);
    DrawSprite(machine, 7, 9, mark, DrawMode::Xor);
    // Without this check the test would also pass if Xor drew nothing at all.
    EXPECT_NE(machine.Screen(), before);
    DrawSprite(machine, 7, 9, mark, DrawMode::Xor);
    EXPECT_EQ(machine.Screen(), before);
}

TEST_F(SpriteTest, OnlyRectanglesWhollyOnTheScreenAreDrawn) {
    struct Case {
        int x, y, width, height;
        bool drawn;
    };
    // The last column is x + width - 1 and the last row y + height - 1: 316 + 4 - 1 = 319 still
    // fits, 317 + 4 - 1 = 320 does not.
    const Case cases[] = {
        {316, 195, 4, 5, true}, // right edge at column 319, bottom edge at row 199
        {0, 0, 320, 200, true}, // the whole screen
        {317, 195, 4, 5, false}, // one column further right
        {316, 196, 4, 5, false}, // one row further down
        {-1, 0, 4, 5, false},    {0, -1, 4, 5, false},         {0, 0, 321, 1, false},
        {0, 0, 1, 201, false},   {2147483600, 0, 4, 5, false}, // no overflow of the edge sum either
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << "," << c.y << " " << c.width << "x" << c.height);
        Pattern();
        const auto before = machine.Screen();
        const int16_t code =
            CodeOf([&] { DrawSprite(machine, c.x, c.y, Filled(c.width, c.height, 0), DrawMode::Replace); });
        if (c.drawn) {
            EXPECT_EQ(code, 0);
            // The far corner is the last pixel of the rectangle, and the pattern has no 0 there,
            // so a 0 means that the sprite reached it.
            EXPECT_EQ(At(c.x + c.width - 1, c.y + c.height - 1), 0);
        } else {
            EXPECT_EQ(code, 5);
            EXPECT_EQ(machine.Screen(), before);
        }
    }
}

TEST_F(SpriteTest, EmptyAndDamagedBlocksEndWithCodeFiveAndDrawNothing) {
    Pattern();
    const auto before = machine.Screen();
    struct Case {
        const char* what;
        Sprite sprite;
    };
    // A block without even its four field bytes, to show that the fields are not read from an
    // empty vector.
    Sprite noBytes;
    noBytes.block.clear();
    const Case cases[] = {
        {"empty sprite", Sprite{}},
        {"no bytes at all", noBytes},
        {"no width", Block(0, 5, std::vector<uint8_t>(20, 1))},
        {"no height", Block(4, 0, std::vector<uint8_t>(20, 1))},
        {"fields promise more pixels than the block holds", Block(10, 10, std::vector<uint8_t>(99, 1))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (DrawMode mode : {DrawMode::Replace, DrawMode::And, DrawMode::Or, DrawMode::Xor})
            EXPECT_EQ(CodeOf([&] { DrawSprite(machine, 10, 10, c.sprite, mode); }), 5);
        // The damaged sprite is tried as the image and as the mask, each time with a sound 4x5
        // partner, so that the code can only come from the damaged one.
        EXPECT_EQ(CodeOf([&] { DrawMasked(machine, 10, 10, c.sprite, Filled(4, 5, 255)); }), 5);
        EXPECT_EQ(CodeOf([&] { DrawMasked(machine, 10, 10, Filled(4, 5, 1), c.sprite); }), 5);
        EXPECT_EQ(machine.Screen(), before);
    }
}

TEST_F(SpriteTest, MaskedDrawingWithADamagedImageLeavesNoHole) {
    Pattern();
    const auto before = machine.Screen();
    // At column 316 the mask ends at 319 and fits, while the image, five wide, ends at 320 and
    // does not. A mask of zeros drawn before the image was checked would leave a black hole.
    EXPECT_EQ(CodeOf([&] { DrawMasked(machine, 316, 10, Filled(5, 5, 9), Filled(4, 5, 0)); }), 5);
    EXPECT_EQ(machine.Screen(), before);
}

class SpriteFileTest : public SpriteTest {
protected:
    // The root is set here, so Files and Put work only from the test body on. The sprites folder
    // has to exist, as opening a stream for writing creates no folders.
    void SetUp() override {
        root = test_support::FreshTestFolder("sprites");
        fs::create_directories(root / "sprites");
    }
    void TearDown() override { fs::remove_all(root); }
    void Put(const std::string& path, const std::vector<uint8_t>& bytes) {
        std::ofstream(root / path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    fs::path root;
    platform::FileSystem Files() const { return platform::FileSystem(root); }
};

TEST_F(SpriteFileTest, CountsDecideTheBytesReadAndTheFieldsDecideWhatIsDrawn) {
    struct Case {
        const char* what;
        uint16_t a, b, bits, rows;
        std::size_t fileBytes; // pixel bytes present in the file
        std::size_t blockPixels; // pixel bytes the loaded block holds
        bool drawable;
    };
    // The block holds a x b pixels, at most 64000: 1000 x 1000 is cut to that. It can be drawn
    // when bits / 8 x rows is not 0 and not more than it holds: 32 / 8 x 5 = 20 is too much for
    // the 6 pixels of 2 x 3.
    const Case cases[] = {
        {"well formed 4x5", 4, 5, 32, 5, 20, 20, true},
        {"fields smaller than the counts", 10, 10, 16, 3, 100, 100, true},
        {"fields larger than the counts", 2, 3, 32, 5, 6, 6, false},
        {"short file completed with zeros", 4, 5, 32, 5, 7, 20, true},
        {"counts larger than any screen", 1000, 1000, 24, 2, 10, 64000, true},
        {"counts of zero", 0, 0, 32, 5, 20, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> pixels(c.fileBytes);
        // Starting at 1, with at most 100 pixels, no value is 0 or 0xEE, so file bytes differ from
        // both the filling zeros and the screen's colour.
        for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i + 1);
        Put("sprites/s.awd", SpriteFile(c.a, c.b, c.bits, c.rows, pixels));
        const platform::FileSystem f = Files();
        // The measure is not cut to 64000: counts of 1000 x 1000 give 1000004, though the loaded
        // block has 64004 bytes.
        EXPECT_EQ(MeasureSpriteFile(f, "sprites/s.awd"), static_cast<uint32_t>(c.a) * c.b + 4);
        Sprite sprite;
        LoadSpriteFile(f, "sprites/s.awd", sprite);
        ASSERT_EQ(sprite.block.size(), c.blockPixels + 4);
        EXPECT_EQ(sprite.ImageBits(), c.bits);
        EXPECT_EQ(sprite.ImageRows(), c.rows);
        machine.Screen().fill(0xEE);
        const int16_t code = CodeOf([&] { DrawSprite(machine, 0, 0, sprite, DrawMode::Replace); });
        if (!c.drawable) {
            EXPECT_EQ(code, 5);
            continue;
        }
        EXPECT_EQ(code, 0);
        const int width = c.bits / 8;
        for (int y = 0; y < c.rows; ++y)
            for (int x = 0; x < width; ++x) {
                const std::size_t i = static_cast<std::size_t>(y * width + x);
                // Pixels past the end of a short file read as 0: of the 20 in the 4x5 case, the
                // first 7 come from the file.
                EXPECT_EQ(At(x, y), i < c.fileBytes ? pixels[i] : 0) << x << "," << y;
            }
        // The first pixel right of the sprite and the first below it keep the fill, so the fields
        // alone set the size drawn.
        EXPECT_EQ(At(width, 0), 0xEE);
        EXPECT_EQ(At(0, c.rows), 0xEE);
    }
}

TEST_F(SpriteFileTest, MissingFilesGiveEmptySpritesAndLoadingGoesOn) {
    Put("sprites/n3.awd", SpriteFile(4, 5, 32, 5, std::vector<uint8_t>(20, 103)));
    Put("sprites/invmask.awd", SpriteFile(2, 2, 16, 2, {1, 2, 3, 4}));
    SpriteCatalogue catalogue;
    const platform::FileSystem f = Files();
    LoadSpriteCatalogue(catalogue, f, "sprites/");
    EXPECT_EQ(catalogue.Get("n3").Width(), 4);
    // The two counts are gone and the block begins with the fields: 16 bits and 2 rows, low byte
    // first.
    EXPECT_EQ(catalogue.Get("invmask").block, (std::vector<uint8_t>{16, 0, 2, 0, 1, 2, 3, 4}));
    EXPECT_EQ(catalogue.Get("go").block, (std::vector<uint8_t>{0, 0, 0, 0}));
    // Reading them creates nothing.
    EXPECT_FALSE(fs::exists(root / "sprites/go.awd"));
    DrawSprite(machine, 0, 0, catalogue.Get("n3"), DrawMode::Replace);
    EXPECT_EQ(At(3, 4), 103);
    // The game ends only when the missing sprite is drawn.
    EXPECT_EQ(CodeOf([&] { DrawSprite(machine, 0, 0, catalogue.Get("go"), DrawMode::Replace); }), 5);
}

TEST_F(SpriteFileTest, AMissingSpriteFolderIsCodeSeventySix) {
    // A single missing file is forgiven, but without the folder the loading itself fails.
    fs::remove_all(root / "sprites");
    SpriteCatalogue catalogue;
    const platform::FileSystem f = Files();
    EXPECT_EQ(CodeOf([&] { LoadSpriteCatalogue(catalogue, f, "sprites/"); }), 76);
}

TEST_F(SpriteTest, SavedBlocksMustFitTheirBuffer) {
    BackgroundBuffers buffers;
    struct Case {
        BackgroundBuffer* buffer;
        int x1, y1, x2, y2;
        bool fits;
    };
    // Corners are inclusive, so 0 to 39 is 40 wide. The four field bytes count too: 998 pixels
    // make a block of 1002 bytes, which fits the label buffer, and 999 make 1003, which does not.
    // The 2x499 case runs below the screen's last row and still succeeds, so here the size decides
    // and not the screen's edge.
    const Case cases[] = {
        {&buffers.playerLabel1, 0, 0, 39, 24, false}, // 1000 pixels
        {&buffers.playerLabel1, 0, 0, 26, 36, false}, // 999
        {&buffers.playerLabel1, 0, 0, 1, 498, true}, // 998, the largest
        {&buffers.playerLabel2, 0, 0, 82, 11, true}, // 996
        {&buffers.sign, 0, 0, 53, 36, true}, // 1998
        {&buffers.sign, 0, 0, 49, 39, false}, // 2000
        {&buffers.box, 0, 0, 73, 53, true}, // 3996
        {&buffers.box, 0, 0, 79, 49, false}, // 4000
        {&buffers.box, 5, 5, 4, 9, false}, // no width
        {&buffers.box, 5, 5, 9, 4, false}, // no height
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.x2 - c.x1 + 1 << "x" << c.y2 - c.y1 + 1 << " into " << c.buffer->capacity);
        // A known 1x1 sprite goes in first, so that a refused save can be shown to leave the old
        // contents alone.
        c.buffer->saved = Filled(1, 1, 42);
        const int16_t code = CodeOf([&] { SaveRect(machine, c.x1, c.y1, c.x2, c.y2, *c.buffer); });
        if (c.fits) {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(c.buffer->saved.Width(), c.x2 - c.x1 + 1);
            EXPECT_EQ(c.buffer->saved.Height(), c.y2 - c.y1 + 1);
            EXPECT_LE(c.buffer->saved.block.size(), c.buffer->capacity);
        } else {
            EXPECT_EQ(code, 5);
            EXPECT_EQ(c.buffer->saved.block, Filled(1, 1, 42).block); // nothing saved
        }
    }
}

TEST_F(SpriteTest, SavedRectangleIsRestoredExactly) {
    Pattern();
    const auto before = machine.Screen();
    BackgroundBuffers buffers;
    // The rectangle is 53 - 11 + 1 = 43 wide and 163 - 142 + 1 = 22 high, and its 950 bytes fit
    // the box buffer.
    SaveRect(machine, 11, 142, 53, 163, buffers.box);
    EXPECT_EQ(buffers.box.saved.ImageBits(), 43 * 8);
    EXPECT_EQ(buffers.box.saved.ImageRows(), 22);
    DrawSprite(machine, 11, 142, Filled(43, 22, 0), DrawMode::Replace);
    // Both drawings stay inside the saved rectangle, so restoring it must bring back the whole
    // screen.
    DrawMasked(machine, 20, 150, Filled(10, 10, 7), Filled(10, 10, 0));
    RestoreRect(machine, 11, 142, buffers.box);
    EXPECT_EQ(machine.Screen(), before);
}

TEST_F(SpriteTest, RestoringABufferNeverSavedIsCodeFive) {
    BackgroundBuffers buffers;
    EXPECT_EQ(CodeOf([&] { RestoreRect(machine, 0, 0, buffers.sign); }), 5);
}

TEST(SpriteCatalogue, NamesFollowTheLoadOrder) {
    const auto& names = SpriteCatalogue::FileNames();
    // These positions pin the order of the list: a name added, dropped or moved in the middle
    // shifts those after it.
    EXPECT_EQ(names.front(), "n0");
    EXPECT_EQ(names[19], "0");
    EXPECT_EQ(names[20], "#");
    EXPECT_EQ(names[51], "ouchnfo");
    EXPECT_EQ(names[73], "sla");
    EXPECT_EQ(names[75], "01a");
    EXPECT_EQ(names[94], "05d");
    EXPECT_EQ(names.back(), "invmask");
    const SpriteCatalogue catalogue;
    // A name outside the list is an error with a code of its own, whereas a listed sprite whose
    // file is missing is simply empty until it is drawn.
    EXPECT_EQ(CodeOf([&] { (void)catalogue.Get("nosuch"); }), 10);
}

} // namespace
} // namespace kalo
