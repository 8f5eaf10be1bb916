// The window on a thread of its own: video and audio, window events, presenting.
#include "platform/sdl/window_thread.h"

#include <SDL.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "platform/host/key_translation.h"
#include "platform/sdl/desktop.h"
#include "platform/sdl/frame_changes.h"
#include "platform/sdl/gamepads.h"
#include "platform/sdl/sharp_scaler.h"
#include "platform/text_picture.h"

namespace kalo::platform {

namespace {

constexpr int kDefaultWidth = 960;
constexpr int kDefaultHeight = 720;
// The thread looks at its requests at least this often, whatever comes.
constexpr int kWaitMillis = 2000;
// After this much silence the audio device's thread rests until a sound can play
// (SoundDevices::PullForDevice); the device's last buffers play out meanwhile.
constexpr int kAudioRestMillis = 500;

struct WindowDeleter {
    void operator()(SDL_Window* w) const { SDL_DestroyWindow(w); }
};
using OwnedWindow = std::unique_ptr<SDL_Window, WindowDeleter>;

std::string EnvText(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The display drivers to try when the player names none: those whose display can be
// reached. Left to itself SDL falls back on its off-screen driver, and the game would run
// on with no window anybody can see.
std::string DisplayDrivers() {
    std::string list;
    for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
        const std::string_view name = SDL_GetVideoDriver(i);
        if (name == "offscreen" || name == "dummy" || name == "evdev") continue;
        if (name == "x11" && EnvText("DISPLAY").empty()) continue;
        if (name == "wayland" && EnvText("WAYLAND_DISPLAY").empty()) continue;
        if (!list.empty()) list += ',';
        list += name;
    }
    return list;
}

std::string NoDisplay() {
    const std::string x = EnvText("DISPLAY"), wayland = EnvText("WAYLAND_DISPLAY");
    if (!x.empty()) return "no display (cannot connect to the X server at " + x + ")";
    if (!wayland.empty()) return "no display (cannot connect to the Wayland display " + wayland + ")";
    return "no display (DISPLAY is not set)";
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

struct WindowThread::Impl {
    enum class State { Starting, Ready, Failed };

    Options options;

    // Shared with the game's thread, under the mutex.
    std::mutex mutex;
    std::condition_variable changed;
    State state = State::Starting;
    std::string failure;
    bool wantShown = false;
    bool isShown = false;
    bool quit = false;
    bool pictureNew = false;
    bool wakePending = false;
    bool nudged = false;
    std::string title;
    bool titleNew = false;
    // TakeWaitingEvents: the requests made, and those whose events have been taken.
    uint64_t takeAsked = 0;
    uint64_t takeDone = 0;
    // Two pictures whose places change hands: the one handed over (with the wall clock's
    // moment to show it at) and the newest taken from it.
    std::unique_ptr<Picture> posted = std::make_unique<Picture>();
    int64_t postedDue = 0;
    // The moment by which the thread looks at the pictures handed over again: one to show
    // from then on or later needs no wake-up.
    int64_t looksBy = 0;
    std::deque<Arrival> keys;
    bool closed = false;
    // Set (under the mutex) when keys or the close came; read without it as well.
    std::atomic<bool> inputCame{false};
    Uint32 wakeEvent = 0;

    // The thread's own.
    bool videoInit = false;
    OwnedWindow window;
    std::string shownTitle;
    SharpScaler frameScaler;
    SharpScaler textScaler{kTextPictureWidth, kTextPictureHeight};
    bool shown = false;
    bool fullScreen = false;
    bool dirty = true;
    bool havePicture = false;
    bool firstFrameShown = false;
    std::unique_ptr<Picture> current = std::make_unique<Picture>();
    // The picture in the window's surface.
    std::unique_ptr<Picture> onScreen = std::make_unique<Picture>();
    // current holds a picture the window has not shown yet, to be sent at currentDue (the
    // wall clock's microseconds since the origin).
    bool currentNewer = false;
    int64_t currentDue = 0;
    // The colours of the picture in the window's surface, and of the newest, 320 by 200.
    std::vector<uint32_t> pixels = std::vector<uint32_t>(kFrameBytes);
    std::vector<uint32_t> seen = std::vector<uint32_t>(kFrameBytes);
    // A text screen as the window draws it, whole.
    std::vector<uint32_t> textPixels =
        std::vector<uint32_t>(static_cast<std::size_t>(kTextPictureWidth) * kTextPictureHeight);
    std::vector<PixelRect> changes;
    // The window pixels put into the surface and not yet sent, and the surface.
    std::vector<SDL_Rect> sent;
    SDL_Surface* preparedOn = nullptr;
    KeyTranslator translator;
    Gamepads* pads = nullptr;
    int64_t padsUpdatedAt = 0;
    // Drivers with no window system to wait on (SDL's dummy and off-screen ones) have SDL
    // poll for events every millisecond; with them the thread waits here instead, woken by
    // every event pushed (the watch below).
    bool sdlWaits = true;
    std::mutex pushedMutex;
    std::condition_variable pushedChanged;
    bool pushed = false;

    SDL_AudioDeviceID audio = 0;
    int audioRate = 0;
    int audioChannels = 1;
    std::vector<float> mono;
    // The audio device's thread's own: whether its last buffer held any sound.
    bool deviceSounding = false;

    std::thread thread;

    int64_t WallMicros() const {
        return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - options.origin).count();
    }

    void Trace(std::string_view text) const {
        if (options.trace) options.trace(text);
    }

    // Wakes the thread out of its wait for window events (the caller holds the mutex).
    void Wake() {
        if (wakePending || state != State::Ready) return;
        SDL_Event event{};
        event.type = wakeEvent;
        if (SDL_PushEvent(&event) == 1) wakePending = true;
    }

    // Whether a wake-up is to be sent (the caller holds the mutex); the caller sends it with
    // SendWake once it has let the mutex go, so the thread it wakes does not wait for it.
    bool WakeWanted() {
        if (wakePending || state != State::Ready) return false;
        wakePending = true;
        return true;
    }
    void SendWake() {
        SDL_Event event{};
        event.type = wakeEvent;
        if (SDL_PushEvent(&event) != 1) {
            std::lock_guard lock(mutex);
            wakePending = false;
        }
    }

    // --- start and end ---

    void Fail(std::string why) {
        std::lock_guard lock(mutex);
        state = State::Failed;
        failure = std::move(why);
        changed.notify_all();
    }

    bool MakeWindow() {
        window.reset(SDL_CreateWindow(shownTitle.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kDefaultWidth,
                                      kDefaultHeight,
                                      SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI));
        if (!window) return false;
        SDL_SetWindowMinimumSize(window.get(), kScreenWidth, kScreenHeight * 6 / 5);
        SetWindowIcon(window.get(), options.iconWidth, options.iconHeight, options.iconPixels);
        return true;
    }

    bool StartVideo() {
        SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
        // The picture is scaled here and only what changed is sent: the plain window
        // surface does that best, and spares loading a 3D driver.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        const std::string named = EnvText("SDL_VIDEODRIVER");
        if (named.empty()) {
            const std::string drivers = DisplayDrivers();
            if (drivers.empty()) {
                Fail(NoDisplay());
                return false;
            }
            SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
        }
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            Fail(named.empty() ? NoDisplay()
                               : "the video driver " + named + " does not start (" + SDL_GetError() + ")");
            return false;
        }
        videoInit = true;
        const std::string_view driver = SDL_GetCurrentVideoDriver();
        sdlWaits = driver != "dummy" && driver != "offscreen";
        if (!sdlWaits) SDL_AddEventWatch(&Impl::EventPushed, this);
        if (!MakeWindow()) {
            Fail(SDL_GetError());
            return false;
        }
        pads = options.pads;
        std::lock_guard lock(mutex);
        wakeEvent = SDL_RegisterEvents(1);
        state = State::Ready;
        changed.notify_all();
        return true;
    }

