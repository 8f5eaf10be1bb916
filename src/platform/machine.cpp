// The machine the game runs on.
#include "platform/machine.h"

#include <algorithm>
#include <cstdio>

#include "platform/key_source.h"
#include "platform/process_end.h"

namespace kalo::platform {

namespace {

int64_t MicrosOfDay(int64_t startOfDay, int64_t now) { return (startOfDay + now) % kMicrosPerDay; }

bool IsColourPort(uint16_t port) { return port >= VgaDac::kPixelMask && port <= VgaDac::kData; }

} // namespace

std::string LogTime(int64_t micros) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%lld.%06lld", static_cast<long long>(micros / 1'000'000),
                  static_cast<long long>(micros % 1'000'000));
    return buffer;
}

Machine::Machine(Backend& backend) : backend_(backend) { text_.Clear(); }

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
        dac_.LoadDefaults();
    } else {
        text_.SetColours(7, 0);
        text_.Clear();
    }
    mode_ = mode;
    Event(mode == DisplayMode::Graphics ? "mode graphics" : "mode text");
    backend_.ModeChanged(*this, mode);
}

std::array<uint32_t, 256> RegisterColours(const std::array<Rgb6, 256>& regs) {
    std::array<uint32_t, 256> colours{};
    for (int i = 0; i < 256; ++i) {
        colours[i] =
            (uint32_t{Scale6To8(regs[i].r)} << 16) | (uint32_t{Scale6To8(regs[i].g)} << 8) | Scale6To8(regs[i].b);
    }
    return colours;
}

std::array<uint32_t, 256> Machine::Colours() const { return RegisterColours(dac_.Registers()); }

void Machine::ScanOut(std::span<uint32_t, kFrameBytes> out) const {
    const std::array<uint32_t, 256> colours = Colours();
    const uint8_t mask = dac_.PixelMask();
    for (int i = 0; i < kFrameBytes; ++i) out[i] = colours[frame_[i] & mask];
}

uint8_t Machine::In(uint16_t port) {
    if (port == kInputStatusPort) return InRetrace() ? 0x08 : 0x00;
    if (IsColourPort(port)) {
        const uint8_t value = dac_.In(port);
        Spend(kColourPortMicros);
        return value;
    }
    if (sound_.Handles(port)) return sound_.In(port, NowMicros());
    return 0xFF;
}

void Machine::Out(uint16_t port, uint8_t value) {
    if (IsColourPort(port)) {
        dac_.Out(port, value);
        Spend(kColourPortMicros);
    } else if (sound_.Handles(port)) {
        sound_.Out(port, value, NowMicros());
    }
}

bool Machine::QueueKey(std::string key, bool isRepeat) {
    std::string seen = keyObserver_ ? key : std::string{};
    if (!keyboard_.Push(std::move(key), isRepeat)) return false;
    if (keyObserver_) keysThisIdle_.emplace_back(NowMicros(), std::move(seen));
    return true;
}

std::string Machine::ReadKey() {
    if (keyboard_.Empty()) Idle();
    return keyboard_.Pop();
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

void Machine::Idle() {
    const int64_t now = NowMicros();
    const int64_t nextTick = NextTick(backend_.StartOfDayMicros(), now);
    // The next edge of the retrace.
    const int64_t frame = FrameIndex(now);
    const int64_t retraceEnd = FrameStart(frame) + kRetraceMicros;
    const int64_t nextEdge = now < retraceEnd ? retraceEnd : FrameStart(frame + 1);
    keysThisIdle_.clear();
    // A key of the source beside the backend comes a microsecond into this idle and ends it:
    // a key the backend delivers at that time (a recording's, replayed) comes in this same
    // idle too, never at the end of the one before.
    std::optional<std::string> sourced;
    if (keySource_) sourced = keySource_->KeyNow(*this);
    if (sourced && keyboard_.Size() < Keyboard::kCapacity) {
        AdvanceClock(now + 1);
        QueueKey(std::move(*sourced));
    } else {
        backend_.IdleUntil(*this, std::max(now + 1, std::min(nextTick, nextEdge)));
    }
    if (keyObserver_)
        for (const auto& [micros, key] : keysThisIdle_) keyObserver_(micros, key);
    keysThisIdle_.clear();
    sound_.AdvanceTo(NowMicros());
}

void Machine::End(int status) {
    Event("end " + std::to_string(status));
    backend_.EndProcess(*this, status);
    // Every backend ends by throwing; this keeps the promise if one ever returns.
    throw ProcessEnd{status, ProcessEnd::Reason::Program};
}

} // namespace kalo::platform
