// The rules of a match in lockstep, as tables: which keys each side gives, the input delay,
// the order both machines put the keys in, how far a machine may run on the other side's
// promise and what breaks the rules, the moments of the digests and their comparison.
#include "replay/lockstep_rules.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/machine.h"
#include "replay/recording.h"

namespace kalo::platform {
namespace {

// Extended keys are two bytes, a zero and then the scan code. The length has to be given, because
// a string made from the bare literal would end at the zero and be empty.
const std::string kUp("\0H", 2), kDown("\0P", 2), kLeft("\0K", 2), kRight("\0M", 2), kF1("\0;", 2);

// The shipped keys: player 1 the arrows, player 2 W, S, A and D.
PadKeyMap ShippedKeys() {
    PadKeyMap keys;
    // Up, down, left, right. The players sit at 1 and 2, as in the game's numbering.
    keys.player[1] = {kUp, kDown, kLeft, kRight};
    keys.player[2] = {"W", "S", "A", "D"};
    return keys;
}

// Keys moved about: player 1 on I, K, J, L; player 2 on the arrows, up and down swapped.
PadKeyMap MovedKeys() {
    PadKeyMap keys;
    // The arrows belong to player 2 here, and up and down are swapped, so a test can tell an
    // arrow's printed direction from the direction the game gives it.
    keys.player[1] = {"I", "K", "J", "L"};
    keys.player[2] = {kDown, kUp, kLeft, kRight};
    return keys;
}

// A guest's key travels as one byte holding its GuestKey value, not as the text of the key that
// was typed.
std::string Guest(GuestKey key) { return std::string(1, static_cast<char>(key)); }

TEST(LockstepRules, EachSideGivesItsOwnKeysOnly) {
    struct Case {
        const char* what;
        Side side;
        PadKeyMap keys;
        std::string typed;
        std::optional<std::string> given;
    };
    // A host's key passes as typed unless it is one of player 2's, with capitals and small letters
    // alike. A guest's key is turned into a direction, with player 2's keys looked up first: in
    // the moved map the up arrow is player 2's down key, so it gives Down although it is also an
    // arrow. Without a value the key is dropped.
    const Case cases[] = {
        {"the host's arrows pass (player 1, the menus)", Side::Host, ShippedKeys(), kUp, kUp},
        {"the host's letters pass (the controls screen)", Side::Host, ShippedKeys(), "q", "q"},
        {"the host's Enter and Esc pass", Side::Host, ShippedKeys(), "\x1b", "\x1b"},
        {"the host cannot steer player 2", Side::Host, ShippedKeys(), "w", std::nullopt},
        {"nor in capitals", Side::Host, ShippedKeys(), "D", std::nullopt},
        {"with moved keys the host's arrows are player 2's", Side::Host, MovedKeys(), kLeft, std::nullopt},
        {"the guest's arrows are its directions", Side::Guest, ShippedKeys(), kLeft, Guest(GuestKey::Left)},
        {"so are player 2's keys", Side::Guest, ShippedKeys(), "s", Guest(GuestKey::Down)},
        {"and player 1's (a controller's first seat)", Side::Guest, MovedKeys(), "L", Guest(GuestKey::Right)},
        {"player 2's own meaning first: its swapped arrows", Side::Guest, MovedKeys(), kUp, Guest(GuestKey::Down)},
        {"the guest's Enter passes", Side::Guest, ShippedKeys(), "\r", Guest(GuestKey::Enter)},
        {"the guest's Esc passes", Side::Guest, ShippedKeys(), "\x1b", Guest(GuestKey::Esc)},
        {"any other key of the guest does not (the menus are the host's)", Side::Guest, ShippedKeys(), "q",
         std::nullopt},
        {"nor a function key", Side::Guest, ShippedKeys(), kF1, std::nullopt},
        {"nor a space", Side::Guest, ShippedKeys(), " ", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(SideKey(c.side, c.typed, c.keys), c.given) << c.what;
}

// The way back from a guest's key to the text the game expects. It goes through the current map,
// so with the moved keys Down becomes the up arrow again, the key that SideKey turned into Down.
// Enter and Esc do not depend on the map.
TEST(LockstepRules, TheGuestsKeysArePlayerTwosAsTheGameHoldsThem) {
    for (const PadKeyMap& keys : {ShippedKeys(), MovedKeys()}) {
        EXPECT_EQ(GuestKeyText(GuestKey::Up, keys), keys.player[2].up);
        EXPECT_EQ(GuestKeyText(GuestKey::Down, keys), keys.player[2].down);
        EXPECT_EQ(GuestKeyText(GuestKey::Left, keys), keys.player[2].left);
        EXPECT_EQ(GuestKeyText(GuestKey::Right, keys), keys.player[2].right);
        EXPECT_EQ(GuestKeyText(GuestKey::Enter, keys), "\r");
        EXPECT_EQ(GuestKeyText(GuestKey::Esc, keys), "\x1b");
    }
    // Before the game has set its keys, a direction gives nothing.
    EXPECT_EQ(GuestKeyText(GuestKey::Up, PadKeyMap{}), "");
}

TEST(LockstepRules, TheInputDelayIsTheFewestFramesAboveHalfTheRoundTripAndAMargin) {
    const struct {
        int64_t roundTrip;
        // Two frames last 28,537 microseconds. For a round trip of 100,000 the delay must exceed
        // 50,000 plus the margin: five frames, about 71,300, fall short and six, about 85,600, are
        // enough. A negative round trip gives the same as zero. Half of ten seconds would need
        // some 350 frames, but the delay stops at 70.
        int frames;
    } table[] = {{0, 2}, {20'000, 3}, {50'000, 4}, {100'000, 6}, {200'000, 9}, {-5, 2}, {10'000'000, 70}};
    for (const auto& row : table) EXPECT_EQ(InputDelayFrames(row.roundTrip), row.frames) << row.roundTrip;
    // The odd step moves the samples across the frame boundaries instead of meeting them at the
    // same place. One second needs fewer than 40 frames, so the upper bound of 70 does not disturb
    // the rule checked here.
    for (int64_t roundTrip = 0; roundTrip <= 1'000'000; roundTrip += 1'237) {
        const int frames = InputDelayFrames(roundTrip);
        const int64_t need = roundTrip / 2 + kInputDelayMarginMicros;
        EXPECT_GE(frames, 1);
        // The delay must be strictly longer than the need, and one frame fewer must not be. The
        // second check is left out for a single frame, which has no shorter delay to compare with.
        EXPECT_GT(InputDelayMicros(frames), need) << roundTrip;
        if (frames > 1) {
            EXPECT_LE(InputDelayMicros(frames - 1), need) << roundTrip;
        }
    }
}

TEST(LockstepRules, DigestsAreTakenAtTheFirstFrameOfEachSecond) {
    for (int64_t second = 0; second < 200; ++second) {
        // The first frame start at or after the full second. For second 1 that is frame 71, near
        // 1.013 s, since frame 70 starts just before 1 s.
        const int64_t moment = DigestMomentOf(second);
        EXPECT_GE(moment, second * 1'000'000);
        EXPECT_EQ(FrameStart(FrameIndex(moment)), moment) << "a frame's start";
        EXPECT_LT(FrameStart(FrameIndex(moment) - 1), second * 1'000'000) << "the first";
        // The first argument is the next second still awaited, and the result is the one to await
        // afterwards. It moves on exactly at the digest's moment, not a microsecond earlier.
        EXPECT_EQ(SecondsReached(second, moment - 1), second);
        EXPECT_EQ(SecondsReached(second, moment), second + 1);
    }
    EXPECT_EQ(DigestMomentOf(0), 0);
    // A machine that jumps over several seconds has reached them all.
    EXPECT_EQ(SecondsReached(2, 7'500'000), 8);
}

// One step of a match as one machine sees it, and what it should see after.
struct Step {
    // Type and Promise are acts of this machine, PeerKey and PeerPromise are messages from
    // another, and Gone says that a side has left.
    enum Kind { Type, Promise, PeerKey, PeerPromise, Gone } kind;
    // For Type, the moment of typing, before the input delay is added; for PeerKey, the time the
    // key enters the queue; for both kinds of promise, the time promised.
    int64_t micros = 0;
    std::string key{};
    Side side = Side::Guest;
    // Expected: the fault (empty: none), and the machine's limit after the step.
    std::string fault{};
    // -1 stands for nothing promised yet. It is not checked after a Promise step, so those rows
    // leave it out.
    int64_t limit = 0;
};

TEST(LockstepRules, TheMachineRunsOnlyAsFarAsTheOtherSideHasPromised) {
    constexpr int64_t D = 28'537; // two frames
    // The limit when no side holds the machine back any more.
    constexpr int64_t kNone = std::numeric_limits<int64_t>::max();
    struct Case {
        const char* what;
        Side mine;
        std::vector<Step> steps;
        // The keys in the order they enter the queue, with their times.
        std::vector<std::pair<int64_t, std::string>> order;
    };
    // A promise covers its own moment: after 40,000 the first allowed key is at 40,001, while the
    // same promise may be repeated. A message that breaks the rules changes neither the limit nor
    // the waiting keys. In the tie case the guest types first, at 10,000 - D, and enters at
    // 10,000, yet the host's two keys of that time come before it. A side that has gone is ignored
    // without a fault, but the keys it sent earlier still count.
    const Case cases[] = {
        {"nothing promised, nothing reached", Side::Host, {{Step::Type, 0, "a", Side::Host, "", -1}}, {{D, "a"}}},
        {"keys come D late; the promise moves the limit",
         Side::Host,
         {{Step::Type, 1'000, "a", Side::Host, "", -1},
          {Step::PeerPromise, 50'000, "", Side::Guest, "", 50'000},
          {Step::PeerKey, 50'001, Guest(GuestKey::Up), Side::Guest, "", 50'000},
          {Step::PeerPromise, 90'000, "", Side::Guest, "", 90'000}},
         {{1'000 + D, "a"}, {50'001, Guest(GuestKey::Up)}}},
        {"at one time, the host's key first, then each side's in order",
         Side::Guest,
         {{Step::Type, 10'000 - D, Guest(GuestKey::Left), Side::Guest, "", -1},
          {Step::PeerKey, 10'000, "x", Side::Host, "", -1},
          {Step::PeerKey, 10'000, "y", Side::Host, "", -1},
          {Step::PeerPromise, 20'000, "", Side::Host, "", 20'000}},
         {{10'000, "x"}, {10'000, "y"}, {10'000, Guest(GuestKey::Left)}}},
        {"a key after its own promise is late: it comes after it",
         Side::Host,
         {{Step::Promise, 100'000}, {Step::Type, 10'000, "k", Side::Host, "", -1}},
         {{100'001, "k"}}},
        {"a key at its side's promise breaks the rules",
         Side::Host,
         {{Step::PeerPromise, 40'000, "", Side::Guest, "", 40'000},
          {Step::PeerKey, 40'000, Guest(GuestKey::Down), Side::Guest,
           "sent a key at 0.040000 s, in the past of its own promise (0.040000 s)", 40'000}},
         {}},
        {"promises that go back break the rules",
         Side::Host,
         {{Step::PeerPromise, 40'000, "", Side::Guest, "", 40'000},
          {Step::PeerPromise, 40'000, "", Side::Guest, "", 40'000},
          {Step::PeerPromise, 39'999, "", Side::Guest, "sent a promise that goes back (0.039999 s after 0.040000 s)",
           40'000}},
         {}},
        {"keys out of order break the rules",
         Side::Host,
         {{Step::PeerKey, 9'000, Guest(GuestKey::Up), Side::Guest, "", -1},
          {Step::PeerKey, 8'000, Guest(GuestKey::Up), Side::Guest, "sent its keys out of order", -1}},
         {{9'000, Guest(GuestKey::Up)}}},
        {"a side may not send the other's keys or promises",
         Side::Host,
         {{Step::PeerKey, 9'000, "a", Side::Host, "sent a key of this side's", -1},
          {Step::PeerPromise, 9'000, "", Side::Host, "sent a promise of this side's", -1}},
         {}},
        {"the guest gives only its six keys; the host only keyboard keys",
         Side::Host,
         {{Step::PeerKey, 9'000, "w", Side::Guest, "sent a key no player gives", -1},
          {Step::PeerKey, 9'000, std::string(1, '\7'), Side::Guest, "sent a key no player gives", -1},
          {Step::PeerKey, 9'000, Guest(GuestKey::Esc), Side::Guest, "", -1}},
         {{9'000, Guest(GuestKey::Esc)}}},
        {"a key beyond a recording's times breaks the rules",
         Side::Guest,
         {{Step::PeerKey, kMaxRecordedMicros + 1, "a", Side::Host, "sent a key too far in the future", -1},
          {Step::PeerPromise, kMaxRecordedMicros + 1, "", Side::Host, "sent a promise too far in the future", -1}},
         {}},
        {"a side that has gone limits nothing and gives nothing more",
         Side::Guest,
         {{Step::PeerKey, 5'000, "a", Side::Host, "", -1},
          {Step::Gone, 0, "", Side::Host, "", kNone},
          {Step::PeerKey, 6'000, "b", Side::Host, "", kNone},
          {Step::PeerPromise, 1, "", Side::Host, "", kNone}},
         {{5'000, "a"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // New rules for each case, since promises, waiting keys and departures add up over the
        // steps.
        Lockstep rules(c.mine, D);
        for (const Step& s : c.steps) {
            std::optional<std::string> fault;
            switch (s.kind) {
            case Step::Type: rules.Typed(s.key, s.micros); break;
            // Promise takes the present time and promises up to that time + D - 1, so the sum is
            // turned round here to reach the value in the table: 100,000 is asked for with 71,464.
            // A key typed at 10,000 would then enter at 38,537, inside the promise, and is moved
            // to 100,001.
            case Step::Promise: rules.Promise(s.micros - D + 1); break;
            case Step::PeerKey: fault = rules.Peer({s.side, s.micros, s.key}); break;
            case Step::PeerPromise: fault = rules.PeerPromise(s.side, s.micros); break;
            case Step::Gone: rules.Gone(s.side); break;
            }
            // No fault and an empty text count as the same, which lets the table leave the field
            // empty.
            EXPECT_EQ(fault.value_or(""), s.fault);
            if (s.kind != Step::Promise) {
                EXPECT_EQ(rules.PromisedUntil(), s.limit);
            }
        }
        std::vector<std::pair<int64_t, std::string>> order;
        // The keys are taken only after the last step, so the order covers all of them. Next does
        // not hold keys back at the limit: in the first case the key is given although nothing was
        // promised. Whoever runs the machine must keep to PromisedUntil.
        while (rules.Next()) {
            const MatchKey key = rules.Take();
            order.emplace_back(key.micros, key.key);
        }
        EXPECT_EQ(order, c.order);
    }
}

TEST(LockstepRules, APromiseGoesOutOnlyWhenItMovesAndCoversNoKeyToCome) {
    // Three frames.
    constexpr int64_t D = 42'806;
    Lockstep rules(Side::Host, D);
    EXPECT_EQ(rules.PromiseOf(Side::Host), -1);
    // A key typed at 0 enters at D, so D - 1 is the latest moment that can be promised without
    // covering it.
    EXPECT_EQ(rules.Promise(0), D - 1);
    // Asking again at the same time moves nothing, and without a value there is nothing to send.
    EXPECT_EQ(rules.Promise(0), std::nullopt);
    EXPECT_EQ(rules.Promise(14'269), 14'269 + D - 1);
    // A key typed now enters after every promise sent so far.
    const MatchKey key = rules.Typed("a", 14'269);
    // The promise stands at 57,074 and the key enters at 57,075, just behind it.
    EXPECT_GT(key.micros, rules.PromiseOf(Side::Host));
    EXPECT_EQ(key.micros, 14'269 + D);
    // Keys typed at a time gone by (a machine that let time go) still come in order.
    EXPECT_EQ(rules.Typed("b", 1'000).micros, 14'269 + D);
    EXPECT_TRUE(rules.Waiting(Side::Host));
    EXPECT_FALSE(rules.Waiting(Side::Guest));
}

TEST(LockstepRules, ThePeersWaitingKeysAreBounded) {
    Lockstep rules(Side::Host, 28'537);
    // Equal times are in order, so only the number of keys can be at fault. None is taken out, and
    // the full bound is accepted before the next key is refused.
    for (std::size_t i = 0; i < Lockstep::kMaxWaitingKeys; ++i)
        ASSERT_FALSE(rules.Peer({Side::Guest, 1'000, Guest(GuestKey::Up)}));
    EXPECT_EQ(rules.Peer({Side::Guest, 1'000, Guest(GuestKey::Up)}).value_or(""), "sent more keys than a player types");
}

TEST(LockstepRules, ASpectatorFollowsBothSides) {
    // Without a side of its own the machine waits for both, so its limit is the smaller of the two
    // promises, and it stays at -1 until each side has promised something.
    Lockstep rules(std::nullopt, 28'537);
    EXPECT_EQ(rules.PromisedUntil(), -1);
    EXPECT_FALSE(rules.PeerPromise(Side::Host, 30'000));
    EXPECT_EQ(rules.PromisedUntil(), -1);
    EXPECT_FALSE(rules.PeerPromise(Side::Guest, 20'000));
    EXPECT_EQ(rules.PromisedUntil(), 20'000);
    EXPECT_FALSE(rules.Peer({Side::Guest, 25'000, Guest(GuestKey::Up)}));
    EXPECT_FALSE(rules.Peer({Side::Host, 35'000, "a"}));
    rules.Gone(Side::Guest);
    // The guest's 20,000 no longer counts, which leaves the host's 30,000 as the limit.
    EXPECT_EQ(rules.PromisedUntil(), 30'000);
}

TEST(LockstepRules, DigestsAreComparedSecondBySecond) {
    ShowDigest a{}, b{};
    a[0] = 1;
    b[0] = 2;
    struct Case {
        const char* what;
        // Mine first (true) or theirs first; then the other.
        std::vector<std::tuple<bool, int64_t, ShowDigest>> digests;
        // The same promise is handed over with each of their digests in the case. A digest is
        // accepted only if its moment lies within it: second 0 is taken at time 0, but second 1
        // comes after 999,999.
        int64_t theirPromise;
        std::optional<int64_t> differ;
        std::string fault;
    };
    const Case cases[] = {
        {"the same, either first", {{true, 0, a}, {false, 0, a}, {false, 1, b}, {true, 1, b}}, 2'000'000, {}, ""},
        {"theirs first, then mine differs",
         {{false, 0, a}, {false, 1, a}, {true, 0, a}, {true, 1, b}},
         2'000'000,
         1,
         ""},
        {"mine first, then theirs differs", {{true, 0, a}, {false, 0, b}}, 2'000'000, 0, ""},
        {"theirs out of order", {{false, 0, a}, {false, 2, a}}, 5'000'000, {}, "sent its digests out of order"},
        {"theirs ahead of their promise",
         {{false, 0, a}, {false, 1, a}},
         999'999,
         {},
         "sent a digest ahead of its promise"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The book keeps whichever digest comes first and compares when the other side's arrives,
        // so a difference can show up in either call.
        DigestBook book;
        std::optional<int64_t> differ;
        std::string fault;
        for (const auto& [mine, second, digest] : c.digests) {
            if (mine) {
                if (auto d = book.Mine(second, digest)) differ = d;
            } else {
                std::optional<int64_t> d;
                // A fault is the return value, so a differing second comes back through the last
                // argument.
                if (auto f = book.Theirs(second, digest, c.theirPromise, d)) fault = *f;
                if (d) differ = d;
            }
        }
        EXPECT_EQ(differ, c.differ);
        EXPECT_EQ(fault, c.fault);
    }
    // What it shows goes into the digest: the frame, each colour register, the mask.
    Frame frame{};
    std::array<Rgb6, 256> registers{};
    const ShowDigest plain = DigestOfShow(frame, registers, 0xFF);
    // The last pixel, then the last register's last colour and one bit of the mask are changed,
    // each undone before the next. A digest that stopped short of the end would miss them.
    frame[63'999] = 1;
    EXPECT_NE(DigestOfShow(frame, registers, 0xFF), plain);
    frame[63'999] = 0;
    registers[255].b = 1;
    EXPECT_NE(DigestOfShow(frame, registers, 0xFF), plain);
    registers[255].b = 0;
    EXPECT_NE(DigestOfShow(frame, registers, 0x7F), plain);
    // With everything put back the digest is the same again, so it depends on what is shown and
    // not on earlier calls.
    EXPECT_EQ(DigestOfShow(frame, registers, 0xFF), plain);
}

} // namespace
} // namespace kalo::platform
