// The sound hardware: ports routed to the DMA controller and the card, conventional memory,
// and the card's output on the machine's clock or pulled by the audio device.
#include "platform/devices/sound_devices.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace kalo::platform {

namespace {

// The steps the audio device's resampler smooths last this long.
constexpr double kDeclickSeconds = 0.002;

constexpr std::array<uint8_t, 4096> kSilence = [] {
    std::array<uint8_t, 4096> a{};
    a.fill(128);
    return a;
}();

} // namespace

struct SoundDevices::Impl {
    mutable std::mutex mutex;
    std::vector<uint8_t> memory = std::vector<uint8_t>(kMemorySize, 0);
    Dma8237 dma;
    SoundBlaster card;
    AudioSink* sink = nullptr;
    // On the machine's clock: the start of the next sample the card plays.
    int64_t clockMicros = 0;
    std::atomic<uint64_t> writes{0};
    std::atomic<uint64_t> reads{0};
    PortObserver observer;

    // The audio device's resampler: microseconds into the current card sample, the two
    // card samples it interpolates between, and the offset that fades out a step.
    double phaseMicros = 0;
    float previous = 0, current = 0;
    uint64_t generation = 0;
    float lastOut = 0;
    float declick = 0, declickStep = 0;
    // The audio device's rest: how long its output has been silent with the card unable to
    // sound, and the wait for a port write that lets it sound.
    std::size_t silentFrames = 0;
    bool deviceWaitsStopped = false;
    std::condition_variable mayPlay;

    void RunTo(int64_t nowMicros);
    void NextCardSample(int rateHz);
    void PullLocked(std::span<float> out, int rateHz);
    bool Sounding() const { return card.Sounding(dma); }
};

void SoundDevices::Impl::RunTo(int64_t nowMicros) {
    if (!sink || nowMicros <= clockMicros) return;
    // The time constant can only change through a port write, so it holds for this run.
    const int period = card.PeriodMicros();
    std::array<uint8_t, 1024> chunk{};
    std::size_t filled = 0;
    auto flush = [&] {
        if (filled > 0) sink->Samples(std::span<const uint8_t>(chunk.data(), filled), period);
        filled = 0;
    };
    while (clockMicros < nowMicros) {
        if (!card.Sounding(dma)) {
            // Nothing can sound until a port is written: the rest of the stretch is silent.
            card.SilentTicks();
            flush();
            int64_t ticks = (nowMicros - clockMicros + period - 1) / period;
            clockMicros += ticks * period;
            while (ticks > 0) {
                const auto n = static_cast<std::size_t>(std::min<int64_t>(ticks, kSilence.size()));
                sink->Samples(std::span<const uint8_t>(kSilence.data(), n), period);
                ticks -= static_cast<int64_t>(n);
            }
            return;
        }
        chunk[filled++] = card.Tick(dma, memory);
        clockMicros += period;
        if (filled == chunk.size()) flush();
    }
    flush();
}

void SoundDevices::Impl::NextCardSample(int rateHz) {
    const float sample = (static_cast<float>(card.Tick(dma, memory)) - 128.0f) / 128.0f;
    if (card.Generation() != generation) {
        // The sound broke off here: start from the new level without interpolating across
        // the step, and fade the step itself out.
        generation = card.Generation();
        previous = current = sample;
        declick = lastOut - sample;
        declickStep = declick / static_cast<float>(std::max(1.0, rateHz * kDeclickSeconds));
    } else {
        previous = current;
        current = sample;
    }
}

SoundDevices::SoundDevices() : impl_(std::make_unique<Impl>()) {}
SoundDevices::~SoundDevices() = default;

void SoundDevices::SetCardJumpers(CardJumpers jumpers) {
    std::lock_guard lock(impl_->mutex);
    impl_->card = SoundBlaster(jumpers);
}

CardJumpers SoundDevices::Jumpers() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->card.Jumpers();
}

bool SoundDevices::Handles(uint16_t port) const { return Dma8237::Handles(port) || (port >= 0x200 && port <= 0x2FF); }

void SoundDevices::Out(uint16_t port, uint8_t value, int64_t nowMicros) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->RunTo(nowMicros);
        ++impl_->writes;
        if (Dma8237::Handles(port)) {
            impl_->dma.Out(port, value);
        } else if (impl_->card.Handles(port)) {
            impl_->card.Out(port, value);
        }
        // A resting audio device wakes for a sound it can play.
        if (impl_->Sounding()) impl_->mayPlay.notify_all();
    }
    if (impl_->observer) impl_->observer(port, value);
}

