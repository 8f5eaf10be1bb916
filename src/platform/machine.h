// The machine the game runs on: frame, colour registers, text screen, keyboard, clock of
// the day, I/O ports and conventional memory. The game sees nothing of the host beyond it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/backend.h"
#include "platform/devices/sound_devices.h"
#include "platform/devices/vga_dac.h"
#include "platform/keyboard.h"
#include "platform/pad_keys.h"
#include "platform/player_seats.h"
#include "platform/text_screen.h"

namespace kalo::platform {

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
inline constexpr uint16_t kInputStatusPort = 0x3DA;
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

// The colour registers as 0xRRGGBB, each 6-bit component scaled to 8 bits.
std::array<uint32_t, 256> RegisterColours(const std::array<Rgb6, 256>& registers);

class KeySource;
struct MachineKeySources;

class Machine {
public:
    explicit Machine(Backend& backend);
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Display.
    Frame& Screen() { return frame_; }
    const Frame& Screen() const { return frame_; }
    VgaDac& Dac() { return dac_; }
    const VgaDac& Dac() const { return dac_; }
    TextScreen& Text() { return text_; }
    const TextScreen& Text() const { return text_; }
    DisplayMode Mode() const { return mode_; }
    // The adapter's mode switch: graphics clears the frame and loads the default colours,
    // text clears the text screen.
    void SetMode(DisplayMode mode);
    // The frame as seen: every pixel through the pixel mask and the colour registers,
    // as 0xRRGGBB.
    void ScanOut(std::span<uint32_t, kFrameBytes> out) const;
    // The colour registers as 0xRRGGBB, each 6-bit component scaled to 8 bits.
    std::array<uint32_t, 256> Colours() const;

    // I/O ports.
    uint8_t In(uint16_t port);
    void Out(uint16_t port, uint8_t value);
    // Conventional memory, by 20-bit linear address: where the sound card's DMA reads.
    void WriteMemory(uint32_t address, std::span<const uint8_t> bytes) { sound_.WriteMemory(address, bytes); }

    // Keyboard: a key as the game's ReadKey gives it, or an empty text. With no key
    // waiting it idles once first, so a polling loop never spins.
    std::string ReadKey();
    Keyboard& Keys() { return keyboard_; }
    const Keyboard& Keys() const { return keyboard_; }
    // Where a backend puts a key it read: into the queue, stamped with the machine time.
    // False when the queue did not take it (full, or a repeat behind waiting keys).
    bool QueueKey(std::string key, bool isRepeat = false);
    // Told of every key that went into the queue, with its time, once the idle it came in
    // returns to the game (a key that came as the program was stopped is never seen by it).
    using KeyObserver = std::function<void(int64_t micros, const std::string& key)>;
    void SetKeyObserver(KeyObserver observer) { keyObserver_ = std::move(observer); }
    // The keys the players' controllers give, set by the game whenever its keys change.
    PadKeyMap& PadKeys() { return padKeys_; }
    const PadKeyMap& PadKeys() const { return padKeys_; }
    // Who plays each snake, set by the game whenever it changes (the computer plays its seats).
    PlayerSeats& Seats() { return seats_; }
    const PlayerSeats& Seats() const { return seats_; }

    // Clock: the machine's time in microseconds since it started.
    int64_t NowMicros() const { return now_; }
    // Moves the clock on to micros (never back). Only a backend's idle primitive calls it;
    // port accesses move it by their cost.
    void AdvanceClock(int64_t micros);
    // Ticks of the clock of the day since midnight.
    int64_t Ticks();
    // Seconds since midnight, advancing once a tick.
    float TimeOfDay();
    bool InRetrace();
    // The idle primitive: until the next clock tick, the next edge of the retrace, or a key.
    void Idle();

    // Environment, event log and the end of the program.
    std::optional<std::string> Environment(std::string_view name) { return backend_.Environment(name); }
    void Event(std::string_view text) { backend_.Event(*this, text); }
    [[noreturn]] void End(int status);

private:
    void Spend(int64_t micros);

    Backend& backend_;
    int64_t now_ = 0;
    int64_t nextFrameStart_ = FrameStart(1);
    Frame frame_{};
    VgaDac dac_;
    TextScreen text_;
    DisplayMode mode_ = DisplayMode::Text;
    Keyboard keyboard_;
    KeyObserver keyObserver_;
    std::vector<std::pair<int64_t, std::string>> keysThisIdle_;
    PadKeyMap padKeys_;
    PlayerSeats seats_;
    // A source of keys beside the backend's (platform/backend/key_sources.h), asked in every idle.
    friend struct MachineKeySources;
    KeySource* keySource_ = nullptr;
    // The devices' side the game never sees (taking the output, the jumpers, observing
    // the ports) is reached through platform/backend/machine_devices.h.
    friend struct MachineDevices;
    SoundDevices sound_;
};

} // namespace kalo::platform
