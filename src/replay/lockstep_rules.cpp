// The rules of a match in lockstep.
#include "replay/lockstep_rules.h"

#include <algorithm>
#include <limits>

#include "common/characters.h"
#include "common/sha256.h"
#include "platform/backend/machine_access.h"
#include "platform/key_table.h"
#include "replay/recording.h"

namespace kalo::platform {

namespace {

// Turns typed text into the keys a side may give, fixes the machine time at which each enters the
// queues, and merges both sides' keys into one order. A key comes in through SideKey and Typed, or
// from the other machine through Peer, waits in its side's deque and leaves through Take. Promises
// run beside the keys and set how far PromisedUntil lets the machine go. Typed and Promise need a
// side of this machine's own, and Take needs a key that Next can give.
constexpr std::string_view kEnter = "\r";
constexpr std::string_view kEsc = "\x1b";
// The length is given because each text begins with a zero byte, at which a plain C string would
// end. The order is that of Directions, so one index means one direction in both.
constexpr std::array<std::string_view, 4> kArrows{std::string_view("\0H", 2), std::string_view("\0P", 2),
                                                  std::string_view("\0K", 2), std::string_view("\0M", 2)};

// Points into the caller's map, so the result must not outlive it. An index here plus 1 is the
// GuestKey of that direction.
std::array<const std::string*, 4> Directions(const PadPlayerKeys& keys) {
    return {&keys.up, &keys.down, &keys.left, &keys.right};
}

std::string Seconds(int64_t micros) { return LogTime(micros) + " s"; }

} // namespace

std::string_view SideName(Side side) { return side == Side::Host ? "host" : "guest"; }

// Compares in capitals, but the host's key goes on exactly as typed. If the guest types player 1's
// key for left, d is 2 and the result is the single byte 3, GuestKey::Left.
std::optional<std::string> SideKey(Side side, std::string_view typed, const PadKeyMap& keys) {
    // The game takes a letter in either case for the player's key, as it steers.
    const std::string key = ToCapitals(std::string(typed));
    const auto player2 = Directions(keys.player[2]);
    if (side == Side::Host) {
        for (const std::string* own : player2)
            if (!own->empty() && ToCapitals(*own) == key) return std::nullopt;
        return std::string(typed);
    }
    const auto player1 = Directions(keys.player[1]);
    auto guest = [](std::size_t direction) { return std::string(1, static_cast<char>(direction + 1)); };
    // The guest's own keys mean what they mean for player 2; then the arrows, then player 1's
    // keys, each as its direction.
    for (std::size_t d = 0; d < 4; ++d)
        if (!player2[d]->empty() && ToCapitals(*player2[d]) == key) return guest(d);
    for (std::size_t d = 0; d < 4; ++d)
        if (kArrows[d] == key) return guest(d);
    for (std::size_t d = 0; d < 4; ++d)
        if (!player1[d]->empty() && ToCapitals(*player1[d]) == key) return guest(d);
    // Looked at after the directions, so a player's key set to Enter steers instead.
    if (key == kEnter) return std::string(1, static_cast<char>(GuestKey::Enter));
    if (key == kEsc) return std::string(1, static_cast<char>(GuestKey::Esc));
    return std::nullopt;
}

std::string GuestKeyText(GuestKey key, const PadKeyMap& keys) {
    switch (key) {
    case GuestKey::Up: return keys.player[2].up;
    case GuestKey::Down: return keys.player[2].down;
    case GuestKey::Left: return keys.player[2].left;
    case GuestKey::Right: return keys.player[2].right;
    case GuestKey::Enter: return std::string(kEnter);
    case GuestKey::Esc: return std::string(kEsc);
    }
    // Reached only by a value outside the enum; Peer lets no such byte into the queue.
    return {};
}

int InputDelayFrames(int64_t roundTripMicros) {
    // A round trip of 80,000 needs 40,000 + 26,000 = 66,000 microseconds, and the loop stops at
    // the first frame count that starts later than that, or at the cap. A negative measurement
    // counts as 0.
    const int64_t need = std::max<int64_t>(0, roundTripMicros) / 2 + kInputDelayMarginMicros;
    int frames = 1;
    while (frames < kMaxInputDelayFrames && InputDelayMicros(frames) <= need) ++frames;
    return frames;
}

// Depends on the second alone, so both machines take their digest at the same machine time. When
// the frame at that second began before it, the next frame's start is the moment.
int64_t DigestMomentOf(int64_t second) {
    const int64_t at = second * 1'000'000;
    int64_t frame = FrameIndex(at);
    if (FrameStart(frame) < at) ++frame;
    return FrameStart(frame);
}

int64_t SecondsReached(int64_t next, int64_t micros) {
    while (DigestMomentOf(next) <= micros) ++next;
    return next;
}

Lockstep::Lockstep(std::optional<Side> mine, int64_t inputDelayMicros) : mine_(mine), delay_(inputDelayMicros) {}

MatchKey Lockstep::Typed(std::string key, int64_t machineMicros) {
    SideState& own = sides_[Index(*mine_)];
    // With D = 60,000 and a promise sent at t = 1,000,000, the promise is 1,059,999 and a key
    // typed at that same t enters at 1,060,000, just past it. The last bound keeps the deque in
    // time order.
    const int64_t at = std::max({machineMicros + delay_, own.promise + 1, own.lastKey});
    MatchKey typed{*mine_, at, std::move(key)};
    own.lastKey = at;
    own.keys.push_back(typed);
    return typed;
}

std::optional<int64_t> Lockstep::Promise(int64_t machineMicros) {
    SideState& own = sides_[Index(*mine_)];
    // One less than t + D, because a key typed at this very t may still enter at t + D. The
    // maximum keeps a promise from going back.
    const int64_t promise = std::max(machineMicros + delay_ - 1, own.promise);
    if (promise <= own.promise) return std::nullopt;
    own.promise = promise;
    return promise;
}

std::optional<std::string> Lockstep::Peer(const MatchKey& key) {
    if (!Remote(key.side)) return "sent a key of this side's";
    SideState& side = sides_[Index(key.side)];
    // What still arrives from a side that has gone is dropped without a complaint.
    if (side.gone) return std::nullopt;
    if (key.micros <= side.promise)
        return "sent a key at " + Seconds(key.micros) + ", in the past of its own promise (" + Seconds(side.promise) +
               ")";
    if (key.micros < side.lastKey) return "sent its keys out of order";
    if (key.micros > kMaxRecordedMicros) return "sent a key too far in the future";
    // TakeKey casts the guest's first byte to a GuestKey, so exactly one byte from 1 to 6 may pass
    // here.
    const bool valid = key.side == Side::Host ? IsKeyboardKey(key.key)
                                              : key.key.size() == 1 && key.key[0] >= 1 && key.key[0] <= kLastGuestKey;
    if (!valid) return "sent a key no player gives";
    if (side.keys.size() >= kMaxWaitingKeys) return "sent more keys than a player types";
    side.lastKey = key.micros;
    side.keys.push_back(key);
    return std::nullopt;
}

std::optional<std::string> Lockstep::PeerPromise(Side who, int64_t micros) {
    if (!Remote(who)) return "sent a promise of this side's";
    SideState& side = sides_[Index(who)];
    if (side.gone) return std::nullopt;
    // An equal promise is allowed: SendPromise repeats the last one to show that its side is still
    // there.
    if (micros < side.promise)
        return "sent a promise that goes back (" + Seconds(micros) + " after " + Seconds(side.promise) + ")";
    if (micros > kMaxRecordedMicros) return "sent a promise too far in the future";
    side.promise = micros;
    return std::nullopt;
}

// Keys already accepted stay in the deque and still enter the queue; only the side's promise stops
// counting.
void Lockstep::Gone(Side who) { sides_[Index(who)].gone = true; }

int64_t Lockstep::PromisedUntil() const {
    // With no other side left this stays the largest time, so the machine no longer waits. Before
    // a first promise the result is -1.
    int64_t until = std::numeric_limits<int64_t>::max();
    for (Side side : {Side::Host, Side::Guest})
        if (Remote(side) && !sides_[Index(side)].gone) until = std::min(until, sides_[Index(side)].promise);
    return until;
}

// Comparing the two fronts is enough, since each deque is in time order. The pointer is into a
// deque and ends with Take.
const MatchKey* Lockstep::Next() const {
    const MatchKey* next = nullptr;
    // The host's first at one time: its side is looked at first.
    for (const SideState& side : sides_)
        if (!side.keys.empty() && (!next || side.keys.front().micros < next->micros)) next = &side.keys.front();
    return next;
}

MatchKey Lockstep::Take() {
    const MatchKey* next = Next();
    SideState& side = sides_[Index(next->side)];
    MatchKey key = std::move(side.keys.front());
    side.keys.pop_front();
    return key;
}

ShowDigest DigestOfShow(const Frame& frame, const std::array<Rgb6, 256>& registers, uint8_t mask) {
    Sha256 sha;
    sha.Add(std::span<const uint8_t>(frame.data(), frame.size()));
    std::array<uint8_t, 256 * 3 + 1> colours{};
    for (std::size_t i = 0; i < registers.size(); ++i) {
        colours[i * 3] = registers[i].r;
        colours[i * 3 + 1] = registers[i].g;
        colours[i * 3 + 2] = registers[i].b;
    }
    colours.back() = mask;
    sha.Add(std::span<const uint8_t>(colours.data(), colours.size()));
    const std::string hex = sha.HexDigest();
    ShowDigest digest{};
    auto nibble = [](char c) { return static_cast<uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10); };
    // Two hex digits make one byte: "c4" gives 12 * 16 + 4 = 196. The first 32 digits fill the 16
    // bytes.
    for (std::size_t i = 0; i < digest.size(); ++i)
        digest[i] = static_cast<uint8_t>(nibble(hex[i * 2]) << 4 | nibble(hex[i * 2 + 1]));
    return digest;
}

