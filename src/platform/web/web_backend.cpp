// The browser's backend: canvas, page text, keys, Web Audio and the paced machine clock.
#include "platform/web/web_backend.h"

#include <emscripten.h>

#include <algorithm>
#include <array>
#include <deque>
#include <utility>
#include <vector>

#include "platform/backend/machine_devices.h"
#include "platform/host/view_fit.h"
#include "platform/machine.h"
#include "platform/process_end.h"
#include "platform/web/web_text.h"

// The page's side (kalo_web.js).
extern "C" {
double kalo_web_start_of_day();
double kalo_web_speed();
int kalo_web_computer(int player);
void kalo_web_attach(void* backend);
void kalo_web_detach();
void kalo_web_store_file(const char* path, int seeded);
void kalo_web_show_picture(const uint8_t* rgba);
void kalo_web_show_text(const char* html);
void kalo_web_mode(int graphics);
void kalo_web_event(const char* text, double machineMicros);
void kalo_web_full_screen();
void kalo_web_held(double machineMicros);
void kalo_web_key_taken(const char* key, int length, double machineMicros);
void kalo_web_ended(int status);
}

namespace kalo::platform {

namespace {

// The machine runs at most this far ahead of the page's clock.
constexpr int64_t kAheadMicros = 1000;
// Port costs look at the page's clock once in this much machine time.
constexpr int64_t kPaceEveryMicros = 200;
// A host too slow to keep up still lets the page take its events this often.
constexpr int64_t kYieldMicros = 30'000;
// A machine further behind than this (a hidden tab, whose timers the browser slows down to
// a second or a minute; a suspended computer) lets the rest go rather than race through it.
constexpr int64_t kCatchUpMicros = 250'000;
// The rate the card's output is taken at (and dropped) before Web Audio runs.
constexpr int kDropRateHz = 22050;

} // namespace

struct WebBackend::Impl {
    Machine* machine = nullptr;
    const double wallStartMs = emscripten_get_now();
    // The page's clock runs this far ahead of the machine's by holds (and by time let go).
    double heldMs = 0;
    // Machine seconds to a second of the page's clock (more than 1 only for tests).
    const double speed = std::max(1.0, kalo_web_speed());
    const int64_t startOfDay = static_cast<int64_t>(kalo_web_start_of_day());
    int64_t lastYield = 0;
    int64_t pacedAt = 0;
    KeyTranslator translator;
    // Keys typed on the page, with their repeat flag and the page's time they came at,
    // until an idle takes them: one an idle, as on the simulated machine.
    struct Typed {
        std::string key;
        bool repeat = false;
        int64_t at = 0;
    };
    std::deque<Typed> typed;

    // The hold: the machine stops when its clock reaches holdAt, in the idle or between
    // two port accesses, until the hold is moved or a key is typed (which then arrives at
    // that time). heldHere: the hold was taken since it was set or a key last arrived.
    int64_t holdAt = -1;
    bool holding = false;
    bool heldHere = false;

    // What the page shows, and what it is to show at the next chance.
    Frame shownFrame{};
    std::array<Rgb6, 256> shownRegisters{};
    uint8_t shownMask = 0;
    bool pictureShown = false;
    bool pictureDue = false;
    std::string shownText;
    bool textDue = false;
    std::vector<uint32_t> colours = std::vector<uint32_t>(kFrameBytes);
    std::vector<uint8_t> rgba = std::vector<uint8_t>(kFrameBytes * 4);

    // How the pacer kept up: the most the machine clock fell behind the page's, and how
    // often it was a whole tick behind.
    int64_t worstLagMicros = 0;
    int64_t lateTicks = 0;
    int64_t lastTick = 0;

    // Until Web Audio runs (it needs a key first), the card plays to nobody.
    bool audioRunning = false;
    int64_t droppedTo = 0;
    double dropCarry = 0;
    std::vector<float> dropped = std::vector<float>(1024);

    int64_t Wall() const {
        return static_cast<int64_t>((emscripten_get_now() - wallStartMs - heldMs) * 1000.0 * speed);
    }

    // Lets the part of a lag beyond kCatchUpMicros go.
    void LimitLag(const Machine& m) {
        const int64_t lag = Wall() - m.NowMicros();
        if (lag > kCatchUpMicros) heldMs += static_cast<double>(lag - kCatchUpMicros) / (1000.0 * speed);
    }