    void EndVideo() {
        pads = nullptr;
        DestroyWindow();
        if (videoInit && !sdlWaits) SDL_DelEventWatch(&Impl::EventPushed, this);
        if (videoInit) SDL_QuitSubSystem(SDL_INIT_VIDEO);
        videoInit = false;
    }

    static int EventPushed(void* user, SDL_Event* event) {
        // SDL marks the end of each poll with an event of its own, which is no news.
        if (event->type == SDL_POLLSENTINEL) return 0;
        Impl& self = *static_cast<Impl*>(user);
        {
            std::lock_guard lock(self.pushedMutex);
            self.pushed = true;
        }
        self.pushedChanged.notify_one();
        return 0;
    }

    // The next window event, waiting for one for up to `millis`.
    bool NextEvent(SDL_Event& event, int millis) {
        if (sdlWaits) return SDL_WaitEventTimeout(&event, millis) == 1;
        {
            std::lock_guard lock(pushedMutex);
            pushed = false;
        }
        if (SDL_PollEvent(&event)) return true;
        if (millis > 0) {
            std::unique_lock lock(pushedMutex);
            pushedChanged.wait_for(lock, std::chrono::milliseconds(millis), [&] { return pushed; });
        }
        return SDL_PollEvent(&event) == 1;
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
            self.options.sound->PullForDevice(chunk, self.audioRate,
                                              static_cast<std::size_t>(self.audioRate) * kAudioRestMillis / 1000);
            for (int i = 0; i < n; ++i)
                for (int c = 0; c < channels; ++c) *out++ = chunk[static_cast<std::size_t>(i)];
            frames -= n;
        }
        // The moment a sound reaches the device after silence, for the trace.
        const float* all = reinterpret_cast<const float*>(stream);
        const bool sounding =
            std::any_of(all, all + length / static_cast<int>(sizeof(float)), [](float v) { return v != 0.0f; });
        if (sounding && !self.deviceSounding && self.options.trace) {
            char text[64];
            std::snprintf(text, sizeof text, "audio-sound %.6f",
                          std::chrono::duration<double>(Clock::now().time_since_epoch()).count());
            self.Trace(text);
        }
        self.deviceSounding = sounding;
    }

