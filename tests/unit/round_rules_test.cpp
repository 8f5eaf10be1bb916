// The round's rules that decide without a screen: steering, colours, crashes, the round's
// result, pickups, the clock's text and the intervals of the closing wall.
#include <gtest/gtest.h>

#include "round/collisions.h"
#include "round/pickups.h"
#include "round/round_clock.h"
#include "round/round_setup.h"
#include "round/step.h"

namespace kalo {
namespace {

// Steer refuses just one kind of turn, the straight reversal, and then returns the old direction
// unchanged. A standing player has no opposite direction, so the last row of cases accepts all
// four.
TEST(Steering, TurnsAnyWayButStraightBack) {
    struct Case {
        int16_t from, wanted, result;
    };
    const Case cases[] = {
        {kUp, kDown, kUp},     {kDown, kUp, kDown},       {kLeft, kRight, kLeft},    {kRight, kLeft, kRight},
        {kUp, kLeft, kLeft},   {kUp, kRight, kRight},     {kUp, kUp, kUp},           {kLeft, kDown, kDown},
        {kStanding, kUp, kUp}, {kStanding, kDown, kDown}, {kStanding, kLeft, kLeft}, {kStanding, kRight, kRight},
    };
    for (const Case& c : cases) EXPECT_EQ(Steer(c.from, c.wanted), c.result) << c.from << " " << c.wanted;
}

TEST(Steering, TheFirstEqualBindingCountsInThePlayersOrder) {
    // An arrow key is a zero byte followed by a scan code. The zero byte is built with a count
    // because a plain "\0H" literal would end at the zero and give an empty string.
    const std::string arrowUp = std::string(1, '\0') + "H";
    KeyBindings keys;
    // Each list is indexed by player number, so slot 0 stays empty and belongs to nobody. The
    // index that matches is the player MatchSteeringKey reports.
    keys.up = {"", arrowUp, "W"};
    keys.down = {"", std::string(1, '\0') + "P", "S"};
    // J is player 1's left and player 2's right.
    keys.left = {"", "J", "A"};
    keys.right = {"", std::string(1, '\0') + "M", "J"};
    struct Case {
        std::string key;
        int player;
        int16_t wanted;
    };
    // The last four rows are the near misses. Matching is exact, so "w" does not find "W"; the
    // empty key must not match the empty slot 0 and report a binding; and an extended key that is
    // not bound gives player 0.
    const Case cases[] = {
        {arrowUp, 1, kUp}, {"W", 2, kUp}, {"S", 2, kDown}, {"J", 1, kLeft},
        {"A", 2, kLeft},   {"w", 0, 0},   {"", 0, 0},      {std::string(1, '\0') + "K", 0, 0},
    };
    for (const Case& c : cases) {
        const SteeringMatch m = MatchSteeringKey(keys, c.key);
        EXPECT_EQ(m.player, c.player) << c.key;
        // With player 0 there is no match, so the case's wanted value is just a filler and is not
        // compared.
        if (c.player != 0) {
            EXPECT_EQ(m.wanted, c.wanted) << c.key;
        }
    }
    EXPECT_EQ(ToCapitals("w"), "W");
    // The end of the range matters here: "z" must still be converted, while "{", the character
    // right after it, must not. A two-byte key has to come back whole, zero byte included.
    EXPECT_EQ(ToCapitals("z"), "Z");
    EXPECT_EQ(ToCapitals(std::string(1, '\0') + "H"), std::string(1, '\0') + "H");
    EXPECT_EQ(ToCapitals("1"), "1");
    EXPECT_EQ(ToCapitals("{"), "{");
}

TEST(Colours, OnlyTrailsAndWallsCrashAndPickupsGoOnFreePixels) {
    // The sweep also covers the colours that are neither. -1 and 4 to 7 do not crash a head, yet a
    // pickup may not be placed on them, so the two rules are not each other's opposite.
    for (int16_t c = -1; c <= 255; ++c) {
        EXPECT_EQ(IsCrashColour(c), c >= 1 && c <= 3) << c;
        EXPECT_EQ(IsFreeForPickup(c), c == 0 || c >= 8) << c;
    }
}

TEST(Crashes, AHeadInPlayCrashesOnTrailsAndWallsAndTwoHeadsOnOnePixelBothCrash) {
    struct Case {
        int16_t outOfPlay1, outOfPlay2;
        int16_t x2, y2; // player 1 stands at (100, 50)
        int16_t colourUnder1;
        bool crashes1, headOn;
    };
    // The two checks are independent. Heads meeting on a pixel of colour 0 give no CrashesOn but
    // do give HeadOn, and a player out of play takes part in neither, even on colour 3 or on the
    // rival's pixel. One pixel apart, as (100, 50) and (100, 51), is no head-on crash.
    const Case cases[] = {
        {0, 0, 101, 50, 0, false, false}, {0, 0, 101, 50, 1, true, false},  {0, 0, 101, 50, 2, true, false},
        {0, 0, 101, 50, 3, true, false},  {0, 0, 101, 50, 4, false, false}, {0, 0, 101, 50, 200, false, false},
        {1, 0, 101, 50, 3, false, false}, {0, 0, 100, 50, 0, false, true},  {0, 1, 100, 50, 0, false, false},
        {1, 0, 100, 50, 1, false, false}, {0, 0, 100, 51, 0, false, false},
    };
    for (const Case& c : cases) {
        PlayerState one, two;
        one.x = 100;
        one.y = 50;
        one.outOfPlay = c.outOfPlay1;
        two.x = c.x2;
        two.y = c.y2;
        two.outOfPlay = c.outOfPlay2;
        EXPECT_EQ(CrashesOn(one, c.colourUnder1), c.crashes1) << c.outOfPlay1 << " " << c.colourUnder1;
        EXPECT_EQ(HeadOn(one, two), c.headOn) << c.x2 << "," << c.y2 << " " << c.outOfPlay1 << c.outOfPlay2;
        // The answer must not depend on which player is passed first.
        EXPECT_EQ(HeadOn(two, one), c.headOn);
    }
}

TEST(RoundResult, TheSurvivorTakesTheRoundBothCrashedIsADrawAndPracticeHasNoRival) {
    struct Case {
        bool crashed1, crashed2, practice;
        int16_t result;
    };
    // The result is the winner's number, 3 for a draw and 0 for no result. In practice player 1's
    // crash gives 0 whatever happens to player 2, and player 2's crash alone still gives 1.
    const Case cases[] = {
        {true, false, false, 2}, {false, true, false, 1}, {true, true, false, 3}, {false, false, false, 0},
        {true, false, true, 0},  {false, true, true, 1},  {true, true, true, 0},  {false, false, true, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RoundResultOf(c.crashed1, c.crashed2, c.practice), c.result)
            << c.crashed1 << c.crashed2 << c.practice;
}

TEST(Pickups, EachKindGivesItsPointsAndCountAndTheFirstTurnsTheClockBack) {
    struct Case {
        int kind;
        int16_t elapsedBefore;
        double points;
        int16_t elapsedAfter;
    };
    // Kind 1 takes five seconds off the elapsed time but stops at 1: 40 becomes 35, 6 becomes 1,
    // and 3 would become -2 and is held at 1. The other kinds leave the clock alone.
    const Case cases[] = {
        {1, 40, 1000, 35}, {1, 6, 1000, 1}, {1, 3, 1000, 1}, {2, 40, 500, 40}, {3, 40, 2000, 40}, {4, 40, 5000, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // A score above zero shows that the points are added and do not replace what was there.
        double score = 250;
        PlayerState collector;
        // Just the collected kind starts at 7, so the loop below can tell a raised count (8) from
        // one set to 1, and sees a count raised for the wrong kind.
        collector.pickupCount[static_cast<std::size_t>(c.kind)] = 7;
        RoundState round;
        round.elapsed = c.elapsedBefore;
        round.stepInSecond = 12;
        AwardPickup(c.kind, score, collector, round);
        EXPECT_EQ(score, 250 + c.points);
        EXPECT_EQ(round.elapsed, c.elapsedAfter);
        // Turning the clock back also restarts the running second, while other kinds leave it at
        // step 12.
        EXPECT_EQ(round.stepInSecond, c.kind == 1 ? 0 : 12);
        for (int k = 1; k <= 4; ++k)
            EXPECT_EQ(collector.pickupCount[static_cast<std::size_t>(k)], k == c.kind ? 8 : 0) << k;
        // The points awarded must agree with the table, which is indexed by the kind itself.
        EXPECT_EQ(PickupKinds()[static_cast<std::size_t>(c.kind)].points, c.points);
    }
}

// The number is right-aligned in three columns with a blank after it, so one and two digits give
// the same width.
TEST(RoundClock, ShowsTheSecondsLeftInFourCharacters) {
    EXPECT_EQ(ClockText(99), " 99 ");
    EXPECT_EQ(ClockText(10), " 10 ");
    EXPECT_EQ(ClockText(5), "  5 ");
    EXPECT_EQ(ClockText(0), "  0 ");
}

TEST(RoundClock, TheWallClosesInAtShorterIntervalsAsTimeRunsOut) {
    // The rows sit on both sides of the steps. The interval starts at 10 and loses one with every
    // ten seconds: 10 - (elapsed - 1) / 10 gives 10 at second 10, 9 at second 11 and 1 from second
    // 91.
    const std::pair<int16_t, int16_t> intervals[] = {{1, 10}, {10, 10}, {11, 9}, {20, 9}, {21, 8},
                                                     {81, 2}, {90, 2},  {91, 1}, {99, 1}};
    for (const auto& [elapsed, interval] : intervals) EXPECT_EQ(ShrinkInterval(elapsed), interval) << elapsed;

    // A whole round: the close-ins come at these clock seconds, 28 in all.
    std::vector<int16_t> at;
    int16_t sinceShrink = 0;
    for (int16_t elapsed = 1; elapsed < 100; ++elapsed) {
        // CountShrinkSecond is called once for each clock second and keeps its count in
        // sinceShrink. It reports that a close-in is due but leaves the count standing, so the
        // caller must set it back to zero.
        if (CountShrinkSecond(sinceShrink, elapsed)) {
            at.push_back(elapsed);
            sinceShrink = 0;
        }
    }
    // Traced at the start: 10 seconds to the first, then 9 more to 19, then 8 more to 27. From
    // second 91 the interval is 1 and the wall moves every second.
    const std::vector<int16_t> expected = {10, 19, 27, 34, 41, 47, 52, 57, 61, 65, 69, 72, 75, 78,
                                           81, 83, 85, 87, 89, 91, 92, 93, 94, 95, 96, 97, 98, 99};
    EXPECT_EQ(at, expected);
}

TEST(RoundClock, TheCountWaitingForAShorterIntervalIsCutToIt) {
    // Seven seconds since the last close-in when the interval drops to six: the wall closes
    // in at once.
    int16_t since = 6;
    EXPECT_TRUE(CountShrinkSecond(since, 41));
    // The call raises the count to 7 and cuts it to 6, the interval at second 41. Without the cut,
    // a count already past the interval could miss a test for equality.
    EXPECT_EQ(since, 6);
}

TEST(PlayerLabels, PlayerOneMovesItsLabelLeftNearTheRightEdge) {
    // The label normally spans x - 3 to x + 30 and y + 2 to y + 16. 286 is the last x that keeps
    // this place, with the right edge at 316.
    const LabelPlace right = PlayerLabelPlace(1, 286, 50);
    EXPECT_EQ(right.image, "p1");
    EXPECT_EQ(right.left, 283);
    EXPECT_EQ(right.right, 316);
    EXPECT_EQ(right.top, 52);
    EXPECT_EQ(right.bottom, 66);
    // One pixel further the other image is used and the span becomes x - 29 to x + 4, so 287 gives
    // 258 to 291.
    const LabelPlace left = PlayerLabelPlace(1, 287, 50);
    EXPECT_EQ(left.image, "p12");
    EXPECT_EQ(left.left, 258);
    EXPECT_EQ(left.right, 291);
    // Player 2's label has the left-hand offsets even in the middle of the screen: 100 gives 71 to
    // 104.
    const LabelPlace two = PlayerLabelPlace(2, 100, 50);
    EXPECT_EQ(two.image, "p2");
    EXPECT_EQ(two.left, 71);
    EXPECT_EQ(two.right, 104);
}

} // namespace
} // namespace kalo