// Nothing means either that one digest has yet to come or that the two agree. Once compared, this
// second and those before it are dropped on both sides.
std::optional<int64_t> DigestBook::Compare(int64_t second) {
    const auto mine = mine_.find(second);
    const auto theirs = theirs_.find(second);
    if (mine == mine_.end() || theirs == theirs_.end()) return std::nullopt;
    const bool same = mine->second == theirs->second;
    mine_.erase(mine_.begin(), std::next(mine));
    theirs_.erase(theirs_.begin(), std::next(theirs));
    if (same) return std::nullopt;
    return second;
}

std::optional<int64_t> DigestBook::Mine(int64_t second, const ShowDigest& digest) {
    mine_[second] = digest;
    while (mine_.size() > kMaxKept) mine_.erase(mine_.begin());
    return Compare(second);
}

std::optional<std::string> DigestBook::Theirs(int64_t second, const ShowDigest& digest, int64_t theirPromise,
                                              std::optional<int64_t>& disagree) {
    if (second != nextTheirs_) return "sent its digests out of order";
    // The sender keeps this by sending its promise for a frame before the digest taken at that
    // frame.
    if (DigestMomentOf(second) > theirPromise) return "sent a digest ahead of its promise";
    ++nextTheirs_;
    theirs_[second] = digest;
    while (theirs_.size() > kMaxKept) theirs_.erase(theirs_.begin());
    disagree = Compare(second);
    return std::nullopt;
}

} // namespace kalo::platform