    // The picture (or the text screen) as the machine holds it now.
    void Capture(const Machine& m) {
        if (m.Mode() == DisplayMode::Graphics) {
            const uint8_t mask = m.Dac().PixelMask();
            if (pictureShown && m.Screen() == shownFrame && m.Dac().Registers() == shownRegisters && mask == shownMask)
                return;
            shownFrame = m.Screen();
            shownRegisters = m.Dac().Registers();
            shownMask = mask;
            pictureShown = true;
            m.ScanOut(std::span<uint32_t, kFrameBytes>(colours.data(), kFrameBytes));
            for (int i = 0; i < kFrameBytes; ++i) {
                const uint32_t c = colours[static_cast<std::size_t>(i)];
                uint8_t* p = &rgba[static_cast<std::size_t>(i) * 4];
                p[0] = static_cast<uint8_t>(c >> 16);
                p[1] = static_cast<uint8_t>(c >> 8);
                p[2] = static_cast<uint8_t>(c);
                p[3] = 255;
            }
            pictureDue = true;
        } else {
            std::string html = TextScreenHtml(m.Text());
            if (html == shownText) return;
            shownText = std::move(html);
            textDue = true;
        }
    }

    void Show() {
        if (pictureDue) kalo_web_show_picture(rgba.data());
        if (textDue) kalo_web_show_text(shownText.c_str());
        pictureDue = textDue = false;
    }

    // Lets the page run: it paints what was shown and takes keys and audio meanwhile.
    void Yield(int milliseconds) {
        Show();
        emscripten_sleep(static_cast<unsigned>(std::max(0, milliseconds)));
        lastYield = Wall();
    }

    // Waits until the page's clock reaches `target` (less a millisecond). True when a key
    // was typed meanwhile (keysEndIt), which may come sooner.
    bool WaitFor(Machine& m, int64_t target, bool keysEndIt) {
        const std::size_t keysBefore = typed.size();
        for (;;) {
            LimitLag(m);
            const int64_t wall = Wall();
            if (target - wall <= kAheadMicros) {
                if (wall - lastYield >= kYieldMicros) Yield(0);
                return false;
            }
            Yield(static_cast<int>((target - wall) / 1000));
            if (keysEndIt && typed.size() > keysBefore) return true;
        }
    }

    void Measure(Machine& m) {
        const int64_t lag = Wall() - m.NowMicros();
        worstLagMicros = std::max(worstLagMicros, lag);
        const int64_t tick = m.Ticks();
        if (tick != lastTick && lag * kPitHz >= kCountsPerTick * 1'000'000) ++lateTicks;
        lastTick = tick;
    }

    void DropAudio(Machine& m) {
        const int64_t now = m.NowMicros();
        if (audioRunning) {
            droppedTo = now;
            return;
        }
        dropCarry += static_cast<double>(now - droppedTo) * kDropRateHz / 1e6;
        droppedTo = now;
        while (dropCarry >= 1.0) {
            const auto n = static_cast<std::size_t>(std::min<double>(dropCarry, static_cast<double>(dropped.size())));
            SoundDevicesOf(m).Pull(std::span<float>(dropped.data(), n), kDropRateHz);
            dropCarry -= static_cast<double>(n);
        }
    }

    void Advance(Machine& m, int64_t target) {
        m.AdvanceClock(target);
        Measure(m);
        DropAudio(m);
    }

    // The next key typed into the machine's keyboard; false when none is waiting (a repeat
    // that found the keyboard's queue full is no key).
    bool Deliver(Machine& m) {
        while (!typed.empty() && typed.front().at <= m.NowMicros()) {
            Typed next = std::move(typed.front());
            typed.pop_front();
            if (m.QueueKey(next.key, next.repeat)) {
                // The page keeps each key's machine time, so a run can be replayed.
                kalo_web_key_taken(next.key.data(), static_cast<int>(next.key.size()),
                                   static_cast<double>(m.NowMicros()));
                heldHere = false;
                return true;
            }
        }
        return false;
    }

