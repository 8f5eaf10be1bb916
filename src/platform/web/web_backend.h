// The browser's backend: a canvas for the graphics mode, the page's text for the text
// screen, the page's keys, Web Audio, and the machine clock paced against the page's clock.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/backend/backend.h"
#include "platform/player_seats.h"
#include "platform/web/web_keys.h"
#include "platform/web/web_pads.h"

namespace kalo::platform {

class WebBackend final : public Backend {
public:
    // The time of day comes from the page (its clock, or the time its address gives).
    WebBackend();
    ~WebBackend() override;
    WebBackend(const WebBackend&) = delete;
    WebBackend& operator=(const WebBackend&) = delete;

    // Hands the page this backend and its machine: from here on the page's keys and its
    // audio reach them.
    void Attach(Machine& machine);

    // In a network match the page's keys go to the match (which gives them both machines at
    // their time) instead of the machine's queue: each at the machine time the pacer would
    // have given it.
    using KeyTaker = std::function<void(Machine&, const std::string& key, bool repeat, int64_t machineMicros)>;
    void TakeKeysInto(KeyTaker taker);
    // A line for the player under the picture (a match's news); empty clears it.
    void Notice(std::string_view line);
    // Where the machine is to be (a spectator following the players): it runs there at once,
    // and the lag up to there is never let go.
    void Follow(int64_t machineMicros);
    // The player leaves (the page's button): the machine stops at its next look, as a
    // window closed stops it.
    void Leave();

    int64_t StartOfDayMicros() override;
    void IdleUntil(Machine& machine, int64_t deadlineMicros) override;
    void Spent(Machine& machine) override;
    void AwaitKeySources(Machine& machine) override;
    void FrameStarted(Machine& machine) override;
    void ModeChanged(Machine& machine, DisplayMode mode) override;
    std::optional<std::string> Environment(std::string_view name) override;
    void Event(Machine& machine, std::string_view text) override;
    [[noreturn]] void EndProcess(Machine& machine, int status) override;

    // The page's side, called while the game idles.
    // A keydown: true when the game took a key from it (the page then keeps the event's
    // default action from happening).
    bool Key(const DomKeyEvent& event);
    // A poll of the controllers and the touch buttons: true when a key went on its way.
    bool Pads(const std::vector<WebPadState>& pads, uint32_t touchButtons);
    // The machine's time (for the page; 0 once the game has ended).
    int64_t MachineMicros() const;
    // Web Audio is starting: from now on the card's output waits for it to be pulled.
    void AudioStarting();
    // Web Audio asks for the card's output.
    void Pull(std::span<float> out, int rateHz);
    // Holds the machine clock at this time once it gets there (a key typed meanwhile
    // arrives at that time), until the hold is moved; negative: no hold.
    void HoldAt(int64_t micros);
    // The page was hidden (or frozen), or shows again: hidden, the machine holds its clock
    // where it stands, and goes on from there when shown.
    void Shown(bool shown);
    // How the machine kept pace since the last call: the most its clock fell behind the
    // page's (microseconds; on a still picture it may lag a tick and a frame, through frames
    // that show nothing new), the most when it reached a tick of the clock, and how many
    // ticks it reached a whole tick late.
    struct Pacing {
        int64_t worstLagMicros = 0;
        int64_t worstTickLagMicros = 0;
        int64_t lateTicks = 0;
    };
    Pacing TakePacing();

    // The players the page's address gives the computer (?computer=2:hard), index 1 and 2.
    std::array<std::optional<Seat>, 3> GivenSeats() const;

    // A file the game wrote: logged, and the file goes to the browser's storage.
    void FileWritten(Machine& machine, std::string_view path);
    // A player's file the game copied from the shipped set: stored unless another tab
    // stored one first, which then takes its place.
    void FileSeeded(std::string_view path);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace kalo::platform
