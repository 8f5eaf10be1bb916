// The palette: its file, the clock's ramp, and colours that every player can tell apart.
#include <array>
#include <cmath>
#include <numbers>
#include <set>

#include "data_set_fixture.h"

namespace kalo {
namespace {

struct Lab {
    double l, a, b;
};

double Linear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

// How a colour looks to an eye that lacks one kind of cone (Machado, Oliveira and Fernandes
// 2009, full severity), worked on linear RGB.
using Matrix = std::array<std::array<double, 3>, 3>;
constexpr Matrix kNormal{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
constexpr Matrix kProtanopia{
    {{0.152286, 1.052583, -0.204868}, {0.114503, 0.786281, 0.099216}, {-0.003882, -0.048116, 1.051998}}};
constexpr Matrix kDeuteranopia{
    {{0.367322, 0.860646, -0.227968}, {0.280085, 0.672501, 0.047413}, {-0.011820, 0.042940, 0.968881}}};
constexpr Matrix kTritanopia{
    {{1.255528, -0.076749, -0.178779}, {-0.078411, 0.930809, 0.147602}, {0.004733, 0.691367, 0.303900}}};

struct Eye {
    const char* name;
    const Matrix* matrix;
};
constexpr std::array<Eye, 4> kEyes{{{"normal", &kNormal},
                                    {"protanopia", &kProtanopia},
                                    {"deuteranopia", &kDeuteranopia},
                                    {"tritanopia", &kTritanopia}}};

Lab Seen(const Colour6& colour, const Matrix& eye) {
    std::array<double, 3> rgb{Linear(colour.red / 63.0), Linear(colour.green / 63.0), Linear(colour.blue / 63.0)};
    std::array<double, 3> s{};
    for (std::size_t i = 0; i < 3; ++i)
        s[i] = std::clamp(eye[i][0] * rgb[0] + eye[i][1] * rgb[1] + eye[i][2] * rgb[2], 0.0, 1.0);
    double x = 0.4124 * s[0] + 0.3576 * s[1] + 0.1805 * s[2];
    double y = 0.2126 * s[0] + 0.7152 * s[1] + 0.0722 * s[2];
    double z = 0.0193 * s[0] + 0.1192 * s[1] + 0.9505 * s[2];
    auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; };
    double fx = f(x / 0.95047), fy = f(y), fz = f(z / 1.08883);
    return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

double Difference(const Colour6& p, const Colour6& q, const Matrix& eye) {
    Lab a = Seen(p, eye), b = Seen(q, eye);
    return std::hypot(a.l - b.l, a.a - b.a, a.b - b.b);
}

const std::array<Colour6, 256>& Colours() { return TheDataSet().palette.colours; }

TEST(Palette, FileHoldsTheColoursAsSixBitValues) {
    const auto& bytes = FileBytes("system/kalo!.pal");
    ASSERT_EQ(bytes.size(), 768u);
    for (uint8_t b : bytes) EXPECT_LE(b, 63);
    // Entry 0 is black: the screen's background before anything is drawn.
    EXPECT_EQ(bytes[0] + bytes[1] + bytes[2], 0);
}

// The field's colours: black, both players, the wall, the four pickups.
TEST(Palette, FieldColoursStayApartForEveryEye) {
    for (const Eye& eye : kEyes)
        for (int i = 0; i < 8; ++i)
            for (int j = i + 1; j < 8; ++j)
                EXPECT_GE(Difference(Colours()[i], Colours()[j], *eye.matrix), 20.0)
                    << "colours " << i << " and " << j << " look alike with " << eye.name;
}

// Trails and pickups are single pixels: each must stand out on the black field.
TEST(Palette, PlayersAndPickupsAreBrightOnBlack) {
    for (int i : {1, 2, 4, 5, 6, 7}) EXPECT_GE(Seen(Colours()[i], kNormal).l, 45.0) << "colour " << i;
}

// The hue angle in Lab, 0-360 degrees.
double Hue(const Colour6& colour) {
    Lab lab = Seen(colour, kNormal);
    double degrees = std::atan2(lab.b, lab.a) * 180.0 / std::numbers::pi;
    return degrees < 0 ? degrees + 360.0 : degrees;
}

// The shorter turn from one hue to another, -180 to 180 degrees.
double Turn(double from, double to) { return std::remainder(to - from, 360.0); }

TEST(Palette, ClockTurnsFromCalmToAlarmAsTimeRunsOut) {
    const std::array<int, 11> shown{255, 254, 253, 252, 248, 244, 240, 236, 232, 228, 224};
    int sense = 0; // the way the hue turns: every step the same way round the colour wheel
    for (std::size_t k = 0; k < shown.size(); ++k) {
        const Colour6& now = Colours()[static_cast<std::size_t>(shown[k])];
        EXPECT_GE(Seen(now, kNormal).l, 40.0) << "colour " << shown[k] << " is hard to read on black";
        if (k == 0) continue;
        const Colour6& before = Colours()[static_cast<std::size_t>(shown[k - 1])];
        const double turn = Turn(Hue(before), Hue(now));
        EXPECT_GT(std::abs(turn), 3.0) << "colour " << shown[k] << " keeps the hue of the one before";
        if (sense == 0) sense = turn > 0 ? 1 : -1;
        EXPECT_GT(turn * sense, 0.0) << "colour " << shown[k] << " turns back towards calm";
        EXPECT_GE(Difference(before, now, kNormal), 8.0) << "colour " << shown[k] << " is no change";
    }
    // Calm is a green, the alarm a red, and red is the alarm's strongest part.
    EXPECT_LE(std::abs(Turn(160.0, Hue(Colours()[255]))), 45.0) << "the calm colour is no green";
    EXPECT_LE(std::abs(Turn(10.0, Hue(Colours()[224]))), 40.0) << "the alarm is no red";
    EXPECT_GT(Colours()[224].red, Colours()[224].green);
    EXPECT_GT(Colours()[224].red, Colours()[224].blue);
}

// The closing wall paints its band in the clock's colour of the moment: the band must never
// pass for a trail or a pickup, with any eye, and the wall must show against it.
TEST(Palette, ClockColoursNeverComeNearAPlayerOrAPickup) {
    for (int c = 224; c <= 255; ++c) {
        const Colour6& clock = Colours()[static_cast<std::size_t>(c)];
        for (const Eye& eye : kEyes)
            for (int shown : {1, 2, 4, 5, 6, 7})
                EXPECT_GE(Difference(clock, Colours()[static_cast<std::size_t>(shown)], *eye.matrix), 20.0)
                    << "clock colour " << c << " is near colour " << shown << " with " << eye.name;
        EXPECT_GE(Difference(clock, Colours()[3], kNormal), 15.0) << "clock colour " << c << " hides the wall";
    }
}

// The controls screen prints the key being asked for in its player's colour and the others
// in the wall's grey: the lit key must be the brighter one.
TEST(Palette, PlayersAreClearlyBrighterThanTheWall) {
    for (int player : {1, 2})
        EXPECT_GE(Seen(Colours()[static_cast<std::size_t>(player)], kNormal).l, Seen(Colours()[3], kNormal).l + 10.0)
            << "player " << player;
}

// The wall must not be mistaken for an arena's decoration, and trails and pickups must show
// on it as well as on black.
TEST(Palette, WallPlayersAndPickupsStandOutFromEveryArenaDecoration) {
    for (const LevelSource& level : TheDataSet().levels) {
        Picture picture(level.bitmap);
        std::set<int> decoration;
        for (int y = 10; y < 190; ++y)
            for (int x = 70; x < 308; ++x)
                if (picture.At(x, y) >= 8) decoration.insert(picture.At(x, y));
        for (int c : decoration) {
            EXPECT_GE(Difference(Colours()[3], Colours()[static_cast<std::size_t>(c)], kNormal), 25.0)
                << level.bitmap << " colour " << c;
            EXPECT_GE(Difference(Colours()[3], Colours()[static_cast<std::size_t>(c)], kDeuteranopia), 25.0)
                << level.bitmap << " colour " << c;
            for (int shown : {1, 2, 4, 5, 6, 7})
                EXPECT_GE(Seen(Colours()[static_cast<std::size_t>(shown)], kNormal).l -
                              Seen(Colours()[static_cast<std::size_t>(c)], kNormal).l,
                          20.0)
                    << "colour " << shown << " on " << level.bitmap << "'s colour " << c;
        }
    }
}

} // namespace
} // namespace kalo
