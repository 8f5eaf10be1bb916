// The machine the game runs on: frame memory, the I/O ports (colour registers, the input
// status, the sound card), the text screen, the keyboard's ReadKey, the clock of the day and
// the idle primitive. The game sees nothing of the host beyond it; what only the backends,
// the programs and the tests reach (the devices behind the ports, the clock's advance, the
// raw key queue) is in platform/backend/machine_access.h, which the game's layers cannot
// include.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/keyboard.h"
#include "platform/pad_keys.h"
#include "platform/player_seats.h"
#include "platform/ports.h"
#include "platform/text_screen.h"

namespace kalo::platform {

class Backend;
class KeySource;
class SoundDevices;
class VgaDac;
enum class DisplayMode { Text, Graphics };

inline constexpr int kScreenWidth = 320;
inline constexpr int kScreenHeight = 200;
inline constexpr int kFrameBytes = kScreenWidth * kScreenHeight;
using Frame = std::array<uint8_t, kFrameBytes>;

// The clock of the day ticks at 1193182 / 65536 Hz (about 54.9 ms); the display refreshes
// at 70.086 Hz with a vertical retrace of about 1.5 ms at the start of each frame.
inline constexpr int64_t kPitHz = 1193182;
inline constexpr int64_t kCountsPerTick = 65536;
inline constexpr int64_t kMicrosPerDay = 86'400'000'000;
inline constexpr int64_t kFrameMilliHz = 70086;
inline constexpr int64_t kRetraceMicros = 1500;
// What each access of the colour registers' ports (0x3C6-0x3C9) costs in machine time, as
// on the ISA bus of the PC the game was written for: a fade step's 2,560 accesses take
// about 2.6 ms, a 64-step fade about 0.17 s.
inline constexpr int64_t kColourPortMicros = 1;

// The frame (counted from the machine's start) that a moment falls in, and the first
// microsecond of a frame (rounded up so that it lies inside the frame); each frame begins
// with its vertical retrace.
constexpr int64_t FrameIndex(int64_t micros) { return micros * kFrameMilliHz / 1'000'000'000; }
constexpr int64_t FrameStart(int64_t frame) { return (frame * 1'000'000'000 + kFrameMilliHz - 1) / kFrameMilliHz; }

// A 6-bit colour component as an 8-bit one (63 becomes 255).
constexpr uint8_t Scale6To8(uint8_t v) {
    v &= 0x3F;
    return static_cast<uint8_t>((v << 2) | (v >> 4));
}

// The machine time of the clock of the day's first tick after micros, for a machine that
// started at startOfDayMicros past midnight.
int64_t NextTick(int64_t startOfDayMicros, int64_t micros);

class Machine {
public:
    explicit Machine(Backend& backend);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Display: the frame memory the game draws into (shown through the colour registers,
    // which it reaches through their ports), the text screen, the adapter's mode.
    Frame& Screen() { return frame_; }
    const Frame& Screen() const { return frame_; }
    TextScreen& Text() { return text_; }
    const TextScreen& Text() const { return text_; }
    DisplayMode Mode() const { return mode_; }
    // The adapter's mode switch: graphics clears the frame and loads the default colours,
    // text clears the text screen.
    void SetMode(DisplayMode mode);

    // I/O ports (platform/ports.h), each access at its cost in machine time.
    uint8_t In(uint16_t port);
    void Out(uint16_t port, uint8_t value);
    // Conventional memory, by 20-bit linear address: where the sound card's DMA reads.
    void WriteMemory(uint32_t address, std::span<const uint8_t> bytes);

    // Keyboard: a key as the game's ReadKey gives it, or an empty text. With no key
    // waiting it idles once first, so a polling loop never spins.
    std::string ReadKey();
    // ReadKey until it gives a key, for a loop that does nothing but wait for one: the same
    // reads and idles as that loop's, which tell a real backend that nothing changes before
    // a key comes.
    std::string WaitKey();
    // The controllers' port: the keys each player's game controller gives for its four
    // directions, so that a controller steers exactly as its player's keys do. The game
    // sets it whenever the players' key bindings change; a backend with controllers reads
    // it (PadKeysOf) when a press arrives, and one without ignores it.
    void SetPadKeys(const PadKeyMap& keys) { padKeys_ = keys; }
    // The seats' port: who plays each snake. A program gives seats to the computer before
    // the start (given); the game reads them at start-up and says who plays each snake now
    // (playing), which the computer, a key source beside the keyboard, plays.
    PlayerSeats& Seats() { return seats_; }
    const PlayerSeats& Seats() const { return seats_; }

    // Clock: the machine's time in microseconds since it started (for the logs; the game
    // keeps its time by the clock of the day and the retrace).
    int64_t NowMicros() const { return now_; }
    // Ticks of the clock of the day since midnight.
    int64_t Ticks();
    // Seconds since midnight, advancing once a tick.
    float TimeOfDay();
    bool InRetrace();
    // The idle primitive: until the next clock tick, the next edge of the retrace, or a key.
    void Idle();
    // The same idle, for a loop that waits for the clock of the day alone (Delay): until the
    // next tick it does nothing but look at the clock and idle again (keys that come wait in
    // the queue). A real backend then need not wake before the tick.
    void IdleForTick();

    // Environment, event log and the end of the program.
    std::optional<std::string> Environment(std::string_view name);
    void Event(std::string_view text);
    [[noreturn]] void End(int status);

private:
    // Everything below is reached only through platform/backend/machine_access.h.
    friend struct MachineAccess;
    using KeyObserver = std::function<void(int64_t micros, const std::string& key)>;

    void AdvanceClock(int64_t micros);
    void IdleFor(uint8_t wait);
    bool QueueKey(std::string key, bool isRepeat);
    void Spend(int64_t micros);
    // The earliest promise of the key sources (KeySource::PromisedUntil).
    int64_t PromisedUntilHere() const;

    Backend& backend_;
    int64_t now_ = 0;
    int64_t nextFrameStart_ = FrameStart(1);
    Frame frame_{};
    std::unique_ptr<VgaDac> dac_;
    TextScreen text_;
    DisplayMode mode_ = DisplayMode::Text;
    Keyboard keyboard_;
    KeyObserver keyObserver_;
    std::vector<std::pair<int64_t, std::string>> keysThisIdle_;
    // Keys from sources beside the backend's own (a replay, the computer opponent), in
    // the order attached; none by default.
    std::vector<KeySource*> keySources_;
    bool keyThisIdle_ = false;
    // What each source said of its next key in this idle (in the order attached).
    std::vector<std::optional<int64_t>> sourceAnswers_;
    // What the present idle waits for (machine_access.h, IdleWaitOf).
    uint8_t idleWait_ = 0;
    // The earliest time a key source announced in the present idle.
    int64_t nextSourceKey_ = std::numeric_limits<int64_t>::max();
    PadKeyMap padKeys_;
    PlayerSeats seats_;
    std::unique_ptr<SoundDevices> sound_;
};

} // namespace kalo::platform
