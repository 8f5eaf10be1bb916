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
    double loudnessDb = 0; // the loudness it was made to, the set's own plus its gain
    std::vector<uint8_t> samples; // 8-bit unsigned, silence is 128
};

// Every sound of a recipe file, each brought to the file's one loudness (Loudness of
// tools/mkdata/measures.h) unless its recipe sets it apart by a gain.
struct SoundSet {
    double loudnessDb = 0;
    std::vector<SoundFile> sounds;
};

// The game plays a file from byte 111 and leaves its last 288 bytes unplayed: the samples
// that fall there are silence.
inline constexpr int kUnplayedLeadSamples = 111 - 44;
inline constexpr int kUnplayedTailSamples = 288;
inline constexpr std::size_t kWaveHeaderBytes = 44;

// The loudest sample a sound may reach, of full scale: its bytes stay within 1 to 255 - 1.
inline constexpr double kSoundCeiling = 0.97;
// Each sound fades in and out over these first and last seconds, so that it starts and
// stops without a click.
inline constexpr double kFadeInSeconds = 0.003;
inline constexpr double kFadeOutSeconds = 0.005;

// "loudness DB", then "sound NAME rate=HZ [gain=DB]" blocks of tone, noise and notes lines,
// each closed by "end". A sound that cannot reach its loudness under the ceiling, or one
// before the loudness is given, is an error.
SoundSet ParseAndSynthesise(const std::string& file, std::string_view text);

// A RIFF WAVE file: the 44-byte header, then the samples (8-bit mono PCM).
std::vector<uint8_t> EncodeWave(const SoundFile& sound);

} // namespace kalo
