// The card's output written as a RIFF WAVE file.
#include "platform/devices/wave_recorder.h"

#include <algorithm>
#include <vector>

namespace kalo::platform {

namespace {

void PutLe(std::ostream& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// An odd data chunk is followed by a pad byte, which the RIFF size counts.
void WriteHeader(std::ostream& out, uint32_t dataBytes) {
    const uint32_t padded = dataBytes + (dataBytes & 1);
    out.write("RIFF", 4);
    PutLe(out, padded > 0xFFFFFFFFu - 36 ? 0xFFFFFFFFu : padded + 36, 4);
    out.write("WAVEfmt ", 8);
    PutLe(out, 16, 4); // format chunk size
    PutLe(out, 1, 2); // PCM
    PutLe(out, 1, 2); // mono
    PutLe(out, WaveRecorder::kRateHz, 4); // samples a second
    PutLe(out, WaveRecorder::kRateHz, 4); // bytes a second
    PutLe(out, 1, 2); // bytes a sample
    PutLe(out, 8, 2); // bits a sample
    out.write("data", 4);
    PutLe(out, dataBytes, 4);
}

} // namespace

WaveRecorder::WaveRecorder(std::ostream& out) : out_(out) { WriteHeader(out_, 0); }

WaveRecorder::~WaveRecorder() { Finish(); }

void WaveRecorder::Samples(std::span<const uint8_t> samples, int periodMicros) {
    if (finished_ || periodMicros <= 0) return;
    std::vector<char> bytes;
    bytes.reserve(samples.size() * static_cast<std::size_t>(periodMicros / kPeriodMicros + 1));
    for (uint8_t s : samples) {
        inMicros_ += periodMicros;
        for (; outMicros_ < inMicros_; outMicros_ += kPeriodMicros) bytes.push_back(static_cast<char>(s));
    }
    out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    written_ += bytes.size();
}

void WaveRecorder::Finish() {
    if (finished_) return;
    finished_ = true;
    const uint32_t dataBytes = static_cast<uint32_t>(std::min<uint64_t>(written_, 0xFFFFFFFEu));
    if (dataBytes & 1) out_.put(0);
    const auto end = out_.tellp();
    out_.seekp(0);
    WriteHeader(out_, dataBytes);
    out_.seekp(end);
    out_.flush();
}

} // namespace kalo::platform