uint8_t SoundDevices::In(uint16_t port, int64_t nowMicros) {
    std::lock_guard lock(impl_->mutex);
    impl_->RunTo(nowMicros);
    ++impl_->reads;
    if (Dma8237::Handles(port)) return impl_->dma.In(port);
    if (impl_->card.Handles(port)) return impl_->card.In(port);
    return 0xFF;
}

void SoundDevices::WriteMemory(uint32_t address, std::span<const uint8_t> bytes) {
    std::lock_guard lock(impl_->mutex);
    // In runs up to the end of the 1 MiB, where the 20-bit addresses wrap to 0.
    for (std::size_t done = 0; done < bytes.size();) {
        const std::size_t at = (address + done) & (kMemorySize - 1);
        const std::size_t n = std::min<std::size_t>(bytes.size() - done, kMemorySize - at);
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(done), n,
                    impl_->memory.begin() + static_cast<std::ptrdiff_t>(at));
        done += n;
    }
}

void SoundDevices::ReadMemory(uint32_t address, std::span<uint8_t> bytes) const {
    std::lock_guard lock(impl_->mutex);
    for (std::size_t done = 0; done < bytes.size();) {
        const std::size_t at = (address + done) & (kMemorySize - 1);
        const std::size_t n = std::min<std::size_t>(bytes.size() - done, kMemorySize - at);
        std::copy_n(impl_->memory.begin() + static_cast<std::ptrdiff_t>(at), n,
                    bytes.begin() + static_cast<std::ptrdiff_t>(done));
        done += n;
    }
}

void SoundDevices::AdvanceTo(int64_t nowMicros) {
    std::lock_guard lock(impl_->mutex);
    impl_->RunTo(nowMicros);
}

void SoundDevices::SetSink(AudioSink* sink) {
    std::lock_guard lock(impl_->mutex);
    impl_->sink = sink;
}

void SoundDevices::Pull(std::span<float> out, int rateHz) {
    std::lock_guard lock(impl_->mutex);
    impl_->PullLocked(out, rateHz);
}

void SoundDevices::Impl::PullLocked(std::span<float> out, int rateHz) {
    if (sink || rateHz <= 0) {
        std::fill(out.begin(), out.end(), 0.0f);
        return;
    }
    const double step = 1e6 / rateHz;
    const double period = card.PeriodMicros();
    for (float& o : out) {
        phaseMicros += step;
        while (phaseMicros >= period) {
            phaseMicros -= period;
            NextCardSample(rateHz);
        }
        const float t = static_cast<float>(phaseMicros / period);
        float v = previous + (current - previous) * t + declick;
        if (declick != 0.0f) {
            declick -= declickStep;
            if ((declickStep > 0) == (declick < 0)) declick = 0.0f;
        }
        v = std::clamp(v, -1.0f, 1.0f);
        o = v;
        lastOut = v;
    }
}

bool SoundDevices::Sounding() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->Sounding();
}

bool SoundDevices::PullForDevice(std::span<float> out, int rateHz, std::size_t restFrames) {
    std::unique_lock lock(impl_->mutex);
    Impl& s = *impl_;
    if (s.silentFrames >= restFrames && !s.sink) {
        s.mayPlay.wait(lock, [&] { return s.deviceWaitsStopped || s.Sounding(); });
        s.silentFrames = 0;
    }
    if (s.deviceWaitsStopped) {
        std::fill(out.begin(), out.end(), 0.0f);
        return false;
    }
    s.PullLocked(out, rateHz);
    // Silent only when nothing more can come before a port is written: the card cannot
    // sound and the last step has been smoothed out to silence.
    const bool silent =
        !s.Sounding() && s.declick == 0.0f && std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; });
    s.silentFrames = silent ? s.silentFrames + out.size() : 0;
    return true;
}

void SoundDevices::StopDeviceWaits(bool stopped) {
    std::lock_guard lock(impl_->mutex);
    impl_->deviceWaitsStopped = stopped;
    impl_->mayPlay.notify_all();
}

uint64_t SoundDevices::CardPortWrites() const { return impl_->writes.load(); }
uint64_t SoundDevices::CardPortReads() const { return impl_->reads.load(); }

void SoundDevices::ObserveWrites(PortObserver observer) {
    std::lock_guard lock(impl_->mutex);
    impl_->observer = std::move(observer);
}

} // namespace kalo::platform
