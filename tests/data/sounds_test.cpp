// The sound files: their format, their lengths against the sound buffer, and what is heard.
#include <cstdlib>

#include "data_set_fixture.h"
#include "programs/mkdata/catalogue.h"

namespace kalo {
namespace {} // namespace
inline void PrintTo(const SoundCue& cue, std::ostream* out) { *out << cue.file; }
namespace {

class EverySound : public testing::TestWithParam<SoundCue> {
protected:
    const std::vector<uint8_t>& Bytes() const { return FileBytes("sounds/" + GetParam().file); }
};

TEST_P(EverySound, IsAnEightBitMonoWaveAtItsCuesRate) {
    const auto& b = Bytes();
    ASSERT_GE(b.size(), 44u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    EXPECT_EQ(U32(b, 4), b.size() - 8);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(U32(b, 16), 16u);
    EXPECT_EQ(U16(b, 20), 1u); // PCM
    EXPECT_EQ(U16(b, 22), 1u); // mono
    EXPECT_EQ(U32(b, 24), static_cast<uint32_t>(GetParam().rateHz));
    EXPECT_EQ(U32(b, 28), static_cast<uint32_t>(GetParam().rateHz));
    EXPECT_EQ(U16(b, 32), 1u);
    EXPECT_EQ(U16(b, 34), 8u);
    EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
    EXPECT_EQ(U32(b, 40), b.size() - 44);
}

// The game plays L - 399 bytes from buffer byte 68 of a 32767-byte buffer.
TEST_P(EverySound, TransferStaysInsideTheSoundBuffer) {
    const long length = static_cast<long>(Bytes().size());
    EXPECT_GE(length - 399, 1) << "nothing would play";
    EXPECT_LE(68 + (length - 399) - 1, 32766) << "the transfer would run past the buffer";
}

// Bytes 111 to L - 289 are played; the rest is never heard and holds silence.
TEST_P(EverySound, PlayedPartIsHeardAndTheRestIsSilence) {
    const auto& b = Bytes();
    const std::size_t firstPlayed = 111, endPlayed = b.size() - 288;
    int loudest = 0;
    for (std::size_t i = firstPlayed; i < endPlayed; ++i) loudest = std::max(loudest, std::abs(b[i] - 128));
    EXPECT_GE(loudest, 60) << "too quiet";
    for (std::size_t i = 44; i < firstPlayed; ++i) ASSERT_EQ(b[i], 128) << "unplayed byte " << i;
    for (std::size_t i = endPlayed; i < b.size(); ++i) ASSERT_EQ(b[i], 128) << "unplayed byte " << i;
}

INSTANTIATE_TEST_SUITE_P(Cues, EverySound, testing::ValuesIn(SoundCues()), [](const auto& test) {
    std::string name = test.param.file.substr(0, test.param.file.find('.'));
    return std::isdigit(static_cast<unsigned char>(name[0])) ? "n" + name : name;
});

// Pitch from how often the wave crosses its middle.
double CrossingsPerSecond(const std::string& file) {
    const auto& b = FileBytes("sounds/" + file);
    int crossings = 0;
    std::size_t first = 0, last = 0;
    for (std::size_t i = 112; i < b.size() - 288; ++i)
        if ((b[i - 1] < 128) != (b[i] < 128)) {
            if (crossings == 0) first = i;
            last = i;
            ++crossings;
        }
    return crossings > 1 ? (crossings - 1) * 22050.0 / static_cast<double>(last - first) : 0.0;
}

TEST(CountdownSounds, EachLastSecondBeepsHigherThanTheOneBefore) {
    double before = 0;
    for (const char* file : {"5.wav", "4.wav", "3.wav", "2.wav", "1.wav"}) {
        double pitch = CrossingsPerSecond(file);
        EXPECT_GT(pitch, before * 1.05) << file;
        before = pitch;
    }
}

} // namespace
} // namespace kalo
