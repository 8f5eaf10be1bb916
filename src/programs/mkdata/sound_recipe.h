// Sounds made from recipes: tones, sweeps, noise and envelopes, mixed to 8-bit samples.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kalo {

struct SoundFile {
    std::string name;
    int rateHz = 22050;
    std::vector<uint8_t> samples; // 8-bit unsigned, silence is 128
};

// The game plays a file from byte 111 and leaves its last 288 bytes unplayed: the samples
// that fall there are silence.
inline constexpr int kUnplayedLeadSamples = 111 - 44;
inline constexpr int kUnplayedTailSamples = 288;
inline constexpr std::size_t kWaveHeaderBytes = 44;

// "sound NAME rate=HZ [peak=P]" blocks of tone, noise and notes lines, each closed by "end".
std::vector<SoundFile> ParseAndSynthesise(const std::string& file, std::string_view text);

// A RIFF WAVE file: the 44-byte header, then the samples (8-bit mono PCM).
std::vector<uint8_t> EncodeWave(const SoundFile& sound);

} // namespace kalo
