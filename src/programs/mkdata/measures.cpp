// Colour and loudness measures: L*a*b*, CIEDE2000, dichromat vision, contrast, loudness.
#include "programs/mkdata/measures.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace kalo {

namespace {

// Works out colour differences and loudness with functions that keep no state between calls.
// Luminance, ToLab and AsSeenBy first undo the gamma with Linear, because light adds up properly
// only on linear values; AsSeenBy encodes its result again, so it can go back into ToLab or
// ContrastRatio. The Lab values feed the two difference functions. On the sound side, Loudness
// runs the samples through two Biquad filters in series, averages the squares in blocks and gates
// those.
constexpr double kPi = std::numbers::pi;

// The sRGB curve, straight near black and a power above that: 0.5 becomes about 0.214. Encoded is
// its inverse.
double Linear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double Encoded(double c) { return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055; }

using Matrix = std::array<std::array<double, 3>, 3>;
// Each row of these matrices mixes linear red, green and blue into one seen component. The rows
// add up to 1 but for rounding, so greys stay grey.
constexpr Matrix kProtanopia{
    {{0.152286, 1.052583, -0.204868}, {0.114503, 0.786281, 0.099216}, {-0.003882, -0.048116, 1.051998}}};
constexpr Matrix kDeuteranopia{
    {{0.367322, 0.860646, -0.227968}, {0.280085, 0.672501, 0.047413}, {-0.011820, 0.042940, 0.968881}}};
constexpr Matrix kTritanopia{
    {{1.255528, -0.076749, -0.178779}, {-0.078411, 0.930809, 0.147602}, {0.004733, 0.691367, 0.303900}}};

double Degrees(double radians) { return radians * 180.0 / kPi; }
double Radians(double degrees) { return degrees * kPi / 180.0; }

// The hue angle of (a, b), 0 to 360 degrees; 0 for a grey.
double HueAngle(double a, double b) {
    if (a == 0 && b == 0) return 0;
    // atan2 answers from -180 to 180 degrees, so a = 0, b = -1 gives -90, which becomes 270.
    const double h = Degrees(std::atan2(b, a));
    return h < 0 ? h + 360 : h;
}

// A biquad section, direct form I.
struct Biquad {
    // The coefficients are already divided by a0. They must stay first and in this order, because
    // Shelf and HighPass fill them by position.
    double b0, b1, b2, a1, a2;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    double Step(double x) {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        // The older value moves first; the other way round, x2 would receive the new sample.
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// The two stages of BS.1770's K weighting, designed for any rate from their analogue
// prototypes (the constants that give the standard's 48 kHz coefficients exactly).
Biquad Shelf(int rateHz) {
    const double f0 = 1681.974450955533, gainDb = 3.999843853973347, q = 0.7071752369554196;
    // The tangent makes up for the frequency warping of the bilinear transform. It needs a rate
    // above twice f0, about 3364 Hz here, to stay positive.
    const double k = std::tan(kPi * f0 / rateHz);
    const double vh = std::pow(10.0, gainDb / 20.0), vb = std::pow(vh, 0.4996667741545416);
    const double a0 = 1.0 + k / q + k * k;
    return {(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
            2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
}
Biquad HighPass(int rateHz) {
    const double f0 = 38.13547087602444, q = 0.5003270373238773;
    const double k = std::tan(kPi * f0 / rateHz);
    const double a0 = 1.0 + k / q + k * k;
    // The first three coefficients add up to 0, so a constant offset in the samples dies away
    // instead of counting as loudness.
    return {1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
}

// Needs a mean square above 0, so callers test for that first.
double LoudnessOf(double meanSquare) { return -0.691 + 10.0 * std::log10(meanSquare); }

} // namespace

Rgb FromSixBits(int red, int green, int blue) { return {red / 63.0, green / 63.0, blue / 63.0}; }

double Luminance(const Rgb& c) { return 0.2126 * Linear(c.red) + 0.7152 * Linear(c.green) + 0.0722 * Linear(c.blue); }

double ContrastRatio(const Rgb& one, const Rgb& two) {
    const double y1 = Luminance(one), y2 = Luminance(two);
    return (std::max(y1, y2) + 0.05) / (std::min(y1, y2) + 0.05);
}

Lab ToLab(const Rgb& colour) {
    const double r = Linear(colour.red), g = Linear(colour.green), b = Linear(colour.blue);
    const double x = 0.4124 * r + 0.3576 * g + 0.1805 * b;
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const double z = 0.0193 * r + 0.1192 * g + 0.9505 * b;
    auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; };
    // Dividing by the D65 white point brings white to about 1 in all three, hence L near 100 and a
    // and b near 0.
    const double fx = f(x / 0.95047), fy = f(y), fz = f(z / 1.08883);
    return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

double DeltaE76(const Lab& one, const Lab& two) { return std::hypot(one.l - two.l, one.a - two.a, one.b - two.b); }

double DeltaE2000(const Lab& one, const Lab& two) {
    // Sharma, Wu and Dalal, "The CIEDE2000 color-difference formula", 2005.
    const double c1 = std::hypot(one.a, one.b), c2 = std::hypot(two.a, two.b);
    const double cMean7 = std::pow((c1 + c2) / 2.0, 7.0);
    // Stretches the a axis for dull colours: g is 0.5 at zero chroma and falls towards 0 as chroma
    // grows.
    const double g = 0.5 * (1.0 - std::sqrt(cMean7 / (cMean7 + std::pow(25.0, 7.0))));
    const double a1 = (1.0 + g) * one.a, a2 = (1.0 + g) * two.a;
    const double cp1 = std::hypot(a1, one.b), cp2 = std::hypot(a2, two.b);
    const double hp1 = HueAngle(a1, one.b), hp2 = HueAngle(a2, two.b);

    const double dL = two.l - one.l, dC = cp2 - cp1;
    double dh = 0;
    // A grey has no hue, so its hue difference stays 0. Otherwise the shorter way round is taken:
    // from 350 to 10 gives -340, then 20.
    if (cp1 * cp2 != 0) {
        dh = hp2 - hp1;
        if (dh > 180) dh -= 360;
        if (dh < -180) dh += 360;
    }
    const double dH = 2.0 * std::sqrt(cp1 * cp2) * std::sin(Radians(dh / 2.0));

    const double lMean = (one.l + two.l) / 2.0, cpMean = (cp1 + cp2) / 2.0;
    double hMean = hp1 + hp2;
    // The mean hue also goes the short way: 300 and 20 add up to 320 and give 340, while 350 and
    // 10 give 0. With a grey the sum is left whole, since its hue is 0 and the sum is already the
    // other colour's hue.
    if (cp1 * cp2 != 0) {
        if (std::abs(hp1 - hp2) <= 180)
            hMean /= 2.0;
        else
            hMean = hMean < 360 ? (hMean + 360) / 2.0 : (hMean - 360) / 2.0;
    }
    const double t = 1.0 - 0.17 * std::cos(Radians(hMean - 30)) + 0.24 * std::cos(Radians(2 * hMean)) +
                     0.32 * std::cos(Radians(3 * hMean + 6)) - 0.20 * std::cos(Radians(4 * hMean - 63));
    // Largest at hue 275, in the blues, and fading on both sides; it drives rt, which ties the
    // chroma and hue differences together there.
    const double dTheta = 30.0 * std::exp(-std::pow((hMean - 275.0) / 25.0, 2.0));
    const double cpMean7 = std::pow(cpMean, 7.0);
    const double rc = 2.0 * std::sqrt(cpMean7 / (cpMean7 + std::pow(25.0, 7.0)));
    const double l50 = (lMean - 50.0) * (lMean - 50.0);
    // Smallest at a mean lightness of 50, so a lightness step counts most among mid tones.
    const double sl = 1.0 + 0.015 * l50 / std::sqrt(20.0 + l50);
    const double sc = 1.0 + 0.045 * cpMean;
    const double sh = 1.0 + 0.015 * cpMean * t;
    const double rt = -std::sin(Radians(2.0 * dTheta)) * rc;
    const double l = dL / sl, c = dC / sc, h = dH / sh;
    return std::sqrt(l * l + c * c + h * h + rt * c * h);
}

const char* VisionName(Vision vision) {
    switch (vision) {
    case Vision::Normal: return "normal vision";
    case Vision::Protan: return "protanopia";
    case Vision::Deutan: return "deuteranopia";
    case Vision::Tritan: return "tritanopia";
    }
    return "?";
}

Rgb AsSeenBy(Vision vision, const Rgb& colour) {
    const Matrix* m = nullptr;
    switch (vision) {
    case Vision::Normal: return colour;
    case Vision::Protan: m = &kProtanopia; break;
    case Vision::Deutan: m = &kDeuteranopia; break;
    case Vision::Tritan: m = &kTritanopia; break;
    }
    const std::array<double, 3> rgb{Linear(colour.red), Linear(colour.green), Linear(colour.blue)};
    // The matrices have negative entries, so a mix can leave 0 to 1 and is clamped before
    // encoding: pure red under protanopia gives a blue of -0.003882, which becomes 0.
    std::array<double, 3> seen{};
    for (std::size_t i = 0; i < 3; ++i)
        seen[i] = Encoded(std::clamp((*m)[i][0] * rgb[0] + (*m)[i][1] * rgb[1] + (*m)[i][2] * rgb[2], 0.0, 1.0));
    return {seen[0], seen[1], seen[2]};
}

double Loudness(std::span<const double> samples, int rateHz) {
    // Fresh filters for each call, so no sound inherits the history of the one before.
    Biquad shelf = Shelf(rateHz), highPass = HighPass(rateHz);
    std::vector<double> squares(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double z = highPass.Step(shelf.Step(samples[i]));
        squares[i] = z * z;
    }
    // 50 ms blocks, a quarter of a block apart; a sound shorter than a block is one block.
    const std::size_t block = std::max<std::size_t>(1, static_cast<std::size_t>(rateHz) / 20);
    // At 11025 Hz a block is 551 samples and the hop 137. The minimum of 1 keeps the loop below
    // moving at very low rates.
    const std::size_t hop = std::max<std::size_t>(1, block / 4);
    std::vector<double> blocks;
    if (squares.size() <= block) {
        double sum = 0;
        for (double s : squares) sum += s;
        if (!squares.empty()) blocks.push_back(sum / static_cast<double>(squares.size()));
    } else {
        // Only whole blocks count: 1000 samples at 11025 Hz give starts 0, 137, 274 and 411, and
        // the last 38 samples fall in none.
        for (std::size_t start = 0; start + block <= squares.size(); start += hop) {
            double sum = 0;
            for (std::size_t i = start; i < start + block; ++i) sum += squares[i];
            blocks.push_back(sum / static_cast<double>(block));
        }
    }
    // The absolute gate at -70, then the relative gate 10 dB under what passed it.
    auto gatedMean = [&](double gate) {
        // Averages the energies, not the decibels, of the blocks above the gate. The test for e >
        // 0 keeps zero out of the logarithm, and 0 comes back when nothing passes.
        double sum = 0;
        int count = 0;
        for (double e : blocks)
            if (e > 0 && LoudnessOf(e) > gate) {
                sum += e;
                ++count;
            }
        return count > 0 ? sum / count : 0.0;
    };
    const double passed = gatedMean(-70.0);
    if (passed <= 0) return -70.0;
    // If the blocks that passed average -20, the second gate lies at -30, so quiet tails do not
    // pull the result down.
    const double mean = gatedMean(LoudnessOf(passed) - 10.0);
    return mean > 0 ? LoudnessOf(mean) : -70.0;
}

double MeanOffset(std::span<const double> samples) {
    if (samples.empty()) return 0;
    double sum = 0;
    for (double s : samples) sum += s;
    return sum / static_cast<double>(samples.size());
}

} // namespace kalo