    void OpenAudio() {
        if (!options.sound) return;
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return;
        SDL_AudioSpec want{};
        want.freq = 48000;
        want.format = AUDIO_F32SYS;
        want.channels = 1;
        want.samples = 512;
        want.callback = &Impl::AudioCallback;
        want.userdata = this;
        SDL_AudioSpec have{};
        audio = SDL_OpenAudioDevice(
            nullptr, 0, &want, &have,
            SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE | SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
        if (audio == 0) {
            // No device: the game runs silently.
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return;
        }
        audioRate = have.freq;
        audioChannels = std::max<int>(1, have.channels);
        mono.assign(std::max<std::size_t>(have.samples, 256), 0.0f);
        options.sound->StopDeviceWaits(false);
        SDL_PauseAudioDevice(audio, 0);
    }

    void CloseAudio() {
        if (audio == 0) return;
        // A resting device's thread is woken, or closing it would wait for it for ever.
        options.sound->StopDeviceWaits(true);
        SDL_CloseAudioDevice(audio);
        audio = 0;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    // --- the window ---

    bool ShowWindow() {
        if (!window && !MakeWindow()) return false;
        SDL_ShowWindow(window.get());
        SDL_RaiseWindow(window.get());
        SDL_StartTextInput();
        shown = true;
        dirty = true;
        return true;
    }

    void DestroyWindow() {
        if (shown) SDL_StopTextInput();
        sent.clear();
        preparedOn = nullptr;
        window.reset();
        shown = false;
        fullScreen = false;
    }

    void ToggleFullScreen() {
        if (!window) return;
        fullScreen = !fullScreen;
        SDL_SetWindowFullscreen(window.get(), fullScreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
        dirty = true;
        Trace(fullScreen ? "full-screen on" : "full-screen off");
    }

    // Puts the newest picture into the window's surface through its registers, repainting
    // only the window pixels whose colour changed (everything after a change of the window
    // or of what it showed; a text screen whole, in the font, whenever it changed); Upload
    // then sends them to the window. A picture handed over ahead of its frame start is made
    // ready at once and sent when the frame begins, so the scaling costs the frame nothing.
    void Prepare() {
        SDL_Surface* surface = SDL_GetWindowSurface(window.get());
        if (!surface) return;
        const bool text = currentNewer ? current->text : onScreen->text;
        SharpScaler& scaler = text ? textScaler : frameScaler;
        if (surface != preparedOn || surface->w != scaler.Width() || surface->h != scaler.Height()) {
            scaler.SetWindow(surface->w, surface->h);
            preparedOn = surface;
            dirty = true;
        }
        changes.clear();
        if (currentNewer) {
            if (current->text != onScreen->text || current->text) dirty = true;
            if (current->text) {
                DrawTextPicture(current->screen, textPixels);
            } else {
                const std::array<uint32_t, 256> colours = RegisterColours(current->registers);
                for (std::size_t i = 0; i < seen.size(); ++i) seen[i] = colours[current->frame[i] & current->mask];
                if (!dirty) ChangedRects(seen, pixels, changes);
                std::swap(seen, pixels);
            }
            std::swap(onScreen, current);
            currentNewer = false;
        }
        if (dirty) {
            scaler.RepaintAll();
            changes.assign(1, text ? PixelRect{0, 0, kTextPictureWidth, kTextPictureHeight}
                                   : PixelRect{0, 0, kScreenWidth, kScreenHeight});
        }
        dirty = false;
        if (changes.empty()) return;

        const std::vector<uint32_t>& source = text ? textPixels : pixels;
        if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
        const int width = scaler.Width();
        for (const PixelRect& r : changes) {
            const PixelRect painted = scaler.Draw(source, r);
            if (painted.Empty()) continue;
            const uint32_t* from = scaler.Image().data() + static_cast<std::size_t>(painted.y0) * width + painted.x0;
            auto* to = static_cast<uint8_t*>(surface->pixels) +
                       static_cast<std::ptrdiff_t>(painted.y0) * surface->pitch +
                       painted.x0 * surface->format->BytesPerPixel;
            SDL_ConvertPixels(painted.x1 - painted.x0, painted.y1 - painted.y0, SDL_PIXELFORMAT_RGB888, from,
                              width * static_cast<int>(sizeof(uint32_t)), surface->format->format, to, surface->pitch);
            sent.push_back({painted.x0, painted.y0, painted.x1 - painted.x0, painted.y1 - painted.y0});
        }
        if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    }

    void Upload() {
        if (sent.empty()) return;
        const bool failed = SDL_UpdateWindowSurfaceRects(window.get(), sent.data(), static_cast<int>(sent.size())) != 0;
        sent.clear();
        // The surface went with a change of the window: everything again on a new one.
        if (failed) {
            dirty = true;
            preparedOn = nullptr;
            return;
        }
        if (options.presentDelay.count() > 0) std::this_thread::sleep_for(options.presentDelay);
        if (onScreen->text) {
            // Each text screen the window shows, its rows joined by "|", for the tests.
            std::string rows;
            for (int r = 0; r < TextScreen::kRows; ++r) rows += onScreen->screen.RowText(r) + "|";
            while (rows.size() >= 2 && rows.compare(rows.size() - 2, 2, "||") == 0) rows.pop_back();
            Trace("text-window " + rows);
        } else if (!firstFrameShown) {
            firstFrameShown = true;
            const double monotonic = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
            char stamp[64];
            std::snprintf(stamp, sizeof stamp, "first-frame %.6f", monotonic);
            Trace(stamp);
        }
    }

    // The whole surface to the window again, as it is (after the window was covered or
    // hidden); nothing when it holds no picture yet.
    void Resend() {
        if (!window || !preparedOn || !havePicture) {
            dirty = true;
            return;
        }
        sent.push_back(SDL_Rect{0, 0, preparedOn->w, preparedOn->h});
    }

    // Whether a picture made ready waits for its frame start.
    bool UploadWaits() const { return !sent.empty() && WallMicros() < currentDue; }

    // --- events ---

    void Queue(const KeyAction& action) {
        if (action.toggleFullScreen) ToggleFullScreen();
        if (action.keys.empty()) return;
        const int64_t now = WallMicros();
        std::lock_guard lock(mutex);
        for (const std::string& key : action.keys) keys.push_back({key, action.repeat, now, std::nullopt});
        inputCame = true;
        changed.notify_all();
    }

    // A controller's presses: their keys are taken on the game's side, by the players'
    // keys as they are when the presses reach it.
    void Queue(const std::vector<PadPlayerPress>& presses) {
        if (presses.empty() || !shown) return;
        const int64_t now = WallMicros();
        std::lock_guard lock(mutex);
        for (const PadPlayerPress& press : presses) keys.push_back({"", press.press.repeat, now, press});
        inputCame = true;
        changed.notify_all();
    }

    void WindowClosed() {
        std::lock_guard lock(mutex);
        closed = true;
        inputCame = true;
        changed.notify_all();
    }

    void Handle(const SDL_Event& event) {
        switch (event.type) {
        case SDL_QUIT: WindowClosed(); break;
        case SDL_WINDOWEVENT:
            switch (event.window.event) {
            case SDL_WINDOWEVENT_CLOSE: WindowClosed(); break;
            // A new size is a new surface, scaled afresh (Prepare); a window shown again
            // has its surface sent again as it is.
            case SDL_WINDOWEVENT_SIZE_CHANGED:
            case SDL_WINDOWEVENT_RESIZED: dirty = true; break;
            case SDL_WINDOWEVENT_EXPOSED:
            case SDL_WINDOWEVENT_SHOWN:
            case SDL_WINDOWEVENT_RESTORED:
            case SDL_WINDOWEVENT_MAXIMIZED: Resend(); break;
            default: break;
            }
            break;
        case SDL_KEYDOWN:
            if (shown) Queue(translator.Press(FromSdl(event.key)));
            break;
        case SDL_TEXTINPUT:
            if (shown) Queue(translator.Text(event.text.text));
            break;
        default:
            if (pads) Queue(pads->Event(event, WallMicros()));
            break;
        }
    }

    // The moment by which the thread looks at what it was handed again, whatever comes: a
    // picture's frame start, the controllers' next update or the next repeat of a held
    // direction, and two seconds at most.
    int64_t NextLook(int64_t now) const {
        int64_t by = now + kWaitMillis * 1000;
        if (!sent.empty() || currentNewer) by = std::min(by, std::max(currentDue, now));
        if (pads) {
            by = std::min(by, pads->PadPollDueMicros(padsUpdatedAt));
            if (const auto repeat = pads->NextRepeatMicros()) by = std::min(by, *repeat);
        }
        return by;
    }

    // The controllers' changes become window events when their update is due, or at once
    // when the game's thread asks for every waiting event.
    void UpdatePads(bool asked) {
        if (!pads) return;
        const int64_t now = WallMicros();
        if (!asked && now < pads->PadPollDueMicros(padsUpdatedAt)) return;
        pads->Update();
        padsUpdatedAt = now;
    }

    void Run() {
        // Named, so its wake-ups can be told from the game's and the audio device's.
        pthread_setname_np(pthread_self(), "kalo-window");
        if (!StartVideo()) {
            EndVideo();
            return;
        }
        OpenAudio();
        if (options.presentDelay.count() > 0)
            Trace("present-delay " + std::to_string(options.presentDelay.count()) + " us");
        for (;;) {
            bool fresh = false;
            bool retitle = false;
            uint64_t asked = 0;
            int64_t look = 0;
            {
                std::unique_lock lock(mutex);
                if (quit) break;
                if (titleNew) {
                    shownTitle = title;
                    titleNew = false;
                    retitle = true;
                }
                wakePending = false;
                asked = takeAsked;
                if (wantShown != shown) {
                    if (!wantShown) {
                        DestroyWindow();
                    } else if (!ShowWindow()) {
                        lock.unlock();
                        Fail(SDL_GetError());
                        break;
                    }
                    isShown = shown;
                    changed.notify_all();
                }
                const int64_t now = WallMicros();
                if (pictureNew) {
                    std::swap(current, posted);
                    currentDue = postedDue;
                    pictureNew = false;
                    havePicture = currentNewer = fresh = true;
                }
                look = looksBy = NextLook(now);
            }
            if (retitle && window) SDL_SetWindowTitle(window.get(), shownTitle.c_str());
            if (shown && havePicture && (fresh || dirty)) Prepare();
            if (shown && !UploadWaits()) Upload();
            SDL_Event event;
            const int64_t now = WallMicros();
            const int wait =
                asked > takeDone ? 0 : static_cast<int>(std::clamp<int64_t>((look - now + 999) / 1000, 0, kWaitMillis));
            if (NextEvent(event, wait)) Handle(event);
            if (shown && !UploadWaits()) Upload();
            UpdatePads(asked > takeDone);
            while (SDL_PollEvent(&event)) Handle(event);
            if (pads) Queue(pads->AfterEvents(WallMicros()));
            if (asked > takeDone) {
                std::lock_guard lock(mutex);
                takeDone = asked;
                changed.notify_all();
            }
        }
        CloseAudio();
        EndVideo();
    }
};

WindowThread::WindowThread(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    impl_->shownTitle = impl_->options.title;
    impl_->thread = std::thread([impl = impl_.get()] { impl->Run(); });
}

WindowThread::~WindowThread() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->quit = true;
        impl_->Wake();
    }
    impl_->thread.join();
}

std::optional<std::string> WindowThread::WaitReady() {
    std::unique_lock lock(impl_->mutex);
    impl_->changed.wait(lock, [&] { return impl_->state != Impl::State::Starting; });
    if (impl_->state == Impl::State::Failed) return impl_->failure;
    return std::nullopt;
}

void WindowThread::TakeWaitingEvents() {
    std::unique_lock lock(impl_->mutex);
    const uint64_t ask = ++impl_->takeAsked;
    impl_->Wake();
    impl_->changed.wait(lock, [&] { return impl_->takeDone >= ask || impl_->state != Impl::State::Ready; });
}

std::optional<std::string> WindowThread::Show() {
    std::unique_lock lock(impl_->mutex);
    impl_->wantShown = true;
    impl_->Wake();
    impl_->changed.wait(lock, [&] { return impl_->isShown || impl_->state != Impl::State::Ready; });
    if (impl_->state == Impl::State::Failed) return impl_->failure;
    return std::nullopt;
}

void WindowThread::Hide() {
    std::unique_lock lock(impl_->mutex);
    impl_->wantShown = false;
    impl_->Wake();
    impl_->changed.wait(lock, [&] { return !impl_->isShown || impl_->state != Impl::State::Ready; });
}

void WindowThread::Post(const Picture& picture, int64_t showAtWallMicros) {
    bool wake = false;
    {
        std::lock_guard lock(impl_->mutex);
        *impl_->posted = picture;
        impl_->postedDue = showAtWallMicros;
        impl_->pictureNew = true;
        // The thread looks by then anyway.
        wake = showAtWallMicros < impl_->looksBy && impl_->WakeWanted();
    }
    if (wake) impl_->SendWake();
}

bool WindowThread::WaitInput(int64_t wallMicros) {
    std::unique_lock lock(impl_->mutex);
    const auto deadline = impl_->options.origin + std::chrono::microseconds(wallMicros);
    const bool came =
        impl_->changed.wait_until(lock, deadline, [&] { return impl_->inputCame.load() || impl_->nudged; });
    impl_->nudged = false;
    return came;
}

void WindowThread::Nudge() {
    std::lock_guard lock(impl_->mutex);
    impl_->nudged = true;
    impl_->changed.notify_all();
}

void WindowThread::SetTitle(const std::string& title) {
    std::lock_guard lock(impl_->mutex);
    impl_->title = title;
    impl_->titleNew = true;
    impl_->Wake();
}

bool WindowThread::TakeInput(std::vector<Arrival>& keys) {
    if (!impl_->inputCame.load()) return false;
    std::lock_guard lock(impl_->mutex);
    keys.insert(keys.end(), std::make_move_iterator(impl_->keys.begin()), std::make_move_iterator(impl_->keys.end()));
    impl_->keys.clear();
    impl_->inputCame = impl_->closed;
    return impl_->closed;
}

} // namespace kalo::platform
