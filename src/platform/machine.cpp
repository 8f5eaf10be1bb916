// The machine the game runs on.
#include "platform/machine.h"

#include <algorithm>
#include <limits>

#include "platform/backend/backend.h"
#include "platform/backend/key_source.h"
#include "platform/backend/machine_access.h"
#include "platform/devices/sound_devices.h"
#include "platform/devices/vga_dac.h"
#include "platform/process_end.h"

namespace kalo::platform {

namespace {

int64_t MicrosOfDay(int64_t startOfDay, int64_t now) { return (startOfDay + now) % kMicrosPerDay; }

static_assert(kPixelMaskPort == VgaDac::kPixelMask && kDacReadIndexPort == VgaDac::kReadIndex &&
              kDacWriteIndexPort == VgaDac::kWriteIndex && kDacDataPort == VgaDac::kData);

bool IsColourPort(uint16_t port) { return port >= kPixelMaskPort && port <= kDacDataPort; }

} // namespace

Machine::Machine(Backend& backend)
    : backend_(backend), dac_(std::make_unique<VgaDac>()), sound_(std::make_unique<SoundDevices>()) {
    text_.Clear();
}

Machine::~Machine() = default;

std::optional<std::string> Machine::Environment(std::string_view name) { return backend_.Environment(name); }

void Machine::Event(std::string_view text) { backend_.Event(*this, text); }

void Machine::WriteMemory(uint32_t address, std::span<const uint8_t> bytes) { sound_->WriteMemory(address, bytes); }

void Machine::AdvanceClock(int64_t micros) {
    if (micros <= now_) return;
    now_ = micros;
    if (now_ >= nextFrameStart_) {
        nextFrameStart_ = FrameStart(FrameIndex(now_) + 1);
        backend_.FrameStarted(*this);
    }
}

void Machine::Spend(int64_t micros) {
    AdvanceClock(now_ + micros);
    backend_.Spent(*this);
}

void Machine::SetMode(DisplayMode mode) {
    if (mode == DisplayMode::Graphics) {
        frame_.fill(0);
        dac_->LoadDefaults();
    } else {
        text_.SetColours(7, 0);
        text_.Clear();
    }
    mode_ = mode;
    Event(mode == DisplayMode::Graphics ? "mode graphics" : "mode text");
    backend_.ModeChanged(*this, mode);
}

uint8_t Machine::In(uint16_t port) {
    if (port == kInputStatusPort) return InRetrace() ? 0x08 : 0x00;
    if (IsColourPort(port)) {
        const uint8_t value = dac_->In(port);
        Spend(kColourPortMicros);
        return value;
    }
    if (sound_->Handles(port)) return sound_->In(port, NowMicros());
    return 0xFF;
}

void Machine::Out(uint16_t port, uint8_t value) {
    if (IsColourPort(port)) {
        dac_->Out(port, value);
        Spend(kColourPortMicros);
    } else if (sound_->Handles(port)) {
        sound_->Out(port, value, NowMicros());
    }
}

bool Machine::QueueKey(std::string key, bool isRepeat) {
    std::string seen = keyObserver_ ? key : std::string{};
    if (!keyboard_.Push(std::move(key), isRepeat)) return false;
    if (keyObserver_) keysThisIdle_.emplace_back(NowMicros(), std::move(seen));
    keyThisIdle_ = true;
    return true;
}

std::string Machine::ReadKey() {
    if (keyboard_.Empty()) Idle();
    return keyboard_.Pop();
}

std::string Machine::WaitKey() {
    for (;;) {
        if (keyboard_.Empty()) IdleFor(static_cast<uint8_t>(IdleWait::Key));
        std::string key = keyboard_.Pop();
        if (!key.empty()) return key;
    }
}

int64_t Machine::Ticks() {
    return MicrosOfDay(backend_.StartOfDayMicros(), NowMicros()) * kPitHz / (kCountsPerTick * 1'000'000);
}

static float TimeOfDaySeconds(int64_t ticks) {
    return static_cast<float>(static_cast<double>(ticks) * kCountsPerTick / kPitHz);
}

float Machine::TimeOfDay() { return TimeOfDaySeconds(Ticks()); }

bool Machine::InRetrace() {
    const int64_t now = NowMicros();
    return now - FrameStart(FrameIndex(now)) < kRetraceMicros;
}

int64_t NextTick(int64_t startOfDayMicros, int64_t micros) {
    const int64_t dayMicros = MicrosOfDay(startOfDayMicros, micros);
    const int64_t tick = dayMicros * kPitHz / (kCountsPerTick * 1'000'000);
    const int64_t nextTickDay = ((tick + 1) * kCountsPerTick * 1'000'000 + kPitHz - 1) / kPitHz;
    return micros + std::max<int64_t>(1, std::min(nextTickDay, kMicrosPerDay) - dayMicros);
}

void Machine::Idle() { IdleFor(static_cast<uint8_t>(IdleWait::Moment)); }

void Machine::IdleForTick() { IdleFor(static_cast<uint8_t>(IdleWait::Tick)); }

void Machine::IdleFor(uint8_t wait) {
    const int64_t now = NowMicros();
    const int64_t nextTick = NextTick(backend_.StartOfDayMicros(), now);
    // The next edge of the retrace.
    const int64_t frame = FrameIndex(now);
    const int64_t retraceEnd = FrameStart(frame) + kRetraceMicros;
    const int64_t nextEdge = now < retraceEnd ? retraceEnd : FrameStart(frame + 1);
    const int64_t deadline = std::max(now + 1, std::min(nextTick, nextEdge));
    keysThisIdle_.clear();
    keyThisIdle_ = false;
    sourceAnswers_.assign(keySources_.size(), std::nullopt);
    for (bool first = true;; first = false) {
        for (KeySource* source : keySources_) source->Poll(*this);
        // A key source's key ends the idle at its time, as a key of the backend's own would.
        // Each source is asked at the idle's start; while the machine waits for a promise,
        // only the sources that learn late (those that promise) are asked again. A source
        // that knows its keys as it is asked (a replay, the computer, which looks at the
        // machine) is asked once an idle, however long the machine waits: so two machines
        // of a match, which wait differently, hear the same from it.
        KeySource* due = nullptr;
        int64_t dueAt = 0;
        nextSourceKey_ = KeySource::kUnbounded;
        for (std::size_t i = 0; i < keySources_.size(); ++i) {
            KeySource* source = keySources_[i];
            if (first || source->PromisedUntil() != KeySource::kUnbounded) sourceAnswers_[i] = source->NextKeyAt(*this);
            const std::optional<int64_t> at = sourceAnswers_[i];
            if (at) nextSourceKey_ = std::min(nextSourceKey_, *at);
            if (at && *at <= deadline && (!due || *at < dueAt)) {
                due = source;
                dueAt = *at;
            }
        }
        idleWait_ = due ? static_cast<uint8_t>(IdleWait::Moment) : wait;
        const int64_t until = due ? std::max(NowMicros(), dueAt) : deadline;
        const int64_t promised = PromisedUntilHere();
        if (until <= promised) {
            backend_.IdleUntil(*this, until);
            // One key an idle: the backend's own key came first; the source's waits for the next.
            if (due && !keyThisIdle_ && NowMicros() >= until) {
                std::string key = due->TakeKey(*this);
                if (!key.empty()) QueueKey(std::move(key), false);
            }
            break;
        }
        // The sources know their keys only up to their promise: the clock goes that far and
        // waits there until they know more, then looks again (a key learned meanwhile may
        // end the idle sooner than its deadline).
        if (NowMicros() < promised) {
            backend_.IdleUntil(*this, promised);
        } else {
            backend_.AwaitKeySources(*this);
        }
        if (keyThisIdle_) break;
    }
    if (keyObserver_)
        for (const auto& [micros, key] : keysThisIdle_) keyObserver_(micros, key);
    keysThisIdle_.clear();
    sound_->AdvanceTo(NowMicros());
}

// The backends' default wait for the key sources lives with the machine: the machine's calls
// of its backend need the backend's type, which comes with this, its first function of its
// own, and every program that has a machine links this library.
void Backend::AwaitKeySources(Machine& machine) { platform::AwaitKeySources(machine, std::chrono::milliseconds(100)); }

void AwaitKeySources(Machine& machine, std::chrono::microseconds atMost) {
    const int64_t now = machine.NowMicros();
    for (KeySource* source : MachineAccess::KeySources(machine))
        if (source->PromisedUntil() <= now) {
            source->Await(atMost);
            return;
        }
}

int64_t Machine::PromisedUntilHere() const {
    int64_t until = std::numeric_limits<int64_t>::max();
    for (const KeySource* source : keySources_) until = std::min(until, source->PromisedUntil());
    return until;
}

void Machine::End(int status) {
    Event("end " + std::to_string(status));
    backend_.EndProcess(*this, status);
    // Every backend ends by throwing; this keeps the promise if one ever returns.
    throw ProcessEnd{status, ProcessEnd::Reason::Program};
}

} // namespace kalo::platform
