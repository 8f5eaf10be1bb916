// The browser's backend: canvas, page text, keys, Web Audio and the paced machine clock.
#include "platform/web/web_backend.h"

#include <emscripten.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "platform/backend/machine_access.h"
#include "platform/host/pacer.h"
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
void kalo_web_sleep(int milliseconds);
void kalo_web_held(double machineMicros, int hidden);
void kalo_web_card_sounding(int sounding);
void kalo_web_key_taken(const char* key, int length, double machineMicros);
void kalo_web_ended(int status);
void kalo_web_notice(const char* line);
}

namespace kalo::platform {

namespace {

// The machine runs at most this far ahead of the page's clock (a millisecond, less what the
// page's timers, which count whole milliseconds, let a wait end early).
constexpr int64_t kAheadMicros = 1000;
constexpr int64_t kMaxLeadMicros = kAheadMicros + 200;
// A host too slow to keep up still lets the page take its events this often.
constexpr int64_t kYieldMicros = 30'000;
// A machine further behind than this (a page stopped in the debugger, a suspended computer)
// lets the rest go rather than race through it. A hidden page holds its clock instead.
constexpr int64_t kCatchUpMicros = 250'000;
// A holding machine looks whether its hold moved this often; the page wakes it sooner when it
// moves the hold or shows again.
constexpr int64_t kHoldPollMicros = 500'000;
// The rate the card's output is taken at (and dropped) before Web Audio runs.
constexpr int kDropRateHz = 22050;

Pacer::Options PacerOptions() {
    Pacer::Options o;
    o.maxLeadMicros = kMaxLeadMicros;
    o.slackMicros = kAheadMicros;
    o.catchUpMicros = kCatchUpMicros;
    // What the machine showed at a frame's start reaches the page when it yields to it, in
    // the wait for the retrace's end: that wait stays. But a page that wakes costs the browser
    // far more than a window thread does: while the picture stands still it wakes once a tick.
    o.wakeOncePerFrame = false;
    o.wakeForTicksWhileStill = true;
    o.holdPollMicros = kHoldPollMicros;
    // The test hook's speed: a whole number.
    o.speed = static_cast<int>(std::max(1.0, kalo_web_speed()));
    return o;
}

} // namespace

struct WebBackend::Impl final : Pacer::Host {
    Machine* machine = nullptr;
    const double wallStartMs = emscripten_get_now();
    const int64_t startOfDay = static_cast<int64_t>(kalo_web_start_of_day());
    int64_t lastYield = 0;
    KeyTranslator translator;
    WebPads pads;
    Pacer pacer{*this, PacerOptions()};
    // A network match's: the page's keys go to the match.
    KeyTaker keyTaker;
    // The player left (the page's button): the machine stops at its next look.
    bool leaving = false;

    // The page's test hook: the machine holds when its clock reaches holdAt, in the idle or
    // between two port accesses, until the hold is moved; a key typed meanwhile arrives at
    // that time. Negative: no hold.
    int64_t holdAt = -1;
    // A hidden (or frozen) page holds its machine where it stood when it was hidden: no
    // machine time passes until it shows again. Negative: shown.
    int64_t hiddenAt = -1;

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

    // How the pacer kept up: the most the machine clock fell behind the page's (at any
    // moment, and when it reached a tick of the clock), and how often it reached a tick a
    // whole tick late.
    int64_t worstLagMicros = 0;
    int64_t worstTickLagMicros = 0;
    int64_t lateTicks = 0;
    int64_t lastTick = 0;

    // Until Web Audio runs (it needs a key first), the card plays to nobody. Once it runs,
    // the page lets it rest while the card is silent: it hears when the card sounds.
    bool audioRunning = false;
    bool cardSounding = false;
    int64_t droppedTo = 0;
    double dropCarry = 0;
    std::vector<float> dropped = std::vector<float>(1024);

    int64_t Wall() const { return pacer.Wall(); }

    // --- the pacer's host: the page's clock, its timers ---

    int64_t Now() override { return static_cast<int64_t>((emscripten_get_now() - wallStartMs) * 1000.0); }

    // The page's timers count whole milliseconds: a wait takes one at least.
    void Sleep(int64_t micros) { Yield(static_cast<int>(std::max<int64_t>(1, (micros - Now() + 999) / 1000))); }

    void SleepUntil(int64_t micros) override {
        while (Now() < micros) Sleep(micros);
    }

    // The page's keys come in while it runs, in a yield: one yield is the wait, and a key
    // ends it.
    void WaitForInput(int64_t micros) override { Sleep(micros); }

    // The key sources take their news here (the page wakes the wait when a message comes),
    // so a promise that moved ends a hold; a player who left stops the machine here.
    void TakeInput(Pacer&, Machine& m) override {
        if (leaving) Stop(m);
        PollKeySources(m);
    }

    [[noreturn]] void Stop(Machine& m) {
        Capture(m);
        Show();
        kalo_web_ended(0);
        machine = nullptr;
        throw ProcessEnd{0, ProcessEnd::Reason::WindowClosed};
    }

