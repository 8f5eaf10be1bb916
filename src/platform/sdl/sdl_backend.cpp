// The real machine's backend: the machine's clock against the wall clock, keys on the
// machine's timeline, the terminal (or, with none, the window) for the text screen, and the
// logs; the window lives on its own thread.
#include "platform/sdl/sdl_backend.h"

#include <SDL.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/backend/machine_access.h"
#include "platform/host/pacer.h"
#include "platform/host/pad_rules.h"
#include "platform/machine.h"
#include "platform/process_end.h"
#include "platform/sdl/desktop.h"
#include "platform/sdl/gamepads.h"
#include "platform/sdl/terminal_text.h"
#include "platform/sdl/window_thread.h"

namespace kalo::platform {

namespace {

using Clock = std::chrono::steady_clock;

// The machine's clock may run this far ahead of the wall clock through port costs; the idle
// primitive never lets it run ahead at all (platform/host/pacer.h).
constexpr int64_t kMaxLeadMicros = 1000;
// A machine that fell further behind than this (a host that stopped for a while, a
// suspended laptop) lets the rest go instead of racing through it.
constexpr int64_t kMaxLagMicros = 1'000'000;

int64_t LocalMicrosOfDay(std::chrono::system_clock::time_point now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    const auto fraction = now - std::chrono::system_clock::from_time_t(seconds);
    const int64_t micros = std::chrono::duration_cast<std::chrono::microseconds>(fraction).count();
    return ((local.tm_hour * 60LL + local.tm_min) * 60 + local.tm_sec) * 1'000'000 +
           std::clamp<int64_t>(micros, 0, 999'999);
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using OwnedFile = std::unique_ptr<std::FILE, FileCloser>;

OwnedFile OpenLog(const std::filesystem::path& path) {
    if (path.empty()) return nullptr;
    return OwnedFile(std::fopen(path.c_str(), "w"));
}

std::string KeyText(const std::string& key) {
    std::string text = "key";
    char hex[4];
    for (unsigned char c : key) {
        std::snprintf(hex, sizeof hex, " %02x", c);
        text += hex;
    }
    return text;
}

} // namespace

struct SdlBackend::Impl final : Pacer::Host {
    explicit Impl(Options o) : options(std::move(o)), pacer(*this, PacerOptions(options)) {}

    static Pacer::Options PacerOptions(const Options& o) {
        Pacer::Options p;
        p.maxLeadMicros = kMaxLeadMicros;
        p.catchUpMicros = kMaxLagMicros;
        p.speed = o.speed;
        p.frameStartsOnTime = o.frameStartsOnTime;
        return p;
    }

    Options options;
    Clock::time_point start = Clock::now();
    int64_t startOfDay = LocalMicrosOfDay(std::chrono::system_clock::now());
    OwnedFile eventLog = OpenLog(options.eventLog);
    // The backend's own lines (keys as they reach the keyboard, the first frame shown), for
    // tests and benchmarks.
    OwnedFile trace = OpenLog(options.trace);
    std::mutex lines;
    // The machine's time as the window's thread stamps its trace lines.
    std::atomic<int64_t> machineNow{0};
    bool ansi = isatty(STDOUT_FILENO) != 0;
    // With no terminal to show them, the text screens show in the window.
    bool textWindow = WantsTextWindow(ansi, options.textWindow);
    // The window shows the text screen now.
    bool textShown = false;
    DisplayMode mode = DisplayMode::Text;

    // The game controllers, unless the player wants none: started with the backend, their
    // events taken by the window's thread.
    std::unique_ptr<Gamepads> pads;
    // The window is made and closed on the game's thread; Wake reaches it from others, under
    // wakeMutex.
    std::mutex wakeMutex;
    std::unique_ptr<WindowThread> window;
    bool shown = false;
    std::vector<WindowThread::Arrival> arrivals;
    Picture posted;
    bool anyPosted = false;
    // How far the machine's clock fell behind the wall clock at worst while the window
    // showed, for the trace; counted from the moment it has caught up with the showing of
    // the window.
    int64_t lagMax = 0;
    bool lagCounted = false;
    Pacer pacer;

    // The wall clock's microseconds since the start: the time the machine's clock keeps to,
    // as many times faster as a replay is watched, less the time let go.
    int64_t Wall() const { return pacer.Wall(); }
    int64_t Raw() const { return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count(); }

    // --- the pacer's host: the wall clock, the window's input ---

    int64_t Now() override { return Raw(); }

    void SleepUntil(int64_t micros) override {
        const auto target = start + std::chrono::microseconds(micros);
        const auto sinceEpoch = std::chrono::duration_cast<std::chrono::nanoseconds>(target.time_since_epoch()).count();
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(sinceEpoch / 1'000'000'000);
        ts.tv_nsec = static_cast<long>(sinceEpoch % 1'000'000'000);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {}
    }

    void WaitForInput(int64_t micros) override {
        if (window)
            window->WaitInput(micros);
        else
            SleepUntil(micros);
    }

    // Keys that came from the window join the machine's timeline at the wall-clock time
    // they came, or now if the machine's clock is already past it. A signal that came ends
    // the program here, on the way.
    void TakeInput(Pacer& p, Machine& machine) override {
        StopIfInterrupted();
        if (window) {
            const bool closed = window->TakeInput(arrivals);
            for (WindowThread::Arrival& a : arrivals) {
                // A replay takes its keys from the recording alone.
                if (!options.playerKeys) continue;
                if (!a.pad) {
                    Arrived(p, machine, std::move(a.key), a.repeat, a.wallMicros);
                    continue;
                }
                // A controller gives its player's keys as the game holds them now.
                const KeyAction action = PadKeyAction(*a.pad, PadKeysOf(machine));
                for (const std::string& key : action.keys) Arrived(p, machine, key, action.repeat, a.wallMicros);
            }
            arrivals.clear();
            if (closed) WindowClosed();
        }
        // The key sources take their news here too, so a promise that moved ends a hold.
        PollKeySources(machine);
    }

    // A key goes to the pacer, or to the key taker at the machine time the pacer would give
    // it.
    void Arrived(Pacer& p, Machine& machine, std::string key, bool repeat, int64_t wallMicros) {
        if (!options.keyTaker) {
            p.KeyArrived(machine, std::move(key), repeat, wallMicros);
            return;
        }
        const int64_t now = machine.NowMicros();
        options.keyTaker(machine, key, repeat, p.Holding() ? now : std::max(p.WallAt(wallMicros), now));
    }

    int64_t MayRunUntil(const Machine& machine) override { return PromisedUntil(machine); }

    void Advanced(Machine& machine) override {
        Publish(machine);
        NoteLag();
    }

    void Delivered(Machine& machine, const std::string& key) override {
        Line(trace.get(), machine.NowMicros(), KeyText(key));
    }

    void LetGo(Machine& machine, int64_t micros) override {
        Line(trace.get(), machine.NowMicros(), "let-go " + std::to_string(micros));
    }

    // A network match's waits for the other side, for the benchmarks.
    void Holding(Machine& machine, int64_t limit) override {
        Line(trace.get(), machine.NowMicros(), "hold " + std::to_string(limit));
    }
    void Held(Machine& machine, int64_t micros) override {
        Line(trace.get(), machine.NowMicros(), "held " + std::to_string(micros));
    }

    // How late the machine reached its moments (not how far it lagged the wall clock: a
    // still screen's moments are due at the next tick).
    void NoteLag() {
        if (!shown) return;
        const int64_t lag = pacer.Late();
        lagCounted = lagCounted || lag <= kMaxLeadMicros;
        if (lagCounted) lagMax = std::max(lagMax, lag);
    }

    bool ShowsAlready(const Machine& machine) override { return !window || (!shown && !textShown) || Posted(machine); }

    // The window takes the picture now and shows it when the frame begins: the game's thread
    // need not wake for it.
    bool ShowAhead(const Machine& machine, int64_t frameStartMicros) override {
        Post(machine, pacer.HostFor(frameStartMicros));
        return true;
    }

    // Whether the window has been given the picture as the machine holds it now.
    bool Posted(const Machine& machine) const {
        if (!anyPosted) return false;
        if (textShown) return posted.text && posted.screen == machine.Text();
        return !posted.text && posted.frame == machine.Screen() && posted.registers == DacOf(machine).Registers() &&
               posted.mask == DacOf(machine).PixelMask();
    }

    void Line(std::FILE* file, int64_t machineMicros, std::string_view text) {
        if (!file) return;
        std::lock_guard lock(lines);
        const std::string stamp = LogTime(machineMicros);
        std::fprintf(file, "%s %.*s\n", stamp.c_str(), static_cast<int>(text.size()), text.data());
        std::fflush(file);
    }

    void PrintTextScreen(const Machine& machine) const {
        const std::string text = TerminalText(machine.Text(), ansi);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }

    // The window's thread starts on the machine's first wait, so the window is made while
    // the start-up goes on.
    void StartWindow(Machine& machine) {
        if (window) return;
        WindowThread::Options o;
        o.origin = start;
        o.sound = options.audio ? &SoundDevicesOf(machine) : nullptr;
        o.trace = [this](std::string_view text) { Line(trace.get(), machineNow.load(), text); };
        o.presentDelay = options.presentDelay;
        o.pads = pads.get();
        o.iconWidth = options.iconWidth;
        o.iconHeight = options.iconHeight;
        o.iconPixels = options.iconPixels;
        o.title = options.title;
        auto made = std::make_unique<WindowThread>(std::move(o));
        std::lock_guard lock(wakeMutex);
        window = std::move(made);
    }

    void Publish(const Machine& machine) { machineNow.store(machine.NowMicros()); }

    [[noreturn]] void WindowClosed() {
        Close();
        throw ProcessEnd{0, ProcessEnd::Reason::WindowClosed};
    }

    void StopIfInterrupted() {
        if (!options.interrupted || !options.interrupted->load(std::memory_order_relaxed)) return;
        Close();
        throw ProcessEnd{0, ProcessEnd::Reason::Interrupted};
    }

    // Shows the window with the text screen in it (when the text screens go there), from
    // the start-up on; a window that cannot be opened leaves them to the standard output.
    void ShowText(Machine& machine) {
        if (!textWindow) return;
        StartWindow(machine);
        std::optional<std::string> failure = window->WaitReady();
        if (!failure) failure = window->Show();
        if (failure) {
            textWindow = false;
            return;
        }
        textShown = true;
        anyPosted = false;
        PostFrame(machine);
    }

    void PostFrame(const Machine& machine) { Post(machine, 0); }

    // Hands the window the picture (the text screen, while the window shows those), to show
    // from the wall clock's showAt on.
    void Post(const Machine& machine, int64_t showAt) {
        if (!window || Posted(machine)) return;
        if (textShown) {
            posted.text = true;
            posted.screen = machine.Text();
            anyPosted = true;
            window->Post(posted, showAt);
            return;
        }
        if (!shown) return;
        posted.text = false;
        posted.frame = machine.Screen();
        posted.registers = DacOf(machine).Registers();
        posted.mask = DacOf(machine).PixelMask();
        anyPosted = true;
        window->Post(posted, showAt);
    }

    void Close() {
        if (window) Line(trace.get(), machineNow.load(), "lag-max " + std::to_string(lagMax));
        std::unique_ptr<WindowThread> closing;
        {
            std::lock_guard lock(wakeMutex);
            closing = std::move(window);
        }
        closing.reset();
        pads.reset();
        shown = false;
        textShown = false;
    }

    // The error report in the window stays until a key (or a controller's button) or the
    // window's close; what was typed before it showed does not count.
    void WaitForDismissal() {
        if (!textShown || !window) return;
        if (window->TakeInput(arrivals)) return;
        arrivals.clear();
        while (!window->TakeInput(arrivals) && arrivals.empty()) window->WaitInput(Raw() + 3'600'000'000LL);
        arrivals.clear();
    }

    // A failure's report also goes to the standard error, unless that is where the text
    // screen just went.
    void ReportToStandardError(const Machine& machine) const {
        if (SameOutput(STDOUT_FILENO, STDERR_FILENO)) return;
        const std::string text = TerminalText(machine.Text(), false);
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    }
};

SdlBackend::SdlBackend(Options options) : impl_(std::make_unique<Impl>(options)) {
    // Ctrl+C in the terminal ends the program at once, as it would without SDL.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_Init(0);
    if (options.gamepads) impl_->pads = std::make_unique<Gamepads>();
    // Where the machine's time 0 lies on the host's monotonic clock, and its time of day.
    char text[96];
    std::snprintf(text, sizeof text, "clock-start %.6f day %lld",
                  std::chrono::duration<double>(impl_->start.time_since_epoch()).count(),
                  static_cast<long long>(impl_->startOfDay));
    impl_->Line(impl_->trace.get(), 0, text);
}

SdlBackend::~SdlBackend() {
    impl_->Close();
    SDL_Quit();
}

void SdlBackend::Close() { impl_->Close(); }

void SdlBackend::TakeWaitingEvents() {
    if (impl_->window) impl_->window->TakeWaitingEvents();
}

int64_t SdlBackend::WallMicros() const { return impl_->Wall(); }

int64_t SdlBackend::StartOfDayMicros() { return impl_->startOfDay; }

void SdlBackend::IdleUntil(Machine& machine, int64_t deadlineMicros) {
    impl_->StartWindow(machine);
    impl_->pacer.IdleUntil(machine, deadlineMicros);
}

void SdlBackend::Spent(Machine& machine) {
    impl_->StopIfInterrupted();
    impl_->pacer.Spent(machine);
    impl_->Publish(machine);
}

void SdlBackend::AwaitKeySources(Machine& machine) {
    impl_->StartWindow(machine);
    impl_->pacer.AwaitLimit(machine);
}

void SdlBackend::Wake() {
    std::lock_guard lock(impl_->wakeMutex);
    if (impl_->window) impl_->window->Nudge();
}

void SdlBackend::SetTitle(const std::string& title) {
    impl_->options.title = title;
    if (impl_->window) impl_->window->SetTitle(title);
}

void SdlBackend::Follow(int64_t machineMicros) { impl_->pacer.Follow(machineMicros); }

void SdlBackend::FrameStarted(Machine& machine) { impl_->PostFrame(machine); }

void SdlBackend::ModeChanged(Machine& machine, DisplayMode mode) {
    Impl& s = *impl_;
    const DisplayMode previous = s.mode;
    s.mode = mode;
    if (mode == DisplayMode::Graphics) {
        // The text screen as the game left it stays in the terminal.
        if (previous == DisplayMode::Text) s.PrintTextScreen(machine);
        s.textShown = false;
        s.StartWindow(machine);
        std::optional<std::string> failure = s.window->WaitReady();
        if (!failure) failure = s.window->Show();
        if (failure) {
            std::fprintf(stderr, "%s: cannot open a window: %s\n", s.options.program.c_str(), failure->c_str());
            s.Close();
            throw ProcessEnd{1, ProcessEnd::Reason::Program};
        }
        s.shown = true;
        s.lagCounted = false;
        s.anyPosted = false;
        s.PostFrame(machine);
    } else {
        s.shown = false;
        if (s.textWindow) {
            s.ShowText(machine);
        } else if (s.window) {
            s.window->Hide();
        }
    }
}

std::optional<std::string> SdlBackend::Environment(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

void SdlBackend::Event(Machine& machine, std::string_view text) {
    Impl& s = *impl_;
    s.Line(s.eventLog.get(), machine.NowMicros(), text);
    // How far the wall clock was past the machine's at the event: about nothing while the
    // host keeps up, more while the machine catches up after the host was slow.
    if (s.trace)
        s.Line(s.trace.get(), machine.NowMicros(),
               "lag " + std::to_string(s.Wall() - machine.NowMicros()) + " " + std::string(text));
}

void SdlBackend::EndProcess(Machine& machine, int status) {
    Impl& s = *impl_;
    if (machine.Mode() == DisplayMode::Text) {
        s.PrintTextScreen(machine);
        if (status != 0) {
            s.ReportToStandardError(machine);
            // Started from a desktop, nobody reads the terminal: the report stays in the
            // window until the player has seen it.
            s.PostFrame(machine);
            s.WaitForDismissal();
        }
    }
    s.Close();
    throw ProcessEnd{status, ProcessEnd::Reason::Program};
}

} // namespace kalo::platform
