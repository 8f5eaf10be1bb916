// A recording of the card's output as an 8-bit unsigned mono RIFF WAVE at 22,222 samples a
// second, the card's rate for time constant 211.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>

#include "platform/devices/sound_devices.h"

namespace kalo::platform {

class WaveRecorder final : public AudioSink {
public:
    static constexpr int kPeriodMicros = 45;
    static constexpr int kRateHz = 1'000'000 / kPeriodMicros; // 22,222 (the header's rate)

    // Writes the header at once; out must be seekable so Finish can fill in the sizes.
    explicit WaveRecorder(std::ostream& out);
    ~WaveRecorder() override;
    WaveRecorder(const WaveRecorder&) = delete;
    WaveRecorder& operator=(const WaveRecorder&) = delete;

    // The card holds each sample for its period; the recording takes the value the card
    // holds at every 45 us, so a transfer at 22,222 comes out sample for sample and one at
    // another rate is resampled.
    void Samples(std::span<const uint8_t> samples, int periodMicros) override;
    // Completes the header's sizes; later samples are ignored.
    void Finish();
    uint64_t SamplesWritten() const { return written_; }

private:
    std::ostream& out_;
    int64_t inMicros_ = 0;
    int64_t outMicros_ = 0;
    uint64_t written_ = 0;
    bool finished_ = false;
};

} // namespace kalo::platform
