// The machine as its backends, the programs and the tests reach it, beyond what the game
// sees: the devices behind the ports (the colour registers without their port cost, the
// sound card's output and jumpers), the clock's advance, the raw key queue, the key sources,
// the controllers' port as the backends read it, and the frame as seen. The game's layers
// cannot include this (they do not link the backend layer).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/backend/backend.h"
#include "platform/devices/sound_devices.h"
#include "platform/devices/vga_dac.h"
#include "platform/machine.h"

namespace kalo::platform {

struct MachineAccess {
    static VgaDac& Dac(Machine& m) { return *m.dac_; }
    static const VgaDac& Dac(const Machine& m) { return *m.dac_; }
    static SoundDevices& Sound(Machine& m) { return *m.sound_; }
    static Keyboard& Keys(Machine& m) { return m.keyboard_; }
    static const Keyboard& Keys(const Machine& m) { return m.keyboard_; }
    static void AdvanceClock(Machine& m, int64_t micros) { m.AdvanceClock(micros); }
    static bool QueueKey(Machine& m, std::string key, bool isRepeat) { return m.QueueKey(std::move(key), isRepeat); }
    static void SetKeyObserver(Machine& m, Machine::KeyObserver observer) { m.keyObserver_ = std::move(observer); }
    static void AttachKeySource(Machine& m, KeySource& source) { m.keySources_.push_back(&source); }
    static void DetachKeySource(Machine& m, KeySource& source) { std::erase(m.keySources_, &source); }
    static const std::vector<KeySource*>& KeySources(const Machine& m) { return m.keySources_; }
    static int64_t PromisedUntil(const Machine& m) { return m.PromisedUntilHere(); }
    static const PadKeyMap& PadKeys(const Machine& m) { return m.padKeys_; }
    static int64_t StartOfDay(const Machine& m) { return m.backend_.StartOfDayMicros(); }
    static uint8_t IdleWait(const Machine& m) { return m.idleWait_; }
    static int64_t NextSourceKey(const Machine& m) { return m.nextSourceKey_; }
};

// The colour registers, written and read without the cost of their ports.
inline VgaDac& DacOf(Machine& machine) { return MachineAccess::Dac(machine); }
inline const VgaDac& DacOf(const Machine& machine) { return MachineAccess::Dac(machine); }
// The sound card, its DMA controller and conventional memory: its output, its jumpers.
inline SoundDevices& SoundDevicesOf(Machine& machine) { return MachineAccess::Sound(machine); }
// The keyboard's type-ahead queue itself (the tests fill it directly).
inline Keyboard& KeyQueueOf(Machine& machine) { return MachineAccess::Keys(machine); }
inline const Keyboard& KeyQueueOf(const Machine& machine) { return MachineAccess::Keys(machine); }

// Moves the clock on to micros (never back): only a backend's idle primitive does. Passing
// the start of a frame tells the backend (Backend::FrameStarted).
inline void AdvanceClock(Machine& machine, int64_t micros) { MachineAccess::AdvanceClock(machine, micros); }
// Where a backend puts a key it read: into the queue, stamped with the machine time. False
// when the queue did not take it (full, or a repeat behind waiting keys).
inline bool QueueKey(Machine& machine, std::string key, bool isRepeat = false) {
    return MachineAccess::QueueKey(machine, std::move(key), isRepeat);
}
// Told of every key that went into the queue, with its time, once the idle it came in
// returns to the game (a key that came as the program was stopped is never seen by it).
using KeyObserver = std::function<void(int64_t micros, const std::string& key)>;
inline void SetKeyObserver(Machine& machine, KeyObserver observer) {
    MachineAccess::SetKeyObserver(machine, std::move(observer));
}
// Key sources beside the backend's own (key_source.h); each must outlive its attachment.
inline void AttachKeySource(Machine& machine, KeySource& source) { MachineAccess::AttachKeySource(machine, source); }
inline void DetachKeySource(Machine& machine, KeySource& source) { MachineAccess::DetachKeySource(machine, source); }
// The earliest promise of the machine's key sources (KeySource::PromisedUntil): the clock
// may not pass it.
inline int64_t PromisedUntil(const Machine& machine) { return MachineAccess::PromisedUntil(machine); }
// Has every key source take what came for it (KeySource::Poll): a backend that waits for a
// promise asks while it waits.
void PollKeySources(Machine& machine);
// Waits, sleeping, until something may have come for a source whose promise the machine has
// reached, or the time has passed (KeySource::Await).
void AwaitKeySources(Machine& machine, std::chrono::microseconds atMost);
// The local time of day the machine started at, in microseconds since midnight.
inline int64_t StartOfDayMicros(const Machine& machine) { return MachineAccess::StartOfDay(machine); }
// What the present idle waits for, as the game's loop said: Moment, the moment it ends at
// (Idle: a retrace wait, a fade, a loop that acts after it; and any idle a key source's key
// ends); Tick, the clock's next tick, before which the loop does nothing but idle again
// (IdleForTick: Delay); Key, a key, before which it does nothing at all (WaitKey).
enum class IdleWait : uint8_t { Moment, Tick, Key };
inline IdleWait IdleWaitOf(const Machine& machine) { return static_cast<IdleWait>(MachineAccess::IdleWait(machine)); }
// The machine time of the next key the machine's key sources announced in the present idle
// (KeySource::NextKeyAt), whatever its deadline; KeySource::kUnbounded when none did.
inline int64_t NextSourceKeyAt(const Machine& machine) { return MachineAccess::NextSourceKey(machine); }
// The controllers' port as the game last set it (Machine::SetPadKeys).
inline const PadKeyMap& PadKeysOf(const Machine& machine) { return MachineAccess::PadKeys(machine); }

// The colour registers as 0xRRGGBB, each 6-bit component scaled to 8 bits.
std::array<uint32_t, 256> RegisterColours(const std::array<Rgb6, 256>& registers);
std::array<uint32_t, 256> ColoursOf(const Machine& machine);
// The frame as seen: every pixel through the pixel mask and the colour registers, as
// 0xRRGGBB.
void ScanOut(const Machine& machine, std::span<uint32_t, kFrameBytes> out);

} // namespace kalo::platform