    // Holds the machine where it is, showing itself as it is there, until the hold is
    // moved or a key is typed.
    void HoldHere(Machine& m) {
        const int64_t at = holdAt;
        heldHere = true;
        pictureShown = false;
        shownText.clear();
        Capture(m);
        kalo_web_held(static_cast<double>(at));
        const double began = emscripten_get_now();
        holding = true;
        while (holdAt == at && typed.empty()) Yield(4);
        holding = false;
        // The time held passes for the page only: the machine goes on at its pace.
        heldMs += emscripten_get_now() - began;
    }

    bool HoldDue(const Machine& m, int64_t until) const {
        return holdAt >= 0 && !heldHere && until >= holdAt && m.NowMicros() <= until;
    }
};

WebBackend::WebBackend() : impl_(std::make_unique<Impl>()) {}

WebBackend::~WebBackend() { kalo_web_detach(); }

void WebBackend::Attach(Machine& machine) {
    impl_->machine = &machine;
    kalo_web_attach(this);
}

std::array<std::optional<Seat>, 3> WebBackend::GivenSeats() const {
    std::array<std::optional<Seat>, 3> seats{};
    for (int p = 1; p <= 2; ++p) {
        const int seat = kalo_web_computer(p);
        if (seat >= static_cast<int>(Seat::Easy) && seat <= static_cast<int>(Seat::Hard))
            seats[static_cast<std::size_t>(p)] = static_cast<Seat>(seat);
    }
    return seats;
}

int64_t WebBackend::StartOfDayMicros() { return impl_->startOfDay; }

void WebBackend::IdleUntil(Machine& machine, int64_t deadlineMicros) {
    Impl& s = *impl_;
    for (;;) {
        // A key typed by now ends the idle here.
        if (s.Deliver(machine)) return;
        const int64_t now = machine.NowMicros();
        if (now >= deadlineMicros) return;
        if (s.HoldDue(machine, deadlineMicros)) {
            const int64_t at = std::max(now, s.holdAt);
            s.WaitFor(machine, at, false);
            s.Advance(machine, at);
            s.HoldHere(machine);
            continue;
        }
        // On to the deadline, or to the time the next key was typed at.
        int64_t target = deadlineMicros;
        if (!s.typed.empty()) target = std::min(target, std::max(now, s.typed.front().at));
        if (s.WaitFor(machine, target, true)) continue;
        s.Advance(machine, target);
    }
}

void WebBackend::Spent(Machine& machine) {
    Impl& s = *impl_;
    const int64_t now = machine.NowMicros();
    // A hold between two port accesses; a key typed in it waits for the next idle.
    if (s.HoldDue(machine, now)) {
        s.HoldHere(machine);
        return;
    }
    if (now - s.pacedAt < kPaceEveryMicros) return;
    s.pacedAt = now;
    if (now - s.Wall() > kAheadMicros) s.WaitFor(machine, now, false);
}

void WebBackend::FrameStarted(Machine& machine) { impl_->Capture(machine); }

void WebBackend::ModeChanged(Machine& machine, DisplayMode mode) {
    Impl& s = *impl_;
    s.pictureShown = false;
    s.shownText.clear();
    kalo_web_mode(mode == DisplayMode::Graphics ? 1 : 0);
    s.Capture(machine);
    s.Show();
}

std::optional<std::string> WebBackend::Environment(std::string_view) { return std::nullopt; }

void WebBackend::Event(Machine& machine, std::string_view text) {
    kalo_web_event(std::string(text).c_str(), static_cast<double>(machine.NowMicros()));
}

void WebBackend::EndProcess(Machine& machine, int status) {
    Impl& s = *impl_;
    s.Capture(machine);
    s.Show();
    kalo_web_ended(status);
    s.machine = nullptr;
    throw ProcessEnd{status, ProcessEnd::Reason::Program};
}

bool WebBackend::Key(const DomKeyEvent& event) {
    Impl& s = *impl_;
    if (!s.machine) return false;
    const KeyAction action = TranslateDomKey(s.translator, event);
    if (action.toggleFullScreen) kalo_web_full_screen();
    for (const std::string& key : action.keys) {
        // A repeat waits behind no other key, here as in the keyboard's queue; more keys
        // than that queue holds would only be dropped there.
        if (action.repeat && !s.typed.empty()) continue;
        if (s.typed.size() >= Keyboard::kCapacity) continue;
        // Typed in a hold, it comes at the hold's time; else at the page's time now.
        const int64_t at = s.holding ? s.machine->NowMicros() : s.Wall();
        s.typed.push_back(Impl::Typed{key, action.repeat, at});
    }
    return !action.keys.empty() || action.toggleFullScreen;
}

void WebBackend::Pull(std::span<float> out, int rateHz) {
    Impl& s = *impl_;
    if (!s.machine) {
        std::fill(out.begin(), out.end(), 0.0f);
        return;
    }
    SoundDevicesOf(*s.machine).Pull(out, rateHz);
}

std::pair<int64_t, int64_t> WebBackend::TakePacing() {
    Impl& s = *impl_;
    const std::pair<int64_t, int64_t> figures{s.worstLagMicros, s.lateTicks};
    s.worstLagMicros = 0;
    s.lateTicks = 0;
    return figures;
}

int64_t WebBackend::MachineMicros() const { return impl_->machine ? impl_->machine->NowMicros() : 0; }

void WebBackend::AudioStarting() { impl_->audioRunning = true; }

void WebBackend::HoldAt(int64_t micros) {
    Impl& s = *impl_;
    // Asked again for the time it holds at: it is there already.
    if (s.holding && micros == s.holdAt) {
        kalo_web_held(static_cast<double>(micros));
        return;
    }
    s.holdAt = micros;
    s.heldHere = false;
}

void WebBackend::FileWritten(Machine& machine, std::string_view path) {
    machine.Event("write " + std::string(path));
    kalo_web_store_file(std::string(path).c_str(), 0);
}

void WebBackend::FileSeeded(std::string_view path) { kalo_web_store_file(std::string(path).c_str(), 1); }

} // namespace kalo::platform

