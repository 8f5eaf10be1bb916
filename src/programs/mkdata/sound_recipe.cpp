// Synthesising the game's sounds from their recipes.
#include "programs/mkdata/sound_recipe.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "programs/mkdata/measures.h"
#include "programs/mkdata/script.h"

namespace kalo {

namespace {

// Turns recipe text into finished 8-bit sounds and wraps them as wave files. ParseAndSynthesise
// reads a sound block line by line; ReadVoice makes a Voice of a line's options, and Render adds
// that voice to the block's shared mix of doubles, so voices may overlap in any order. At "end",
// Finish fades the mix, measures it, scales it to the wanted loudness and writes bytes. The
// loudness line has to come first because each sound is scaled against it. EncodeWave works apart
// from this, on a finished SoundFile.
constexpr double kTau = 2.0 * std::numbers::pi;

// Counts semitones from A4 = 440 Hz, twelve to a doubling. C lies 9 below the A of its own octave,
// so C5 is -9 + 12 = 3 semitones up: 440 * 2^(3/12), about 523.25 Hz.
double NoteHz(const ScriptLine& where, const std::string& note) {
    static const std::map<char, int> kSemitone{{'C', -9}, {'D', -7}, {'E', -5}, {'F', -4},
                                               {'G', -2}, {'A', 0},  {'B', 2}};
    if (note.size() < 2) where.Fail("a note is like C5, F#4 or Bb3");
    auto it = kSemitone.find(note[0]);
    if (it == kSemitone.end()) where.Fail("unknown note '" + note + "'");
    int semis = it->second;
    std::size_t i = 1;
    if (note[i] == '#') {
        ++semis;
        ++i;
    } else if (note[i] == 'b') {
        --semis;
        ++i;
    }
    int octave = ParseInt(where, note.substr(i));
    return 440.0 * std::pow(2.0, (semis + 12 * (octave - 4)) / 12.0);
}

// One source of sound in a recipe, rendered into the mix.
struct Voice {
    double at = 0, length = 0;
    double fromHz = 440, toHz = 440;
    std::string wave = "square";
    double duty = 0.5, volume = 0.5;
    double attack = 0.002, release = 0.01, decay = 0; // seconds; decay 0 means none
    double vibratoHz = 0, vibratoDepth = 0;
    double cutoffHz = 0, cutoffToHz = 0; // noise colour
    uint32_t seed = 1;
};

// Fills a voice from a tone, noise or notes line. An absent "to" or "cutoffto" takes the starting
// value, which makes the glide in Render a steady pitch or colour. For a notes line the caller
// replaces at, length and both pitches afterwards.
Voice ReadVoice(const ScriptLine& line) {
    Voice v;
    v.at = line.RealOption("at", 0);
    v.length = line.RealOption("len", 0.1);
    v.fromHz = line.RealOption("freq", 440);
    v.toHz = line.RealOption("to", v.fromHz);
    v.wave = line.Option("wave", line.Word(0) == "noise" ? "noise" : "square");
    v.duty = line.RealOption("duty", 0.5);
    v.volume = line.RealOption("vol", 0.5);
    v.attack = line.RealOption("attack", 0.002);
    v.release = line.RealOption("release", 0.01);
    v.decay = line.RealOption("decay", 0);
    v.vibratoHz = line.RealOption("vib", 0);
    v.vibratoDepth = line.RealOption("depth", 0);
    v.cutoffHz = line.RealOption("cutoff", 0);
    v.cutoffToHz = line.RealOption("cutoffto", v.cutoffHz);
    v.seed = static_cast<uint32_t>(line.IntOption("seed", 1));
    if (v.length <= 0 || v.at < 0) line.Fail("a voice needs len > 0 and at >= 0");
    return v;
}

void Render(const Voice& v, int rate, std::vector<double>& mix) {
    std::size_t start = static_cast<std::size_t>(std::lround(v.at * rate));
    std::size_t count = static_cast<std::size_t>(std::lround(v.length * rate));
    // The mix grows to hold the latest voice end and is not cut back; samples between voices stay
    // at zero.
    if (mix.size() < start + count) mix.resize(start + count, 0.0);
    double phase = 0;
    // The noise state depends on the seed alone, so the same recipe gives the same samples on each
    // run.
    uint32_t noise = v.seed * 747796405u + 2891336453u;
    double held = 0, low = 0;
    for (std::size_t i = 0; i < count; ++i) {
        double t = static_cast<double>(i) / rate;
        double f = static_cast<double>(i) / static_cast<double>(count);
        // The glide is even in pitch rather than in hertz: from 440 to 880 Hz the midpoint is 440
        // * 2^0.5, about 622 Hz, not 660.
        double hz = v.fromHz * std::pow(v.toHz / v.fromHz, f);
        if (v.vibratoHz > 0) hz *= 1.0 + v.vibratoDepth * std::sin(kTau * v.vibratoHz * t);
        // Phase is summed step by step, in cycles, instead of computed as hz * t: with a moving
        // pitch the product would jump and be heard as a wrong sweep. Dropping the whole part
        // keeps it in 0 to 1, as the wave shapes below expect.
        phase += hz / rate;
        phase -= std::floor(phase);
        double s = 0;
        if (v.wave == "sine")
            s = std::sin(kTau * phase);
        else if (v.wave == "square")
            // Centred on silence: a narrow pulse rises further than it falls, so that the
            // wave averages nothing and its first pulse does not thump.
            s = (phase < v.duty ? 1.0 : -1.0) - (2.0 * v.duty - 1.0);
        else if (v.wave == "triangle")
            s = phase < 0.5 ? 4 * phase - 1 : 3 - 4 * phase;
        else if (v.wave == "saw")
            s = 2 * phase - 1;
        else {
            // Noise, optionally held at the tone's pitch for a gritty, pitched hiss.
            bool fresh = v.wave == "noise" || phase < hz / rate;
            // Plain noise draws a new value per sample. Otherwise a phase smaller than one step
            // means that a cycle has just begun, and the value drawn there is held until the next
            // one.
            if (fresh) {
                noise ^= noise << 13;
                noise ^= noise >> 17;
                noise ^= noise << 5;
                // Maps the 32-bit state to -1 up to just under 1: 0 gives -1 and 2147483648 gives
                // 0.
                held = static_cast<double>(noise) / 2147483648.0 - 1.0;
            }
            s = held;
            if (v.cutoffHz > 0) {
                double cutoff = v.cutoffHz * std::pow(v.cutoffToHz / v.cutoffHz, f);
                // A one-pole low-pass: low moves towards s by the share k per sample. At 1000 Hz
                // and a rate of 22050, k is 1 - e^-0.285, about 0.25; a lower cutoff gives a
                // smaller k and a duller hiss.
                double k = 1.0 - std::exp(-kTau * cutoff / rate);
                low += k * (s - low);
                s = low * 1.6;
            }
        }
        double env = 1.0;
        if (v.attack > 0 && t < v.attack) env = t / v.attack;
        double left = v.length - t;
        // In a short voice attack and release can overlap, and the lower of the two wins. With a
        // length and release of 0.01 and an attack of 0.002, at 0.001 s they are 0.9 and 0.5, so
        // the envelope is 0.5.
        if (v.release > 0 && left < v.release) env = std::min(env, left / v.release);
        // The level falls to about 37% after each further "decay" seconds, on top of attack and
        // release.
        if (v.decay > 0) env *= std::exp(-t / v.decay);
        mix[start + i] += s * env * v.volume;
    }
}

// A raised cosine from 0 to 1 over the first `length` samples.
double FadeIn(std::size_t i, std::size_t length) {
    // This also covers a length of zero, which would otherwise divide by zero below.
    if (i >= length) return 1.0;
    return 0.5 - 0.5 * std::cos(kTau / 2 * static_cast<double>(i) / static_cast<double>(length));
}

SoundFile Finish(const ScriptLine& header, const std::string& name, int rate, double loudnessDb,
                 std::vector<double> mix) {
    if (mix.empty()) header.Fail("a sound needs at least one tone, noise or notes line");
    const std::size_t in = static_cast<std::size_t>(std::lround(kFadeInSeconds * rate));
    const std::size_t out = static_cast<std::size_t>(std::lround(kFadeOutSeconds * rate));
    // The second factor counts from the end, so the last sample has index 0 and is silenced just
    // as the first is. Fading comes before measuring because it changes the loudness.
    for (std::size_t i = 0; i < mix.size(); ++i) mix[i] *= FadeIn(i, in) * FadeIn(mix.size() - 1 - i, out);
    // The samples are written as 128 + 127 s and measured as (byte - 128) / 128.
    std::vector<double> heard(mix.size());
    for (std::size_t i = 0; i < mix.size(); ++i) heard[i] = mix[i] * 127.0 / 128.0;
    const double before = Loudness(heard, rate);
    // Without this stop a near-silent mix would ask for an enormous gain.
    if (before <= -70.0) header.Fail("sound " + name + " is silent");
    // Decibels to an amplitude factor: a mix measured at -26 dB that should sound at -20 is
    // multiplied by 10^(6/20), about 2.
    const double gain = std::pow(10.0, (loudnessDb - before) / 20.0);
    double loudest = 0;
    for (double s : mix) loudest = std::max(loudest, std::abs(s));
    // This bound is also what lets the byte conversion below go without clamping: a peak of 0.97
    // gives 128 ± 123.19, which rounds to 5 and 251.
    if (loudest * gain > kSoundCeiling)
        header.Fail("sound " + name + " would need a peak of " + std::to_string(loudest * gain) + " to sound at " +
                    std::to_string(loudnessDb) + " dB: make it less spiky or give it a lower gain");
    SoundFile sound;
    sound.name = name;
    sound.rateHz = rate;
    sound.loudnessDb = loudnessDb;
    sound.samples.assign(kUnplayedLeadSamples, 128);
    for (double s : mix) sound.samples.push_back(static_cast<uint8_t>(std::lround(128.0 + 127.0 * s * gain)));
    sound.samples.insert(sound.samples.end(), kUnplayedTailSamples, 128);
    // RIFF chunks have an even length; one more sample of silence saves a pad byte.
    if (sound.samples.size() % 2 != 0) sound.samples.push_back(128);
    return sound;
}

} // namespace

SoundSet ParseAndSynthesise(const std::string& file, std::string_view text) {
    SoundSet set;
    bool loudnessGiven = false;
    ScriptReader reader(file, text);
    ScriptLine line;
    while (reader.Next(line)) {
        // A second loudness line, or one with the wrong word count, falls through to the check for
        // "sound" and fails there.
        if (line.Word(0) == "loudness" && line.Count() == 2 && !loudnessGiven) {
            set.loudnessDb = ParseReal(line, line.Word(1));
            if (set.loudnessDb >= 0 || set.loudnessDb < -40) line.Fail("a loudness is below 0 dB, down to -40");
            loudnessGiven = true;
            continue;
        }
        if (line.Word(0) != "sound") line.Fail("expected 'loudness DB' once, then 'sound NAME rate=HZ'");
        if (!loudnessGiven) line.Fail("'loudness DB' comes before the first sound");
        line.AllowOptions({"rate", "gain", "length"});
        const std::string name = line.Word(1);
        const int rate = line.IntOption("rate", 22050);
        const double gain = line.RealOption("gain", 0);
        std::vector<double> mix;
        // "length" sets a minimum: it can leave silence after the last voice, but a voice that
        // runs past it still lengthens the mix.
        if (line.Has("length"))
            mix.assign(static_cast<std::size_t>(std::lround(line.RealOption("length", 0) * rate)), 0.0);
        // The inner loop overwrites line, so the sound's own line is copied for faults found at
        // its end.
        ScriptLine header = line;
        bool closed = false;
        while (reader.Next(line)) {
            const std::string& what = line.Word(0);
            if (what == "end") {
                closed = true;
                break;
            }
            if (what == "tone" || what == "noise") {
                line.AllowOptions({"at", "len", "freq", "to", "wave", "duty", "vol", "attack", "release", "decay",
                                   "vib", "depth", "cutoff", "cutoffto", "seed"});
                Render(ReadVoice(line), rate, mix);
            } else if (what == "notes") {
                // notes "C5 E5 G5 - C6" step=S: one tone per step, "-" a rest; len= is
                // each note's length (the step by default).
                line.AllowOptions({"at", "step", "len", "wave", "duty", "vol", "attack", "release", "decay", "vib",
                                   "depth", "slide"});
                double step = line.RealOption("step", 0.1);
                double at = line.RealOption("at", 0);
                double slide = line.RealOption("slide", 0); // semitones up (+) or down over a note
                // The quoted list arrived as a single word; splitting it again under the same line
                // number keeps faults pointing at the recipe's line.
                ScriptLine notes = SplitLine(line.file, line.number, line.Word(1));
                for (const std::string& note : notes.words) {
                    if (note != "-") {
                        Voice v = ReadVoice(line);
                        v.at = at;
                        v.length = line.RealOption("len", step);
                        v.fromHz = NoteHz(line, note);
                        v.toHz = v.fromHz * std::pow(2.0, slide / 12.0);
                        Render(v, rate, mix);
                    }
                    // Rests advance the time too: with step=0.1, "C5 - E5" starts its tones at 0
                    // and 0.2 seconds.
                    at += step;
                }
            } else {
                line.Fail("expected tone, noise, notes or end");
            }
        }
        if (!closed) header.Fail("sound without 'end'");
        set.sounds.push_back(Finish(header, name, rate, set.loudnessDb + gain, std::move(mix)));
    }
    return set;
}

// The lambdas append the lowest byte first whatever the host's byte order, as RIFF requires; text
// writes four characters without a terminating zero.
std::vector<uint8_t> EncodeWave(const SoundFile& sound) {
    std::vector<uint8_t> out;
    out.reserve(kWaveHeaderBytes + sound.samples.size());
    auto text = [&](const char* s) {
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(s[k]));
    };
    auto u32 = [&](uint32_t v) {
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
    };
    auto u16 = [&](uint32_t v) {
        for (int k = 0; k < 2; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
    };
    const uint32_t dataBytes = static_cast<uint32_t>(sound.samples.size());
    text("RIFF");
    // A RIFF size leaves out the 8 bytes of its own tag and size field, hence 44 - 8 = 36: 1000
    // samples give 1036 in a file of 1044 bytes.
    u32(36 + dataBytes);
    text("WAVE");
    text("fmt ");
    u32(16);
    u16(1); // PCM
    u16(1); // mono
    u32(static_cast<uint32_t>(sound.rateHz));
    u32(static_cast<uint32_t>(sound.rateHz)); // bytes per second
    u16(1); // bytes per sample frame
    u16(8); // bits per sample
    text("data");
    u32(dataBytes);
    out.insert(out.end(), sound.samples.begin(), sound.samples.end());
    return out;
}

} // namespace kalo