    // The keys of one host event on their way to the machine, at the page's time now (typed
    // in a hold, at the hold's time); in a match, to the match at the machine time the pacer
    // would give them (the page hears that a key came in a hold, as it hears a hold).
    void Send(const KeyAction& action, int64_t now) {
        for (const std::string& key : action.keys) {
            if (keyTaker) {
                const int64_t at = machine->NowMicros();
                const bool holding = pacer.Holding();
                keyTaker(*machine, key, action.repeat, holding ? at : std::max(pacer.WallAt(now), at));
                if (holding) kalo_web_held(static_cast<double>(at), 0);
                continue;
            }
            // A repeat waits behind no other key, here as in the keyboard's queue; more keys
            // than that queue holds would only be dropped there.
            if (action.repeat && pacer.Waiting() > 0) continue;
            if (pacer.Waiting() >= Keyboard::kCapacity) continue;
            pacer.KeyArrived(*machine, key, action.repeat, now);
        }
    }

    int64_t MayRunUntil(const Machine& m) override {
        int64_t limit = PromisedUntil(m);
        if (holdAt >= 0) limit = std::min(limit, holdAt);
        if (hiddenAt >= 0) limit = std::min(limit, hiddenAt);
        return limit;
    }

    void Advanced(Machine& m) override {
        Measure(m);
        DropAudio(m);
        if (Wall() - lastYield >= kYieldMicros) Yield(0);
    }

    // The page keeps each key's machine time, so a run can be replayed.
    void Delivered(Machine& m, const std::string& key) override {
        kalo_web_key_taken(key.data(), static_cast<int>(key.size()), static_cast<double>(m.NowMicros()));
    }

    // Held by the test hook, the machine shows itself as it is there.
    void Holding(Machine& m, int64_t at) override {
        const bool hidden = hiddenAt >= 0 && at == hiddenAt && at != holdAt;
        if (!hidden) {
            pictureShown = false;
            shownText.clear();
            Capture(m);
        }
        kalo_web_held(static_cast<double>(at), hidden ? 1 : 0);
    }

    // The picture (or the text screen) as the machine holds it now: true when it changed.
    bool Capture(const Machine& m) {
        if (m.Mode() == DisplayMode::Graphics) {
            const uint8_t mask = DacOf(m).PixelMask();
            if (pictureShown && m.Screen() == shownFrame && DacOf(m).Registers() == shownRegisters && mask == shownMask)
                return false;
            shownFrame = m.Screen();
            shownRegisters = DacOf(m).Registers();
            shownMask = mask;
            pictureShown = true;
            ScanOut(m, std::span<uint32_t, kFrameBytes>(colours.data(), kFrameBytes));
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
            if (html == shownText) return false;
            shownText = std::move(html);
            textDue = true;
        }
        return true;
    }

    void Show() {
        if (pictureDue) kalo_web_show_picture(rgba.data());
        if (textDue) kalo_web_show_text(shownText.c_str());
        pictureDue = textDue = false;
        // Web Audio rests while the card is silent, and wakes when it sounds.
        const bool sounding = audioRunning && machine && SoundDevicesOf(*machine).Sounding();
        if (sounding != cardSounding) kalo_web_card_sounding(sounding ? 1 : 0);
        cardSounding = sounding;
    }

    // Lets the page run: it paints what was shown and takes keys and audio meanwhile; a key,
    // a moved hold or the page shown again end the wait early.
    void Yield(int milliseconds) {
        Show();
        kalo_web_sleep(std::max(0, milliseconds));
        lastYield = Wall();
    }

