// The rules that turn a game controller into keys: the stick's direction, what each button
// gives, the repeat of a held direction and which player a controller steers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/pad_rules.h"
#include "platform/keyboard.h"

namespace kalo::platform {
namespace {

using D = PadDirection;

// StickDirection gets the direction it gave last, so the same position can give different answers:
// x = 12000 keeps a held Right but would not start one. The bounds sit on whole numbers of the
// 32768 range: 16384 is exactly half and starts a direction, and 10923 is the first whole number
// above a third and still holds one.
TEST(PadStick, LeansPastHalfWayOnItsLeadingAxisAndLetsGoUnderAThird) {
    struct Case {
        D current;
        int x, y;
        D expected;
    };
    // The other axis takes over once it leads by more than 4096: against x = 20000, y = 24096
    // leaves Right held and 24097 turns it to Down. The new direction must also pass half way by
    // itself, so (11000, -16000) drops Right without giving Up. -32768 has no positive counterpart
    // in 16 bits, so taking its size in that width would overflow.
    const Case cases[] = {
        {D::None, 0, 0, D::None},
        {D::None, 16383, 0, D::None}, // the dead zone reaches just under half way
        {D::None, 16384, 0, D::Right},
        {D::None, -20000, 0, D::Left},
        {D::None, -32768, 0, D::Left},
        {D::None, 0, -20000, D::Up}, // y grows downwards
        {D::None, 0, 32767, D::Down},
        {D::None, 20000, 19000, D::Right}, // only the leading axis counts
        {D::None, -19000, 20000, D::Down},
        {D::None, 20000, -20000, D::None}, // an exact diagonal leads nowhere
        {D::Right, 12000, 0, D::Right}, // held between a third and a half
        {D::Right, 10923, 0, D::Right},
        {D::Right, 10922, 0, D::None},
        {D::Right, 20000, 24096, D::Right}, // near the diagonal the held direction stays
        {D::Right, 20000, 24097, D::Down}, // until the other axis leans clearly further
        {D::Right, 20000, -25000, D::Up},
        {D::Right, 11000, -16000, D::None}, // lost to the other axis, which is not past half way
        {D::Right, -20000, 0, D::Left}, // flicked over to the other side
        {D::Up, 0, -12000, D::Up},
        {D::Up, 0, 12000, D::None},
        {D::Up, 0, 17000, D::Down},
        {D::Down, 3000, 30000, D::Down},
    };
    // The held direction comes from the row, not from the call before, so rows can be added or
    // reordered freely.
    for (const Case& c : cases)
        EXPECT_EQ(StickDirection(c.current, c.x, c.y), c.expected)
            << "from " << static_cast<int>(c.current) << " at (" << c.x << ", " << c.y << ")";
}

TEST(PadButtons, DirectionsAreThePlayersOwnKeysAndTheFaceButtonsEnterAndEsc) {
    // Entry 0 of the map stays unset, because player 0 stands for a controller that steers nobody.
    PadKeyMap map;
    map.player[1] = {keys::kUp, keys::kDown, keys::kLeft, keys::kRight};
    map.player[2] = {"W", "S", "A", "D"};
    struct Case {
        PadButton button;
        std::string player1, player2, nobody;
    };
    const Case cases[] = {
        {PadButton::DpadUp, keys::kUp, "W", ""},
        {PadButton::DpadDown, keys::kDown, "S", ""},
        {PadButton::DpadLeft, keys::kLeft, "A", ""},
        {PadButton::DpadRight, keys::kRight, "D", ""},
        {PadButton::South, "\r", "\r", "\r"},
        {PadButton::Start, "\r", "\r", "\r"},
        {PadButton::East, "\x1b", "\x1b", "\x1b"},
        {PadButton::Back, "\x1b", "\x1b", "\x1b"},
        {PadButton::West, "", "", ""},
        {PadButton::North, "", "", ""},
        {PadButton::Guide, "", "", ""},
        {PadButton::Other, "", "", ""},
    };
    // The button is turned into a key without knowing the player, and only PadKeyText brings in
    // the player's own map. That is why Enter and Esc come out the same for players 1, 2 and 0,
    // while a direction is empty text for player 0.
    for (const Case& c : cases) {
        const PadKey key = ButtonKey(c.button);
        EXPECT_EQ(PadKeyText(key, 1, map), c.player1) << static_cast<int>(c.button);
        EXPECT_EQ(PadKeyText(key, 2, map), c.player2) << static_cast<int>(c.button);
        EXPECT_EQ(PadKeyText(key, 0, map), c.nobody) << static_cast<int>(c.button);
    }
    // As a key for the queue, a repeat stays a repeat.
    EXPECT_EQ(PadKeyAction({2, {PadKey::Left, true}}, map), (KeyAction{{"A"}, true, false}));
    // A controller without a player can still press Esc; only its directions come to nothing, as
    // the next check shows with an empty KeyAction.
    EXPECT_EQ(PadKeyAction({0, {PadKey::Esc, false}}, map), (KeyAction{{"\x1b"}, false, false}));
    EXPECT_EQ(PadKeyAction({0, {PadKey::Left, false}}, map), KeyAction{});
    // A key the controls file leaves empty gives nothing.
    map.player[2].left.clear();
    EXPECT_EQ(PadKeyAction({2, {PadKey::Left, false}}, map), KeyAction{});
}

// One thing that happens to a controller, at a time in microseconds.
struct PadEvent {
    // The functions below fill this struct by position, so the order of its fields must stay as it
    // is. The kind decides which of the others Presses reads.
    enum Kind { Press, Release, Stick, StickX, Tick } kind;
    int64_t at = 0;
    PadButton button = PadButton::Other;
    int x = 0, y = 0;
    // Read for StickX events only, with the axis value in x; a Stick event sets LeftX and LeftY
    // itself.
    PadAxis axis = PadAxis::LeftX;
};
PadEvent Press(int64_t at, PadButton b) { return {PadEvent::Press, at, b}; }
PadEvent Release(int64_t at, PadButton b) { return {PadEvent::Release, at, b}; }
PadEvent Stick(int64_t at, int x, int y) { return {PadEvent::Stick, at, PadButton::Other, x, y}; }
PadEvent OtherAxis(int64_t at, int value) { return {PadEvent::StickX, at, PadButton::Other, value, 0, PadAxis::Other}; }
PadEvent Tick(int64_t at) { return {PadEvent::Tick, at}; }

// Feeds the events in order to one new PadInput and collects what it gives, leaving out calls that
// give nothing. Time is just the number in each event, so the tests wait for no clock, and a
// repeat can show up only where a Tick asks for it.
std::vector<PadPress> Presses(const std::vector<PadEvent>& events) {
    PadInput input;
    std::vector<PadPress> out;
    auto add = [&](std::optional<PadPress> p) {
        if (p) out.push_back(*p);
    };
    for (const PadEvent& e : events) {
        switch (e.kind) {
        case PadEvent::Press: add(input.Button(e.button, true, e.at)); break;
        case PadEvent::Release: add(input.Button(e.button, false, e.at)); break;
        // Both axes go in before the direction is asked for. Asking in between would see a
        // position the stick never had: going from (-30000, -20000) to (0, 0), the half-way state
        // (0, -20000) would read as Up.
        case PadEvent::Stick:
            input.Axis(PadAxis::LeftX, e.x);
            input.Axis(PadAxis::LeftY, e.y);
            add(input.Stick(e.at));
            break;
        case PadEvent::StickX:
            input.Axis(e.axis, e.x);
            add(input.Stick(e.at));
            break;
        case PadEvent::Tick: add(input.Repeat(e.at)); break;
        }
    }
    return out;
}

TEST(PadInputs, APressIsOneKeyAndOnlyTheLastHeldDirectionRepeats) {
    // The second member tells a repeat from a first press, so the expected lists also check which
    // of the two each key is.
    const PadPress left{PadKey::Left, false}, leftAgain{PadKey::Left, true};
    const PadPress right{PadKey::Right, false}, rightAgain{PadKey::Right, true};
    const PadPress up{PadKey::Up, false}, enter{PadKey::Enter, false};
    struct Case {
        const char* what;
        std::vector<PadEvent> events;
        std::vector<PadPress> expected;
    };
    // After a late repeat the next one counts from the tick that gave it: a tick at 3,000,000 puts
    // the next at 3,092,000, not at the missed 592,000. Moving the stick within its held direction
    // does not restart the delay, so Right from time 0 still repeats at 500,000 despite the move
    // at 100,000. When Left takes over from Up at 100,000, its own half second ends at 600,000.
    const Case cases[] = {
        {"the D-pad repeats after half a second, then every 92 ms, until let go",
         {Press(0, PadButton::DpadLeft), Tick(499'999), Tick(500'000), Tick(591'999), Tick(592'000),
          Release(600'000, PadButton::DpadLeft), Tick(5'000'000)},
         {left, leftAgain, leftAgain}},
        {"a host that was busy gets one repeat, not a burst",
         {Press(0, PadButton::DpadLeft), Tick(3'000'000), Tick(3'000'001), Tick(3'092'000)},
         {left, leftAgain, leftAgain}},
        {"Enter is one key however long it is held",
         {Press(0, PadButton::South), Tick(2'000'000), Release(2'100'000, PadButton::South)},
         {enter}},
        {"the stick presses once, repeats while held and stops when let go",
         {Stick(0, 20000, 0), Stick(100'000, 12000, 0), Tick(500'000), Stick(600'000, 5000, 0), Tick(2'000'000)},
         {right, rightAgain}},
        {"a stick springing back from a corner gives nothing on the way",
         {Stick(0, -30000, -20000), Stick(100'000, 0, 0), Stick(200'000, 20000, 30000), Stick(300'000, 0, 0)},
         {left, {PadKey::Down, false}}},
        {"a new direction takes the repeat over, and letting it go stops the repeat",
         {Press(0, PadButton::DpadUp), Stick(100'000, 30000, 0), Stick(200'000, 0, 0), Tick(2'000'000)},
         {up, right}},
        {"letting go of a direction that no longer repeats leaves the repeat alone",
         {Press(0, PadButton::DpadUp), Press(100'000, PadButton::DpadLeft), Release(200'000, PadButton::DpadUp),
          Tick(600'000)},
         {up, left, leftAgain}},
        {"the right stick and the triggers steer nothing",
         {OtherAxis(0, 32767), Tick(1'000'000), Press(0, PadButton::West)},
         {}},
    };
    for (const Case& c : cases) EXPECT_EQ(Presses(c.events), c.expected) << c.what;
}

TEST(PadInputs, TheNextRepeatIsKnownWhileADirectionIsHeld) {
    PadInput input;
    EXPECT_EQ(input.NextRepeatMicros(), std::nullopt);
    input.Button(PadButton::DpadDown, true, 1000);
    // The answer is a point in time on the same scale as the events, counted from the press, and
    // not a length of time left to wait.
    EXPECT_EQ(input.NextRepeatMicros(), 1000 + kPadRepeatDelayMicros);
    input.Button(PadButton::DpadDown, false, 2000);
    EXPECT_EQ(input.NextRepeatMicros(), std::nullopt);
}

// Join gives the player number, or 0 when both seats are taken. A freed seat remembers its
// controller's id: after "+A", "-1", a new B gets 2 although 1 is free, and A then gets 1 again.
// Once C has taken seat 1 because no fresh one was left, a returning A gets 0.
TEST(PadSeatsTest, FirstConnectedIsPlayerOneAndAReturningControllerGetsItsPlayerBack) {
    // Each step: "+id" connects a controller and expects its player, "-n" frees player n.
    struct Step {
        std::string what;
        // Checked for "+" steps only; the default lets a "-" step be written without it.
        int expected = 0;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"in the order connected, a third steers nobody", {{"+A", 1}, {"+B", 2}, {"+C", 0}}},
        {"player 1's controller back", {{"+A", 1}, {"+B", 2}, {"-1"}, {"+A", 1}}},
        {"both out, the second back first", {{"+A", 1}, {"+B", 2}, {"-1"}, {"-2"}, {"+B", 2}, {"+A", 1}}},
        {"a new controller keeps off a remembered seat while a fresh one is free",
         {{"+A", 1}, {"-1"}, {"+B", 2}, {"+A", 1}}},
        {"with no fresh seat a new controller takes a free one", {{"+A", 1}, {"+B", 2}, {"-1"}, {"+C", 1}, {"+A", 0}}},
        {"two controllers of one kind", {{"+A", 1}, {"+A", 2}, {"-2"}, {"+A", 2}, {"-1"}, {"+A", 1}}},
        {"freeing nobody changes nothing", {{"-0"}, {"-3"}, {"+A", 1}, {"+B", 2}}},
    };
    for (const Case& c : cases) {
        PadSeats seats;
        for (const Step& s : c.steps) {
            if (s.what[0] == '+') {
                EXPECT_EQ(seats.Join(s.what.substr(1)), s.expected) << c.what << ": " << s.what;
            } else {
                // Leaving goes by player number because two controllers may share an id, as the
                // two A's do, and the id could not tell which one went. Numbers 0 and 3 are passed
                // too and must leave the seats as they were.
                seats.Leave(std::stoi(s.what.substr(1)));
            }
        }
    }
}

} // namespace
} // namespace kalo::platform
