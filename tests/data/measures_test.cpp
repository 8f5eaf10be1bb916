// The measures the data set is held to, on values known from their standards and papers.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "programs/mkdata/measures.h"

namespace kalo {
namespace {

struct LabPair {
    Lab one, two;
    double deltaE2000;
};

// Sharma, Wu and Dalal's test data for CIEDE2000 (2005), which exercises the formula's
// turns: the hue's wrap at 0 and 360 degrees, near-neutral colours, the blue region's
// rotation term and the lightness weighting.
TEST(Measures, Ciede2000MatchesThePublishedPairs) {
    const LabPair pairs[] = {
        {{50.0, 2.6772, -79.7751}, {50.0, 0.0, -82.7485}, 2.0425},
        {{50.0, 3.1571, -77.2803}, {50.0, 0.0, -82.7485}, 2.8615},
        {{50.0, -1.3802, -84.2814}, {50.0, 0.0, -82.7485}, 1.0000},
        {{50.0, 0.0, 0.0}, {50.0, -1.0, 2.0}, 2.3669},
        {{50.0, 2.49, -0.001}, {50.0, -2.49, 0.0009}, 7.1792},
        {{50.0, 2.49, -0.001}, {50.0, -2.49, 0.0011}, 7.2195},
        {{50.0, -0.001, 2.49}, {50.0, 0.0009, -2.49}, 4.8045},
        {{50.0, -0.001, 2.49}, {50.0, 0.0011, -2.49}, 4.7461},
        {{50.0, 2.5, 0.0}, {73.0, 25.0, -18.0}, 27.1492},
        {{50.0, 2.5, 0.0}, {56.0, -27.0, -3.0}, 31.9030},
        {{60.2574, -34.0099, 36.2677}, {60.4626, -34.1751, 39.4387}, 1.2644},
        {{22.7233, 20.0904, -46.6940}, {23.0331, 14.9730, -42.5619}, 2.0373},
        {{90.9257, -0.5406, -0.9208}, {88.6381, -0.8985, -0.7239}, 1.5381},
        {{2.0776, 0.0795, -1.1350}, {0.9033, -0.0636, -0.5514}, 0.9082},
    };
    for (const LabPair& p : pairs) {
        EXPECT_NEAR(DeltaE2000(p.one, p.two), p.deltaE2000, 1e-4) << p.one.l << " " << p.one.a << " " << p.one.b;
        EXPECT_NEAR(DeltaE2000(p.two, p.one), p.deltaE2000, 1e-4) << "the difference has no direction";
    }
    EXPECT_EQ(DeltaE2000({40, 10, -20}, {40, 10, -20}), 0.0);
}

TEST(Measures, LabAndContrastOfTheScreensPrimaries) {
    struct Known {
        Rgb colour;
        Lab lab;
        double luminance;
    };
    const Known known[] = {
        {{1, 1, 1}, {100, 0, 0}, 1.0},
        {{0, 0, 0}, {0, 0, 0}, 0.0},
        {{1, 0, 0}, {53.24, 80.09, 67.20}, 0.2126},
        {{0, 1, 0}, {87.73, -86.18, 83.18}, 0.7152},
        {{0, 0, 1}, {32.30, 79.19, -107.86}, 0.0722},
        {{0.5, 0.5, 0.5}, {53.39, 0, 0}, 0.2140},
    };
    for (const Known& k : known) {
        const Lab lab = ToLab(k.colour);
        EXPECT_NEAR(lab.l, k.lab.l, 0.05) << k.colour.red << k.colour.green << k.colour.blue;
        EXPECT_NEAR(lab.a, k.lab.a, 0.1);
        EXPECT_NEAR(lab.b, k.lab.b, 0.1);
        EXPECT_NEAR(Luminance(k.colour), k.luminance, 5e-4);
    }
    EXPECT_NEAR(ContrastRatio({1, 1, 1}, {0, 0, 0}), 21.0, 1e-9);
    EXPECT_NEAR(ContrastRatio({0, 0, 0}, {1, 1, 1}), 21.0, 1e-9) << "the lighter colour goes on top";
    EXPECT_NEAR(ContrastRatio({0.3, 0.6, 0.2}, {0.3, 0.6, 0.2}), 1.0, 1e-12);
    // The 6-bit registers: 63 is full, 0 is none.
    EXPECT_NEAR(FromSixBits(63, 0, 21).red, 1.0, 1e-12);
    EXPECT_NEAR(FromSixBits(63, 0, 21).blue, 1.0 / 3.0, 1e-12);
}

TEST(Measures, EachEyeSeesGreysAsGreysAndConfusesItsOwnColours) {
    for (Vision vision : kVisions)
        for (double grey : {0.0, 0.2, 0.5, 1.0}) {
            const Lab seen = ToLab(AsSeenBy(vision, {grey, grey, grey}));
            EXPECT_NEAR(seen.l, ToLab({grey, grey, grey}).l, 1.0) << VisionName(vision) << " " << grey;
            EXPECT_LT(std::hypot(seen.a, seen.b), 2.0) << VisionName(vision) << " " << grey;
        }
    auto apart = [](Vision vision, Rgb one, Rgb two) {
        return DeltaE2000(ToLab(AsSeenBy(vision, one)), ToLab(AsSeenBy(vision, two)));
    };
    const Rgb red{0.8, 0.2, 0.1}, green{0.4, 0.5, 0.1}, blue{0.1, 0.5, 0.8}, blueGreen{0.2, 0.6, 0.4};
    const Rgb yellow{0.9, 0.85, 0.3}, pink{0.95, 0.75, 0.85};
    const double redGreen = apart(Vision::Normal, red, green);
    // Red and green look alike without red or without green cones, but not without blue.
    EXPECT_LT(apart(Vision::Protan, red, green), redGreen / 3);
    EXPECT_LT(apart(Vision::Deutan, red, green), redGreen / 3);
    EXPECT_GT(apart(Vision::Tritan, red, green), redGreen / 2);
    // Without blue cones blue and green come together, and so do yellow and pink; with them
    // they stay apart.
    for (auto [one, two] : {std::pair{blue, blueGreen}, std::pair{yellow, pink}}) {
        EXPECT_LT(apart(Vision::Tritan, one, two), apart(Vision::Normal, one, two) / 3);
        EXPECT_GT(apart(Vision::Protan, one, two), apart(Vision::Normal, one, two) / 2);
    }
    // Normal vision changes nothing.
    const Rgb seen = AsSeenBy(Vision::Normal, red);
    EXPECT_EQ(seen.red, red.red);
    EXPECT_EQ(seen.green, red.green);
    EXPECT_EQ(seen.blue, red.blue);
}

std::vector<double> Sine(double hz, double amplitude, double seconds, int rate) {
    std::vector<double> s(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate);
    return s;
}

// BS.1770: a full-scale 997 Hz sine reads -3.01; the K curve lifts the treble by about 4 dB
// and takes away the deep bass.
TEST(Measures, LoudnessFollowsTheKCurve) {
    for (int rate : {48000, 22050, 11025}) {
        const double full = Loudness(Sine(997, 1.0, 1.0, rate), rate);
        EXPECT_NEAR(full, -3.01, rate == 48000 ? 0.02 : 0.15) << rate;
        EXPECT_NEAR(Loudness(Sine(997, 0.5, 1.0, rate), rate), full - 20 * std::log10(2.0), 0.01) << rate;
        const double treble = Loudness(Sine(4000, 1.0, 1.0, rate), rate);
        EXPECT_GT(treble - full, 3.0) << rate;
        EXPECT_LT(treble - full, 4.5) << rate;
        EXPECT_LT(Loudness(Sine(20, 1.0, 1.0, rate), rate), full - 10) << rate;
    }
    EXPECT_EQ(Loudness(std::vector<double>(22050, 0.0), 22050), -70.0);
    EXPECT_EQ(Loudness({}, 22050), -70.0);
}

// A burst measures its own loudness, not the silence around it: a tone with a pause after it
// reads within a decibel of the tone alone, so a cue's quiet tail does not make it quieter.
TEST(Measures, LoudnessIsOfTheSoundNotOfItsSilences) {
    const int rate = 22050;
    for (double seconds : {0.1, 0.4, 1.0}) {
        std::vector<double> burst = Sine(1000, 0.5, seconds, rate);
        const double alone = Loudness(burst, rate);
        burst.resize(burst.size() + static_cast<std::size_t>(rate / 2), 0.0);
        EXPECT_NEAR(Loudness(burst, rate), alone, 1.0) << seconds;
    }
}

TEST(Measures, MeanOffsetIsTheAverageSample) {
    EXPECT_NEAR(MeanOffset(Sine(440, 0.8, 1.0, 22000)), 0.0, 1e-3);
    std::vector<double> square(1000);
    for (std::size_t i = 0; i < square.size(); ++i) square[i] = i % 4 == 0 ? 1.0 : -1.0; // a quarter up
    EXPECT_NEAR(MeanOffset(square), -0.5, 1e-12);
    EXPECT_EQ(MeanOffset({}), 0.0);
}

} // namespace
} // namespace kalo