    void Measure(Machine& m) {
        const int64_t lag = Wall() - m.NowMicros();
        worstLagMicros = std::max(worstLagMicros, lag);
        const int64_t tick = m.Ticks();
        if (tick != lastTick) {
            worstTickLagMicros = std::max(worstTickLagMicros, lag);
            if (lag * kPitHz >= kCountsPerTick * 1'000'000) ++lateTicks;
        }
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
    impl_->pacer.IdleUntil(machine, deadlineMicros);
}

void WebBackend::Spent(Machine& machine) { impl_->pacer.Spent(machine); }

void WebBackend::AwaitKeySources(Machine& machine) { impl_->pacer.AwaitLimit(machine); }

void WebBackend::TakeKeysInto(KeyTaker taker) { impl_->keyTaker = std::move(taker); }

void WebBackend::Notice(std::string_view line) { kalo_web_notice(std::string(line).c_str()); }

void WebBackend::Follow(int64_t machineMicros) { impl_->pacer.Follow(machineMicros); }

void WebBackend::Leave() { impl_->leaving = true; }

void WebBackend::FrameStarted(Machine& machine) {
    // The pacer wakes the page for the frames that can show something new; it learns here
    // which frames did.
    if (impl_->Capture(machine)) impl_->pacer.PictureChanged(machine);
}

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
    s.Send(action, s.Now());
    return !action.keys.empty() || action.toggleFullScreen;
}

bool WebBackend::Pads(const std::vector<WebPadState>& pads, uint32_t touchButtons) {
    Impl& s = *impl_;
    if (!s.machine) return false;
    const int64_t now = s.Now();
    bool sent = false;
    for (const PadPlayerPress& press : s.pads.Poll(pads, touchButtons, now)) {
        // A controller gives its player's keys as the game holds them now.
        const KeyAction action = PadKeyAction(press, PadKeysOf(*s.machine));
        s.Send(action, now);
        sent = sent || !action.keys.empty();
    }
    return sent;
}

void WebBackend::Pull(std::span<float> out, int rateHz) {
    Impl& s = *impl_;
    if (!s.machine) {
        std::fill(out.begin(), out.end(), 0.0f);
        return;
    }
    SoundDevicesOf(*s.machine).Pull(out, rateHz);
}

WebBackend::Pacing WebBackend::TakePacing() {
    Impl& s = *impl_;
    const Pacing figures{s.worstLagMicros, s.worstTickLagMicros, s.lateTicks};
    s.worstLagMicros = 0;
    s.worstTickLagMicros = 0;
    s.lateTicks = 0;
    return figures;
}

int64_t WebBackend::MachineMicros() const { return impl_->machine ? impl_->machine->NowMicros() : 0; }

void WebBackend::AudioStarting() { impl_->audioRunning = true; }

void WebBackend::HoldAt(int64_t micros) {
    Impl& s = *impl_;
    // Asked again for the time it holds at: it is there already.
    if (s.pacer.Holding() && micros == s.holdAt) {
        kalo_web_held(static_cast<double>(micros), 0);
        return;
    }
    s.holdAt = micros;
    s.pacer.LimitMoved();
}

void WebBackend::Shown(bool shown) {
    Impl& s = *impl_;
    if (!s.machine || shown == (s.hiddenAt < 0)) return;
    // Hidden, the machine goes no further than where it stands now.
    s.hiddenAt = shown ? -1 : s.machine->NowMicros();
    s.pacer.LimitMoved();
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

// A poll of the controllers: for each, its index, buttons (the standard mapping's bits) and
// the left stick's x and y; their ids one after the other, each ended by a zero byte.
EMSCRIPTEN_KEEPALIVE int kalo_web_pads(void* backend, int count, const double* numbers, const char* ids,
                                       int touchButtons) {
    std::vector<kalo::platform::WebPadState> pads(static_cast<std::size_t>(std::max(0, count)));
    for (std::size_t i = 0; i < pads.size(); ++i) {
        kalo::platform::WebPadState& pad = pads[i];
        pad.index = static_cast<int>(numbers[i * 4]);
        pad.buttons = static_cast<uint32_t>(numbers[i * 4 + 1]);
        pad.x = numbers[i * 4 + 2];
        pad.y = numbers[i * 4 + 3];
        pad.id = ids;
        ids += pad.id.size() + 1;
    }
    return static_cast<kalo::platform::WebBackend*>(backend)->Pads(pads, static_cast<uint32_t>(touchButtons)) ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE void kalo_web_pull(void* backend, float* out, int frames, int rateHz) {
    static_cast<kalo::platform::WebBackend*>(backend)->Pull(std::span<float>(out, static_cast<std::size_t>(frames)),
                                                            rateHz);
}

EMSCRIPTEN_KEEPALIVE void kalo_web_audio_starting(void* backend) {
    static_cast<kalo::platform::WebBackend*>(backend)->AudioStarting();
}

EMSCRIPTEN_KEEPALIVE void kalo_web_leave(void* backend) { static_cast<kalo::platform::WebBackend*>(backend)->Leave(); }

EMSCRIPTEN_KEEPALIVE void kalo_web_hold(void* backend, double machineMicros) {
    static_cast<kalo::platform::WebBackend*>(backend)->HoldAt(static_cast<int64_t>(machineMicros));
}

EMSCRIPTEN_KEEPALIVE void kalo_web_shown(void* backend, int shown) {
    static_cast<kalo::platform::WebBackend*>(backend)->Shown(shown != 0);
}

EMSCRIPTEN_KEEPALIVE double kalo_web_now(void* backend) {
    return static_cast<double>(static_cast<kalo::platform::WebBackend*>(backend)->MachineMicros());
}

// The pacer's figures since the last call: the worst lag, and the worst at a tick, in
// microseconds; the ticks reached a whole tick late.
EMSCRIPTEN_KEEPALIVE void kalo_web_pacing(void* backend, double* out) {
    const auto figures = static_cast<kalo::platform::WebBackend*>(backend)->TakePacing();
    out[0] = static_cast<double>(figures.worstLagMicros);
    out[1] = static_cast<double>(figures.worstTickLagMicros);
    out[2] = static_cast<double>(figures.lateTicks);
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
