// How a person sees a colour and hears a sound, in numbers: CIE L*a*b* and the CIEDE2000
// difference, how an eye without one kind of cone sees a colour, the contrast of two
// colours on a screen, and a loudness of short sounds. mkdata sets its sounds' levels by
// it, and the data tests hold the palette and the sounds to it.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace kalo {

// A colour of the screen: red, green and blue, 0 to 1 each (gamma-encoded sRGB).
struct Rgb {
    double red = 0, green = 0, blue = 0;
};
// A colour register's 6-bit components (0-63) as the screen shows them.
Rgb FromSixBits(int red, int green, int blue);

struct Lab {
    double l = 0, a = 0, b = 0;
};
// CIE L*a*b* of an sRGB colour under daylight (D65).
Lab ToLab(const Rgb& colour);
// The relative luminance Y of an sRGB colour, 0 for black to 1 for white.
double Luminance(const Rgb& colour);
// The contrast ratio of two colours, (Y1 + 0.05) / (Y2 + 0.05) with the lighter on top:
// 1 for equal colours, 21 for white on black.
double ContrastRatio(const Rgb& one, const Rgb& two);

// The simple Euclidean distance in L*a*b* (CIE 1976).
double DeltaE76(const Lab& one, const Lab& two);
// The CIEDE2000 difference (with kL = kC = kH = 1): about 1 is the smallest difference most
// people can see side by side, 20 and more is plain at a glance.
double DeltaE2000(const Lab& one, const Lab& two);

// The four ways of seeing colour the game is made for: normal vision and the three kinds
// of dichromacy, without red (protanopia), green (deuteranopia) or blue (tritanopia) cones.
enum class Vision { Normal, Protan, Deutan, Tritan };
inline constexpr std::array<Vision, 4> kVisions{Vision::Normal, Vision::Protan, Vision::Deutan, Vision::Tritan};
const char* VisionName(Vision vision);
// The colour as that eye sees it (Machado, Oliveira and Fernandes 2009 at full severity,
// worked on linear RGB).
Rgb AsSeenBy(Vision vision, const Rgb& colour);

// The loudness of a short sound in dB, gated as ITU-R BS.1770 measures programmes but in
// blocks short enough for a click: the samples (full scale at -1 and 1) weighted by the
// standard's K curve (a high-pass below about 40 Hz, 4 dB more above 2 kHz), their mean
// square in 50 ms blocks a quarter block apart, the blocks under -70 left out, then those
// 10 dB under the mean of the rest; -0.691 dB puts a full-scale 997 Hz sine at -3.01.
// Silence measures -70.
double Loudness(std::span<const double> samples, int rateHz);
// The mean of the samples, as a share of full scale.
double MeanOffset(std::span<const double> samples);

} // namespace kalo
