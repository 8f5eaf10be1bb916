// A recording replayed on a backend (the real window): the recording's time of day,
// BLASTER and keys, and its end. The keys are a key source of the machine (Keys(), which the
// program attaches); the backend's own keys are to be left out (the real backend's replay
// option), so the game sees the recorded keys alone.
#pragma once

#include <cstddef>
#include <optional>

#include "platform/backend/backend.h"
#include "platform/backend/key_source.h"
#include "replay/recording.h"

namespace kalo::platform {

// A recording's keys, each at its machine time, in order.
class RecordedKeys final : public KeySource {
public:
    // The recording must outlive this one.
    explicit RecordedKeys(const Recording& recording) : recording_(recording) {}

    std::optional<int64_t> NextKeyAt(const Machine&) override;
    std::string TakeKey(const Machine&) override { return recording_.keys[next_++].key; }

private:
    const Recording& recording_;
    std::size_t next_ = 0;
};

class ReplayBackend final : public Backend {
public:
    // Both must outlive this one.
    ReplayBackend(Backend& inner, const Recording& recording)
        : inner_(inner), recording_(recording), keys_(recording) {}

    // The recorded keys, for the program to attach to the machine (AttachKeySource).
    KeySource& Keys() { return keys_; }

    int64_t StartOfDayMicros() override { return recording_.startOfDayMicros; }
    // Idles on the inner backend. At the recorded end the replay stops (ProcessEnd) with the
    // recorded status, after the keys recorded up to that moment.
    void IdleUntil(Machine& machine, int64_t deadlineMicros) override;
    // The end may also come between two port accesses, as a stop of kalo-sim's does.
    void Spent(Machine& machine) override;
    void FrameStarted(Machine& machine) override { inner_.FrameStarted(machine); }
    void ModeChanged(Machine& machine, DisplayMode mode) override { inner_.ModeChanged(machine, mode); }
    std::optional<std::string> Environment(std::string_view name) override;
    void Event(Machine& machine, std::string_view text) override { inner_.Event(machine, text); }
    [[noreturn]] void EndProcess(Machine& machine, int status) override;

    // Whether the replay stopped the program at its recording's end (a stop line's moment,
    // or just past an exit line's).
    bool Stopped() const { return stopped_; }
    // Whether the program ran on past the moment its recording says it ended.
    bool Overran() const { return overran_; }

private:
    // The machine time the replay stops at, if it has an end.
    std::optional<int64_t> StopAt() const;
    [[noreturn]] void Stop();

    // Whether a recorded key is still to come at or before the end.
    bool KeyBeforeStop(const Machine& machine, int64_t stopAt);

    Backend& inner_;
    const Recording& recording_;
    RecordedKeys keys_;
    bool stopped_ = false;
    bool overran_ = false;
};

} // namespace kalo::platform
