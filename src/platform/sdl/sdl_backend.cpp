// The real machine's backend: window, terminal, keyboard, audio device and wall clock.
#include "platform/sdl/sdl_backend.h"

#include <SDL.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <span>
#include <vector>

#include "platform/machine.h"
#include "platform/process_end.h"
#include "platform/sdl/desktop.h"
#include "platform/sdl/gamepads.h"
#include "platform/sdl/key_translation.h"
#include "platform/sdl/terminal_text.h"
#include "platform/sdl/sharp_scaler.h"

namespace kalo::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDefaultWidth = 960;
constexpr int kDefaultHeight = 720;
// The last stretch of every wait is slept precisely; the bulk waits for window events.
constexpr int64_t kPreciseMicros = 1000;

struct SdlDeleter {
    void operator()(SDL_Window* w) const { SDL_DestroyWindow(w); }
    void operator()(std::FILE* f) const { std::fclose(f); }
};
template <class T>
using Owned = std::unique_ptr<T, SdlDeleter>;

int64_t FrameIndex(int64_t micros) { return micros * kFrameMilliHz / 1'000'000'000; }
int64_t FrameStart(int64_t frame) { return (frame * 1'000'000'000 + kFrameMilliHz - 1) / kFrameMilliHz; }

int64_t LocalMicrosOfDay(std::chrono::system_clock::time_point now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    const auto fraction = now - std::chrono::system_clock::from_time_t(seconds);
    const int64_t micros = std::chrono::duration_cast<std::chrono::microseconds>(fraction).count();
    return ((local.tm_hour * 60LL + local.tm_min) * 60 + local.tm_sec) * 1'000'000 + std::clamp<int64_t>(micros, 0, 999'999);
}

Owned<std::FILE> OpenLog(const char* variable) {
    const char* path = std::getenv(variable);
    if (!path || !*path) return nullptr;
    return Owned<std::FILE>(std::fopen(path, "w"));
}

KeyPress FromSdl(const SDL_KeyboardEvent& event) {
    KeyPress press;
    const Uint16 mod = event.keysym.mod;
    press.ctrl = (mod & KMOD_CTRL) != 0;
    press.alt = (mod & KMOD_ALT) != 0;
    press.numLock = (mod & KMOD_NUM) != 0;
    press.repeat = event.repeat != 0;
    const SDL_Keycode sym = event.keysym.sym;
    if (sym >= SDLK_a && sym <= SDLK_z) {
        press.key = HostKey::Letter;
        press.letter = static_cast<char>(sym);
        return press;
    }
    switch (sym) {
    case SDLK_RETURN: press.key = HostKey::Enter; break;
    case SDLK_ESCAPE: press.key = HostKey::Escape; break;
    case SDLK_BACKSPACE: press.key = HostKey::Backspace; break;
    case SDLK_TAB: press.key = HostKey::Tab; break;
    case SDLK_UP: press.key = HostKey::Up; break;
    case SDLK_DOWN: press.key = HostKey::Down; break;
    case SDLK_LEFT: press.key = HostKey::Left; break;
    case SDLK_RIGHT: press.key = HostKey::Right; break;
    case SDLK_HOME: press.key = HostKey::Home; break;
    case SDLK_END: press.key = HostKey::End; break;
    case SDLK_PAGEUP: press.key = HostKey::PageUp; break;
    case SDLK_PAGEDOWN: press.key = HostKey::PageDown; break;
    case SDLK_INSERT: press.key = HostKey::Insert; break;
    case SDLK_DELETE: press.key = HostKey::Delete; break;
    case SDLK_F1: press.key = HostKey::F1; break;
    case SDLK_F2: press.key = HostKey::F2; break;
    case SDLK_F3: press.key = HostKey::F3; break;
    case SDLK_F4: press.key = HostKey::F4; break;
    case SDLK_F5: press.key = HostKey::F5; break;
    case SDLK_F6: press.key = HostKey::F6; break;
    case SDLK_F7: press.key = HostKey::F7; break;
    case SDLK_F8: press.key = HostKey::F8; break;
    case SDLK_F9: press.key = HostKey::F9; break;
    case SDLK_F10: press.key = HostKey::F10; break;
    case SDLK_F11: press.key = HostKey::F11; break;
    case SDLK_F12: press.key = HostKey::F12; break;
    case SDLK_KP_ENTER: press.key = HostKey::KeypadEnter; break;
    case SDLK_KP_0: press.key = HostKey::Keypad0; break;
    case SDLK_KP_1: press.key = HostKey::Keypad1; break;
    case SDLK_KP_2: press.key = HostKey::Keypad2; break;
    case SDLK_KP_3: press.key = HostKey::Keypad3; break;
    case SDLK_KP_4: press.key = HostKey::Keypad4; break;
    case SDLK_KP_5: press.key = HostKey::Keypad5; break;
    case SDLK_KP_6: press.key = HostKey::Keypad6; break;
    case SDLK_KP_7: press.key = HostKey::Keypad7; break;
    case SDLK_KP_8: press.key = HostKey::Keypad8; break;
    case SDLK_KP_9: press.key = HostKey::Keypad9; break;
    case SDLK_KP_PERIOD: press.key = HostKey::KeypadPeriod; break;
    default: break;
    }
    return press;
}

} // namespace

struct SdlBackend::Impl {
    Options options;
    Clock::time_point start = Clock::now();
    int64_t startOfDay = LocalMicrosOfDay(std::chrono::system_clock::now());
    Owned<std::FILE> eventLog = OpenLog("KALO_EVENT_LOG");
    // The backend's own lines (keys as queued, the first frame shown), for tests and benchmarks.
    Owned<std::FILE> trace = OpenLog("KALO_TRACE");
    bool ansi = isatty(STDOUT_FILENO) != 0;
    DisplayMode mode = DisplayMode::Text;

    // The window, made ready (hidden) while the start-up waits and shown in graphics mode.
    bool videoInit = false;
    bool videoFailed = false;
    Owned<SDL_Window> window;
    SharpScaler scaler;
    bool shown = false;
    bool fullScreen = false;
    bool dirty = true;
    bool firstFrameShown = false;
    int64_t lastFrameIndex = -1;
    Frame lastFrame{};
    std::array<Rgb6, 256> lastRegisters{};
    uint8_t lastMask = 0;
    std::vector<uint32_t> pixels = std::vector<uint32_t>(kFrameBytes);
    KeyTranslator translator;
    // The game controllers, unless the player wants none.
    std::unique_ptr<Gamepads> pads;

    // The audio device pulls the card's output from its own thread.
    bool audioTried = false;
    SDL_AudioDeviceID audio = 0;
    Machine* audioMachine = nullptr;
    int audioRate = 0;
    int audioChannels = 1;
    std::vector<float> mono;

    int64_t Now() const {
        return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count() * options.speed;
    }

    void Line(std::FILE* file, std::string_view text) const {
        if (!file) return;
        std::fprintf(file, "%.3f %.*s\n", static_cast<double>(Now()) / 1e6, static_cast<int>(text.size()), text.data());
        std::fflush(file);
    }

    void SleepUntil(int64_t micros) const {
        const auto target = start + std::chrono::microseconds(micros / options.speed);
        const auto sinceEpoch = std::chrono::duration_cast<std::chrono::nanoseconds>(target.time_since_epoch()).count();
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(sinceEpoch / 1'000'000'000);
        ts.tv_nsec = static_cast<long>(sinceEpoch % 1'000'000'000);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        }
    }

    void PrintTextScreen(const Machine& machine) const {
        const std::string text = TerminalText(machine.Text(), ansi);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }

    // --- audio ---

    static void AudioCallback(void* user, Uint8* stream, int length) {
        Impl& self = *static_cast<Impl*>(user);
        const int channels = self.audioChannels;
        float* out = reinterpret_cast<float*>(stream);
        int frames = length / static_cast<int>(sizeof(float)) / channels;
        while (frames > 0) {
            const int n = std::min<int>(frames, static_cast<int>(self.mono.size()));
            std::span<float> chunk(self.mono.data(), static_cast<std::size_t>(n));
            self.audioMachine->Sound().Pull(chunk, self.audioRate);
            for (int i = 0; i < n; ++i)
                for (int c = 0; c < channels; ++c) *out++ = chunk[static_cast<std::size_t>(i)];
            frames -= n;
        }
    }

    void OpenAudio(Machine& machine) {
        if (!options.audio || audioTried) return;
        audioTried = true;
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return;
        SDL_AudioSpec want{};
        want.freq = 48000;
        want.format = AUDIO_F32SYS;
        want.channels = 1;
        want.samples = 512;
        want.callback = &Impl::AudioCallback;
        want.userdata = this;
        SDL_AudioSpec have{};
        audioMachine = &machine;
        audio = SDL_OpenAudioDevice(nullptr, 0, &want, &have,
                                    SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE |
                                        SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
        if (audio == 0) {
            // No device: the game runs silently.
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return;
        }
        audioRate = have.freq;
        audioChannels = std::max<int>(1, have.channels);
        mono.assign(std::max<std::size_t>(have.samples, 256), 0.0f);
        SDL_PauseAudioDevice(audio, 0);
    }

    void CloseAudio() {
        if (audio != 0) {
            SDL_CloseAudioDevice(audio);
            audio = 0;
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        }
        audioMachine = nullptr;
    }

    // --- window ---

    bool PrepareVideo() {
        if (window) return true;
        if (videoFailed) return false;
        if (!videoInit) {
            SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
            // The picture is scaled here and only what changed is sent: the plain window
            // surface does that best, and spares loading a 3D driver.
            SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
            if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
                videoFailed = true;
                return false;
            }
            videoInit = true;
        }
        window.reset(SDL_CreateWindow("Vornix", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kDefaultWidth,
                                      kDefaultHeight, SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI));
        if (!window) {
            videoFailed = true;
            return false;
        }
        SDL_SetWindowMinimumSize(window.get(), kScreenWidth, kScreenHeight * 6 / 5);
        SetWindowIcon(window.get(), options.iconWidth, options.iconHeight, options.iconPixels);
        return true;
    }

    void DestroyWindow() {
        if (shown) SDL_StopTextInput();
        window.reset();
        shown = false;
        fullScreen = false;
    }

    void ShowWindow(Machine& machine) {
        if (!PrepareVideo()) {
            std::fprintf(stderr, "kalo: cannot open the window: %s\n", SDL_GetError());
            Close();
            throw ProcessEnd{1, ProcessEnd::Reason::Program};
        }
        SDL_ShowWindow(window.get());
        SDL_RaiseWindow(window.get());
        SDL_StartTextInput();
        shown = true;
        dirty = true;
        lastFrameIndex = FrameIndex(Now());
        Present(machine);
    }

    void ToggleFullScreen() {
        if (!window) return;
        fullScreen = !fullScreen;
        SDL_SetWindowFullscreen(window.get(), fullScreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
        dirty = true;
        Line(trace.get(), fullScreen ? "full-screen on" : "full-screen off");
    }

    // The part of the frame that differs from what the window shows, or nothing.
    PixelRect Changes(const Machine& machine) const {
        const Frame& frame = machine.Screen();
        if (machine.Dac().PixelMask() != lastMask || machine.Dac().Registers() != lastRegisters)
            return {0, 0, kScreenWidth, kScreenHeight};
        PixelRect changed{kScreenWidth, kScreenHeight, 0, 0};
        for (int y = 0; y < kScreenHeight; ++y) {
            const auto row = frame.begin() + y * kScreenWidth;
            const auto shownRow = lastFrame.begin() + y * kScreenWidth;
            const auto first = std::mismatch(row, row + kScreenWidth, shownRow);
            if (first.first == row + kScreenWidth) continue;
            int last = kScreenWidth - 1;
            while (row[last] == shownRow[last]) --last;
            changed.x0 = std::min(changed.x0, static_cast<int>(first.first - row));
            changed.x1 = std::max(changed.x1, last + 1);
            changed.y0 = std::min(changed.y0, y);
            changed.y1 = y + 1;
        }
        return changed;
    }

    // Shows the frame through the registers, sending the window only what changed.
    void Present(const Machine& machine) {
        SDL_Surface* surface = SDL_GetWindowSurface(window.get());
        if (!surface) return;
        if (surface->w != scaler.Width() || surface->h != scaler.Height()) {
            scaler.SetWindow(surface->w, surface->h);
            dirty = true;
        }
        if (dirty) scaler.RepaintAll();
        const PixelRect changed = dirty ? PixelRect{0, 0, kScreenWidth, kScreenHeight} : Changes(machine);
        dirty = false;
        if (changed.Empty()) return;
        lastFrame = machine.Screen();
        lastRegisters = machine.Dac().Registers();
        lastMask = machine.Dac().PixelMask();

        machine.ScanOut(std::span<uint32_t, kFrameBytes>(pixels.data(), kFrameBytes));
        const PixelRect painted = scaler.Draw(pixels, changed);
        if (painted.Empty()) return;
        if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
        const int width = scaler.Width();
        const uint32_t* from = scaler.Image().data() + static_cast<std::size_t>(painted.y0) * width + painted.x0;
        auto* to = static_cast<uint8_t*>(surface->pixels) + static_cast<std::ptrdiff_t>(painted.y0) * surface->pitch +
                   painted.x0 * surface->format->BytesPerPixel;
        SDL_ConvertPixels(painted.x1 - painted.x0, painted.y1 - painted.y0, SDL_PIXELFORMAT_RGB888, from,
                          width * static_cast<int>(sizeof(uint32_t)), surface->format->format, to, surface->pitch);
        if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
        const SDL_Rect rect{painted.x0, painted.y0, painted.x1 - painted.x0, painted.y1 - painted.y0};
        SDL_UpdateWindowSurfaceRects(window.get(), &rect, 1);
        if (!firstFrameShown) {
            firstFrameShown = true;
            const double monotonic = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
            char text[64];
            std::snprintf(text, sizeof text, "first-frame %.6f", monotonic);
            Line(trace.get(), text);
        }
    }

    void PresentIfDue(const Machine& machine) {
        if (!shown) return;
        const int64_t frame = FrameIndex(Now());
        if (frame == lastFrameIndex) return;
        lastFrameIndex = frame;
        Present(machine);
    }

    // --- input ---

    bool Apply(Machine& machine, const KeyAction& action) {
        if (action.toggleFullScreen) ToggleFullScreen();
        if (!options.playerKeys) return false;
        bool queued = false;
        for (const std::string& key : action.keys) {
            if (!machine.QueueKey(key, action.repeat)) continue;
            queued = true;
            if (trace) {
                std::string text = "key";
                char hex[4];
                for (unsigned char c : key) {
                    std::snprintf(hex, sizeof hex, " %02x", c);
                    text += hex;
                }
                Line(trace.get(), text);
            }
        }
        return queued;
    }

    [[noreturn]] void WindowClosed() {
        Close();
        throw ProcessEnd{0, ProcessEnd::Reason::WindowClosed};
    }

    // Takes every waiting window event; true when a key went into the queue.
    bool PumpEvents(Machine& machine) {
        if (!shown) return false;
        bool queued = false;
        // A controller's presses become its player's keys as the game holds them now.
        auto padKeys = [&](const std::vector<PadPlayerPress>& presses) {
            for (const PadPlayerPress& press : presses) queued |= Apply(machine, PadKeyAction(press, machine.PadKeys()));
        };
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            switch (event.type) {
            case SDL_QUIT: WindowClosed();
            case SDL_WINDOWEVENT:
                if (event.window.event == SDL_WINDOWEVENT_CLOSE) WindowClosed();
                dirty = true;
                break;
            case SDL_KEYDOWN: queued |= Apply(machine, translator.Press(FromSdl(event.key))); break;
            case SDL_TEXTINPUT: queued |= Apply(machine, translator.Text(event.text.text)); break;
            default:
                if (pads) padKeys(pads->Event(event, Now()));
                break;
            }
        }
        if (pads) padKeys(pads->AfterEvents(Now()));
        return queued;
    }

    void Close() {
        pads.reset();
        CloseAudio();
        DestroyWindow();
        if (videoInit) {
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
            videoInit = false;
        }
    }
};

SdlBackend::SdlBackend(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->options = options;
    // Ctrl+C in the terminal ends the program at once, as it would without SDL.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_Init(0);
    if (options.gamepads) impl_->pads = std::make_unique<Gamepads>();
}

SdlBackend::~SdlBackend() {
    impl_->Close();
    SDL_Quit();
}

void SdlBackend::Close() { impl_->Close(); }

int64_t SdlBackend::NowMicros() { return impl_->Now(); }

int64_t SdlBackend::StartOfDayMicros() { return impl_->startOfDay; }

void SdlBackend::IdleUntil(Machine& machine, int64_t deadlineMicros) {
    Impl& s = *impl_;
    s.OpenAudio(machine);
    // The window takes a while to make; it is made, hidden, while the start-up waits.
    if (!s.window && !s.videoFailed) s.PrepareVideo();
    for (;;) {
        const bool keyQueued = s.PumpEvents(machine);
        s.PresentIfDue(machine);
        const int64_t now = s.Now();
        if (keyQueued || now >= deadlineMicros) return;
        int64_t wake = deadlineMicros;
        if (s.shown) wake = std::min(wake, FrameStart(FrameIndex(now) + 1));
        if (s.pads)
            if (const auto repeat = s.pads->NextRepeatMicros()) wake = std::min(wake, std::max(*repeat, now));
        const int64_t bulk = wake - now - kPreciseMicros;
        if (s.shown && bulk >= 1000 * s.options.speed) {
            SDL_WaitEventTimeout(nullptr, static_cast<int>(bulk / 1000 / s.options.speed));
        } else {
            s.SleepUntil(wake);
        }
    }
}

void SdlBackend::ModeChanged(Machine& machine, DisplayMode mode) {
    Impl& s = *impl_;
    const DisplayMode previous = s.mode;
    s.mode = mode;
    if (mode == DisplayMode::Graphics) {
        // The text screen as the game left it stays in the terminal.
        if (previous == DisplayMode::Text) s.PrintTextScreen(machine);
        s.OpenAudio(machine);
        s.ShowWindow(machine);
    } else {
        s.DestroyWindow();
    }
}

std::optional<std::string> SdlBackend::Environment(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

void SdlBackend::Event(Machine&, std::string_view text) { impl_->Line(impl_->eventLog.get(), text); }

void SdlBackend::EndProcess(Machine& machine, int status) {
    impl_->Close();
    if (machine.Mode() == DisplayMode::Text) {
        impl_->PrintTextScreen(machine);
        // Started from a desktop, nobody reads the terminal: a failure's last words also
        // go into a message box, and the program ends when it is closed.
        // (ansi: the standard output is a terminal.)
        if (status != 0 && WantsFailureBox(impl_->ansi, std::getenv("KALO_NO_DIALOG"))) {
            const std::string text = TerminalText(machine.Text(), false);
            std::string oneLine = text;
            std::replace(oneLine.begin(), oneLine.end(), '\n', '|');
            impl_->Line(impl_->trace.get(), "failure-box " + oneLine);
            ShowFailureBox(text);
        }
    }
    throw ProcessEnd{status, ProcessEnd::Reason::Program};
}

} // namespace kalo::platform
