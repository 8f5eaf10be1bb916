// The rules of a match played in lockstep on two machines: which keys each side may give,
// when they enter the machines' queues, how far a machine may run on what the other side
// has promised, the input delay, and the digests both machines compare. Pure functions and
// small state, free of sockets and clocks, so each rule is tested as a table.
//
// Both machines run the host's machine from the same start and put the same keys into their
// queues at the same machine times, so they play the same match. A key typed at machine time
// t enters both queues at t + D (D, the input delay, fixed for the match); each side sends its
// keys and promises that it has no more keys up to a time, and a machine never runs past the
// other side's promise: the keys that might still come before then are all known.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/devices/vga_dac.h"
#include "platform/machine.h"
#include "platform/pad_keys.h"

namespace kalo::platform {

// The host is player 1 and runs the machine both play on; the guest is player 2.
enum class Side : uint8_t { Host = 1, Guest = 2 };
std::string_view SideName(Side side);

// The guest's keys: its snake's four directions, Enter and Esc. The machines turn a
// direction into player 2's key for it as the game holds them when it enters the queue, as
// a controller's direction is turned, so the guest steers its own snake and nothing else.
enum class GuestKey : uint8_t { Up = 1, Down, Left, Right, Enter, Esc };
inline constexpr uint8_t kLastGuestKey = static_cast<uint8_t>(GuestKey::Esc);

// One key of a match: the side that gave it, the machine time it enters the queues, and
// the key: the host's as ReadKey gives it, the guest's as one byte, its GuestKey.
struct MatchKey {
    Side side = Side::Host;
    int64_t micros = 0;
    std::string key;
    bool operator==(const MatchKey&) const = default;
};

// What a key typed on one side gives the match, by the players' keys of the moment (as the
// controllers' port holds them): nothing for a key that side may not give. On the host every
// key but player 2's; on the guest the arrows and either player's keys become its
// directions, and Enter and Esc pass.
std::optional<std::string> SideKey(Side side, std::string_view key, const PadKeyMap& keys);
// The key a guest's key puts into the queue: player 2's key for a direction (nothing when the
// game has none yet), Enter or Esc.
std::string GuestKeyText(GuestKey key, const PadKeyMap& keys);

// The input delay for a measured round trip: the smallest whole number of frames above half
// the round trip and a margin (a frame for the promises' pace, and the network's jitter), one
// frame at least.
inline constexpr int64_t kInputDelayMarginMicros = 26'000;
inline constexpr int kMaxInputDelayFrames = 70;
int InputDelayFrames(int64_t roundTripMicros);
inline constexpr int64_t InputDelayMicros(int frames) { return FrameStart(frames); }

// The digests both machines compare: of the frame memory and the colour registers at the
// first frame start at or after each whole second of machine time.
int64_t DigestMomentOf(int64_t second);
// The whole seconds whose moment a machine at machine time `micros` has reached, from
// `next` on: the first one it has not reached.
int64_t SecondsReached(int64_t next, int64_t micros);

// The keys and promises of a match as one machine holds them, its own and the other
// side's, merged in the order both machines put them into the queue: by time, the host's
// before the guest's at one time, each side's in the order it gave them. A spectator has no
// side of its own and follows both.
class Lockstep {
public:
    // The most keys of the other side held before they enter the queue.
    static constexpr std::size_t kMaxWaitingKeys = 4096;

    Lockstep(std::optional<Side> mine, int64_t inputDelayMicros);

    std::optional<Side> Mine() const { return mine_; }
    int64_t InputDelay() const { return delay_; }

    // A key this side typed at machine time t (already the side's: SideKey): it enters the
    // queues at t + D, and never at or before a promise this side has sent. Returns it as
    // it goes to the other side.
    MatchKey Typed(std::string key, int64_t machineMicros);
    // The promise this side may send at machine time t (no more keys of its own up to
    // t + D - 1), when it is further than the last one sent; it counts as sent.
    std::optional<int64_t> Promise(int64_t machineMicros);

    // The other side's key and promise, as they came: nothing when they keep the rules,
    // else what is wrong (and nothing of it is taken).
    std::optional<std::string> Peer(const MatchKey& key);
    std::optional<std::string> PeerPromise(Side side, int64_t micros);
    // The other side has gone: it gives no more keys, and the machine runs on without it.
    void Gone(Side side);
    bool IsGone(Side side) const { return sides_[Index(side)].gone; }
    // Whether a side's keys wait to enter the queue.
    bool Waiting(Side side) const { return !sides_[Index(side)].keys.empty(); }
    // The last promise a side made (-1 before any).
    int64_t PromiseOf(Side side) const { return sides_[Index(side)].promise; }

    // The machine may reach this time but not pass it: every key up to it is known.
    int64_t PromisedUntil() const;
    // The next key to enter the queue, and taking it.
    const MatchKey* Next() const;
    MatchKey Take();

private:
    struct SideState {
        std::deque<MatchKey> keys;
        int64_t promise = -1;
        int64_t lastKey = -1;
        bool gone = false;
    };
    static std::size_t Index(Side side) { return side == Side::Host ? 0 : 1; }
    bool Remote(Side side) const { return !mine_ || *mine_ != side; }

    std::optional<Side> mine_;
    int64_t delay_;
    std::array<SideState, 2> sides_{};
};

// A digest of what a machine shows: 16 bytes of the SHA-256 of its frame memory, colour
// registers and pixel mask.
using ShowDigest = std::array<uint8_t, 16>;
ShowDigest DigestOfShow(const Frame& frame, const std::array<Rgb6, 256>& registers, uint8_t mask);

// The digests of both sides by second: the first second where they differ.
class DigestBook {
public:
    // Seconds kept on either side waiting for the other's.
    static constexpr std::size_t kMaxKept = 64;

    // This machine's digest of a second, in order: the second they differ if the other's is
    // known and differs.
    std::optional<int64_t> Mine(int64_t second, const ShowDigest& digest);
    // The other side's: its seconds go up one by one and stay behind what it promised;
    // otherwise what is wrong. `disagree` is set to the second they differ.
    std::optional<std::string> Theirs(int64_t second, const ShowDigest& digest, int64_t theirPromise,
                                      std::optional<int64_t>& disagree);

private:
    std::optional<int64_t> Compare(int64_t second);
    std::map<int64_t, ShowDigest> mine_;
    std::map<int64_t, ShowDigest> theirs_;
    int64_t nextTheirs_ = 0;
};

} // namespace kalo::platform