// What the page calls.
extern "C" {

EMSCRIPTEN_KEEPALIVE int kalo_web_key(void* backend, const char* key, const char* code, int flags) {
    kalo::platform::DomKeyEvent event;
    event.key = key;
    event.code = code;
    event.ctrl = (flags & 1) != 0;
    event.alt = (flags & 2) != 0;
    event.meta = (flags & 4) != 0;
    event.numLock = (flags & 8) != 0;
    event.repeat = (flags & 16) != 0;
    const bool taken = static_cast<kalo::platform::WebBackend*>(backend)->Key(event);
    return taken && !kalo::platform::KeepsBrowserAction(event) ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE void kalo_web_pull(void* backend, float* out, int frames, int rateHz) {
    static_cast<kalo::platform::WebBackend*>(backend)->Pull(std::span<float>(out, static_cast<std::size_t>(frames)),
                                                            rateHz);
}

EMSCRIPTEN_KEEPALIVE void kalo_web_audio_starting(void* backend) {
    static_cast<kalo::platform::WebBackend*>(backend)->AudioStarting();
}

EMSCRIPTEN_KEEPALIVE void kalo_web_hold(void* backend, double machineMicros) {
    static_cast<kalo::platform::WebBackend*>(backend)->HoldAt(static_cast<int64_t>(machineMicros));
}

EMSCRIPTEN_KEEPALIVE double kalo_web_now(void* backend) {
    return static_cast<double>(static_cast<kalo::platform::WebBackend*>(backend)->MachineMicros());
}

// The pacer's figures since the last call: the worst lag in microseconds and the ticks
// reached a whole tick late.
EMSCRIPTEN_KEEPALIVE void kalo_web_pacing(void* backend, double* out) {
    const auto figures = static_cast<kalo::platform::WebBackend*>(backend)->TakePacing();
    out[0] = static_cast<double>(figures.first);
    out[1] = static_cast<double>(figures.second);
}

// Where the picture goes in a view of this size: x, y, width, height and the two
// whole-number pre-scale factors.
EMSCRIPTEN_KEEPALIVE void kalo_web_fit(int width, int height, int* out) {
    const kalo::platform::ViewFit fit = kalo::platform::FitView(width, height, 0);
    out[0] = fit.dest.x;
    out[1] = fit.dest.y;
    out[2] = fit.dest.w;
    out[3] = fit.dest.h;
    out[4] = fit.preScaleX;
    out[5] = fit.preScaleY;
}
}
