// A recording replayed on a backend (the real window): the recording's time of day,
// BLASTER and keys, and its end. The backend's own keys are to be left out (the real
// backend's replay option), so the game sees the recorded keys alone.
#pragma once

#include <cstddef>
#include <optional>

#include "platform/backend.h"
#include "platform/recording.h"

namespace kalo::platform {

class ReplayBackend final : public Backend {
public:
    // Both must outlive this one.
    ReplayBackend(Backend& inner, const Recording& recording) : inner_(inner), recording_(recording) {}

    int64_t StartOfDayMicros() override { return recording_.startOfDayMicros; }
    // Idles on the inner backend, up to the next recorded key at most; a key whose time has
    // come goes into the queue as it did in the session, one an idle. At the recorded end
    // the replay stops (ProcessEnd) with the recorded status.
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

    Backend& inner_;
    const Recording& recording_;
    std::size_t nextKey_ = 0;
    bool stopped_ = false;
    bool overran_ = false;
};

} // namespace kalo::platform
