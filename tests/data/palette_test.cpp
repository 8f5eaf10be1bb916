// The palette: its file, the clock's ramp, and colours that every player can tell apart.
#include <array>
#include <cmath>
#include <numbers>
#include <set>

#include "data_set_fixture.h"
#include "programs/mkdata/measures.h"

namespace kalo {
namespace {

Rgb Screen(const Colour6& colour) { return FromSixBits(colour.red, colour.green, colour.blue); }

Lab Seen(const Colour6& colour, Vision eye) { return ToLab(AsSeenBy(eye, Screen(colour))); }

// CIE 1976: the plain distance in L*a*b*.
double Difference(const Colour6& p, const Colour6& q, Vision eye) { return DeltaE76(Seen(p, eye), Seen(q, eye)); }
double Difference2000(const Colour6& p, const Colour6& q, Vision eye) { return DeltaE2000(Seen(p, eye), Seen(q, eye)); }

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
    for (Vision eye : kVisions)
        for (int i = 0; i < 8; ++i)
            for (int j = i + 1; j < 8; ++j)
                EXPECT_GE(Difference(Colours()[i], Colours()[j], eye), 20.0)
                    << "colours " << i << " and " << j << " look alike with " << VisionName(eye);
}

// Trails and pickups are single pixels: each must stand out on the black field.
TEST(Palette, PlayersAndPickupsAreBrightOnBlack) {
    for (int i : {1, 2, 4, 5, 6, 7}) EXPECT_GE(Seen(Colours()[i], Vision::Normal).l, 45.0) << "colour " << i;
}

// The hue angle in Lab, 0-360 degrees.
double Hue(const Colour6& colour) {
    Lab lab = Seen(colour, Vision::Normal);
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
        EXPECT_GE(Seen(now, Vision::Normal).l, 40.0) << "colour " << shown[k] << " is hard to read on black";
        if (k == 0) continue;
        const Colour6& before = Colours()[static_cast<std::size_t>(shown[k - 1])];
        const double turn = Turn(Hue(before), Hue(now));
        EXPECT_GT(std::abs(turn), 3.0) << "colour " << shown[k] << " keeps the hue of the one before";
        if (sense == 0) sense = turn > 0 ? 1 : -1;
        EXPECT_GT(turn * sense, 0.0) << "colour " << shown[k] << " turns back towards calm";
        EXPECT_GE(Difference(before, now, Vision::Normal), 8.0) << "colour " << shown[k] << " is no change";
    }
    // Calm is a green, the alarm a red, and red is the alarm's strongest part.
    EXPECT_LE(std::abs(Turn(160.0, Hue(Colours()[255]))), 45.0) << "the calm colour is no green";
    EXPECT_LE(std::abs(Turn(10.0, Hue(Colours()[224]))), 40.0) << "the alarm is no red";
    EXPECT_GT(Colours()[224].red, Colours()[224].green);
    EXPECT_GT(Colours()[224].red, Colours()[224].blue);
}

// The closing wall paints its band in the clock's colour of the moment: the band must never
// pass for a trail or a pickup, and the wall must show against it, with any eye.
TEST(Palette, ClockColoursNeverComeNearAPlayerOrAPickup) {
    for (int c = 224; c <= 255; ++c) {
        const Colour6& clock = Colours()[static_cast<std::size_t>(c)];
        for (Vision eye : kVisions) {
            for (int shown : {1, 2, 4, 5, 6, 7})
                EXPECT_GE(Difference(clock, Colours()[static_cast<std::size_t>(shown)], eye), 20.0)
                    << "clock colour " << c << " is near colour " << shown << " with " << VisionName(eye);
            EXPECT_GE(Difference(clock, Colours()[3], eye), 15.0)
                << "clock colour " << c << " hides the wall with " << VisionName(eye);
        }
    }
}

// The clock's digits are read at a glance on the black strip, late in the round as early:
// every colour it shows is bright, and from 30 seconds on (244 and after) each change is
// plain to see, so the alarm builds step by step.
TEST(Palette, ClockStaysBrightAndItsLateStepsArePlain) {
    const std::array<int, 11> shown{255, 254, 253, 252, 248, 244, 240, 236, 232, 228, 224};
    const Rgb black{};
    for (std::size_t k = 0; k < shown.size(); ++k) {
        const Colour6& now = Colours()[static_cast<std::size_t>(shown[k])];
        EXPECT_GE(ContrastRatio(Screen(now), black), 6.0) << "colour " << shown[k] << " is dim on black";
        if (shown[k] > 244) continue;
        const Colour6& before = Colours()[static_cast<std::size_t>(shown[k - 1])];
        EXPECT_GE(Difference2000(before, now, Vision::Normal), 6.0)
            << "the step from " << shown[k - 1] << " to " << shown[k] << " is hard to see";
    }
}

// A pickup is one pixel among trails and walls: it must never pass for either, with any eye.
TEST(Palette, PickupsStandApartFromBothTrailsAndTheWallForEveryEye) {
    for (Vision eye : kVisions)
        for (int pickup = 4; pickup <= 7; ++pickup)
            for (int field : {1, 2, 3})
                EXPECT_GE(Difference2000(Colours()[static_cast<std::size_t>(pickup)],
                                         Colours()[static_cast<std::size_t>(field)], eye),
                          20.0)
                    << "pickup colour " << pickup << " looks like colour " << field << " with " << VisionName(eye);
}

// The controls screen prints the key being asked for in its player's colour and the others
// in the wall's grey: the lit key must be the brighter one.
TEST(Palette, PlayersAreClearlyBrighterThanTheWall) {
    for (int player : {1, 2})
        EXPECT_GE(Seen(Colours()[static_cast<std::size_t>(player)], Vision::Normal).l,
                  Seen(Colours()[3], Vision::Normal).l + 10.0)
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
            EXPECT_GE(Difference(Colours()[3], Colours()[static_cast<std::size_t>(c)], Vision::Normal), 25.0)
                << level.bitmap << " colour " << c;
            EXPECT_GE(Difference(Colours()[3], Colours()[static_cast<std::size_t>(c)], Vision::Deutan), 25.0)
                << level.bitmap << " colour " << c;
            for (int shown : {1, 2, 4, 5, 6, 7})
                EXPECT_GE(Seen(Colours()[static_cast<std::size_t>(shown)], Vision::Normal).l -
                              Seen(Colours()[static_cast<std::size_t>(c)], Vision::Normal).l,
                          20.0)
                    << "colour " << shown << " on " << level.bitmap << "'s colour " << c;
        }
    }
}

} // namespace
} // namespace kalo
