// The sound files: their format, their lengths against the sound buffer, and what is heard.
#include <cstdlib>

#include "data_set_fixture.h"
#include "programs/mkdata/catalogue.h"
#include "programs/mkdata/measures.h"

namespace kalo {
namespace {} // namespace
inline void PrintTo(const SoundCue& cue, std::ostream* out) { *out << cue.file; }
namespace {

// The bytes the game plays, 111 to L - 289, as samples of full scale at -1 and 1.
std::vector<double> Heard(const std::string& file) {
    const auto& b = FileBytes("sounds/" + file);
    std::vector<double> samples;
    for (std::size_t i = 111; i < b.size() - 288; ++i) samples.push_back((b[i] - 128) / 128.0);
    return samples;
}

double LoudnessOf(const SoundCue& cue) { return Loudness(Heard(cue.file), cue.rateHz); }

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

// No cue is drowned by another or startles: all are as loud as the set's one loudness, give
// or take a decibel and a half (the countdown's rise among them).
TEST_P(EverySound, IsAsLoudAsEveryOtherCue) {
    EXPECT_NEAR(LoudnessOf(GetParam()), TheDataSet().sounds.loudnessDb, 1.5);
}

// A wave that is not centred on silence thumps where it starts and stops; one that reaches
// 0 or 255 has been clipped.
TEST_P(EverySound, IsCentredOnSilenceAndNeverClipped) {
    const std::vector<double> heard = Heard(GetParam().file);
    EXPECT_LE(std::abs(MeanOffset(heard)), 0.02);
    const auto& b = Bytes();
    for (std::size_t i = 111; i < b.size() - 288; ++i) {
        ASSERT_GT(b[i], 0) << "byte " << i;
        ASSERT_LT(b[i], 255) << "byte " << i;
    }
}

// It fades in from silence and back to it over a few milliseconds: no click at either end.
TEST_P(EverySound, FadesInAndOutOfSilence) {
    const std::vector<double> heard = Heard(GetParam().file);
    double loudest = 0;
    for (double s : heard) loudest = std::max(loudest, std::abs(s));
    const std::size_t millisecond = static_cast<std::size_t>(GetParam().rateHz / 1000);
    ASSERT_GT(heard.size(), 4 * millisecond);
    EXPECT_LE(std::abs(heard.front()), 2 / 128.0);
    EXPECT_LE(std::abs(heard.back()), 2 / 128.0);
    for (std::size_t i = 0; i < millisecond; ++i) {
        EXPECT_LE(std::abs(heard[i]), loudest / 4) << "sample " << i << " of the start";
        EXPECT_LE(std::abs(heard[heard.size() - 1 - i]), loudest / 4) << "sample " << i << " before the end";
    }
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

// The countdown rises on purpose, a little louder each second, and stays within the set's
// loudness all the same (above).
TEST(CountdownSounds, EachLastSecondBeepsALittleLouderThanTheOneBefore) {
    double before = -70;
    for (const char* file : {"5.wav", "4.wav", "3.wav", "2.wav", "1.wav"}) {
        const double loudness = LoudnessOf({file, 22050});
        EXPECT_GT(loudness, before + 0.3) << file;
        before = loudness;
    }
}

// The quit leaves the goodbye the pause of two tenths and the fade-out, at least 0.35 s
// (the card plays 22,222 samples a second): the tune is over well within it.
TEST(Goodbye, TheTuneIsOverBeforeTheQuitEndsTheSound) {
    const std::vector<double> heard = Heard("gb.wav");
    std::size_t last = 0;
    for (std::size_t i = 0; i < heard.size(); ++i)
        if (std::abs(heard[i]) > 1 / 128.0) last = i;
    EXPECT_LE(static_cast<double>(last + 1) / 22222.0, 0.33);
    EXPECT_GE(static_cast<double>(last + 1) / 22222.0, 0.15) << "hardly a tune";
}

} // namespace
} // namespace kalo
