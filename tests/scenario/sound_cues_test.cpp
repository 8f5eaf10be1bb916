// Sound in the whole game: the intro's cues at the card's output, the recording of a run,
// the card where BLASTER says (or not), the quit sequence, and kalons leaving the card alone.
#include "sim_fixture.h"

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "flow/main_flow.h"
#include "platform/backend/machine_access.h"

namespace kalo::testing {
namespace {

struct Recording final : platform::AudioSink {
    void Samples(std::span<const uint8_t> samples, int periodMicros) override {
        for (uint8_t s : samples) {
            values.push_back(s);
            starts.push_back(micros);
            periods.push_back(periodMicros);
            micros += periodMicros;
        }
    }
    // The stretches that are not silence: [first, end) index pairs.
    std::vector<std::pair<std::size_t, std::size_t>> Sounds() const {
        std::vector<std::pair<std::size_t, std::size_t>> runs;
        for (std::size_t i = 0; i < values.size();) {
            if (values[i] == 128) {
                ++i;
                continue;
            }
            std::size_t end = i;
            while (end < values.size() && values[end] != 128) ++end;
            runs.emplace_back(i, end);
            i = end;
        }
        return runs;
    }
    std::vector<uint8_t> values;
    std::vector<int64_t> starts;
    std::vector<int> periods;
    int64_t micros = 0;
};

// Sound files whose bytes are never the silence value, so a sound is one unbroken stretch.
std::string SoundFile(std::size_t length, int seed) {
    std::string bytes(length, '\0');
    uint32_t x = 2463534242u + static_cast<uint32_t>(seed);
    for (char& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        const auto v = static_cast<uint8_t>(x);
        b = static_cast<char>(v == 128 ? 129 : v);
    }
    return bytes;
}

std::vector<uint8_t> Played(const std::string& file) {
    return {file.begin() + 111, file.end() - 288}; // bytes 111 .. L - 289
}

double CueSeconds(const std::string& log, const std::string& cue) {
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (line.find(" cue " + cue) != std::string::npos) return std::stod(line);
    return -1;
}

class SoundCues : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        intro1 = SoundFile(3000, 1);
        intro2 = SoundFile(5000, 2);
        Write(data / "sounds/intro1.wav", intro1);
        Write(data / "sounds/intro2.wav", intro2);
    }
    // Start-up, the intro until Enter at 3 s, the title screen to 5 s.
    static constexpr const char* kIntroScript = "wait 3\nkey Enter\nwait 2\n";

    std::string intro1, intro2;
};

TEST_F(SoundCues, TheIntrosSoundsComeOutOfTheCardByteForByteWhenTheyAreCued) {
    Recording rec;
    Result r =
        Run(kIntroScript, Options(), [&](SimSession& s) { platform::SoundDevicesOf(s.Machine()).SetSink(&rec); });
    EXPECT_EQ(SimTest::LogLines(r.log, "cue "),
              (std::vector<std::string>{"cue intro1.wav 11025", "cue intro2.wav 22050"}));
    const auto sounds = rec.Sounds();
    ASSERT_EQ(sounds.size(), 2u);
    // intro1 at 11,025 Hz: time constant 166, one sample every 90 us.
    const auto [a, aEnd] = sounds[0];
    EXPECT_EQ(
        std::vector<uint8_t>(rec.values.begin() + static_cast<long>(a), rec.values.begin() + static_cast<long>(aEnd)),
        Played(intro1));
    EXPECT_EQ(rec.periods[a], 90);
    EXPECT_NEAR(static_cast<double>(rec.starts[a]), CueSeconds(r.log, "intro1.wav") * 1e6, 600);
    // intro2 at 22,050 Hz: time constant 211, one sample every 45 us.
    const auto [b, bEnd] = sounds[1];
    EXPECT_EQ(
        std::vector<uint8_t>(rec.values.begin() + static_cast<long>(b), rec.values.begin() + static_cast<long>(bEnd)),
        Played(intro2));
    EXPECT_EQ(rec.periods[b], 45);
    EXPECT_NEAR(static_cast<double>(rec.starts[b]), CueSeconds(r.log, "intro2.wav") * 1e6, 600);
    // The recording covers the whole run.
    EXPECT_NEAR(static_cast<double>(rec.micros), 5e6, 256);
}

TEST_F(SoundCues, TheTitleMenusClickComesOutOfTheCardByteForByte) {
    const std::string click = SoundFile(4000, 3);
    Write(data / "sounds/bclick.wav", click);
    Recording rec;
    Result r = Run(std::string(kIntroScript) + "key Down\nwait 1\n", Options(),
                   [&](SimSession& s) { platform::SoundDevicesOf(s.Machine()).SetSink(&rec); });
    EXPECT_EQ(SimTest::LogLines(r.log, "cue bclick.wav"), std::vector<std::string>{"cue bclick.wav 22050"});
    const auto sounds = rec.Sounds();
    ASSERT_EQ(sounds.size(), 3u);
    const auto [c, cEnd] = sounds[2];
    EXPECT_EQ(
        std::vector<uint8_t>(rec.values.begin() + static_cast<long>(c), rec.values.begin() + static_cast<long>(cEnd)),
        Played(click));
    EXPECT_EQ(rec.periods[c], 45);
    EXPECT_NEAR(static_cast<double>(rec.starts[c]), CueSeconds(r.log, "bclick.wav") * 1e6, 600);
}

TEST_F(SoundCues, WithTheSwitchOffTheCardStaysSilentAndUntouched) {
    Write(data / "system/sound.txt", "0\r\n");
    Recording rec;
    uint64_t writes = 1;
    Run(kIntroScript, Options(), [&](SimSession& s) {
        platform::SoundDevicesOf(s.Machine()).SetSink(&rec);
        s.Backend().At(4'900'000, [&](platform::Machine& m) { writes = platform::SoundDevicesOf(m).CardPortWrites(); });
    });
    EXPECT_TRUE(rec.Sounds().empty());
    EXPECT_EQ(writes, 0u);
}

// A WAVE file's samples (8-bit mono, as kalo-sim writes it).
std::vector<uint8_t> WaveSamples(const std::string& wav, uint32_t* rate = nullptr) {
    if (wav.size() < 44 || wav.compare(0, 4, "RIFF") != 0 || wav.compare(36, 4, "data") != 0) return {};
    auto le = [&](std::size_t at) {
        return static_cast<uint32_t>(static_cast<uint8_t>(wav[at]) | static_cast<uint8_t>(wav[at + 1]) << 8 |
                                     static_cast<uint8_t>(wav[at + 2]) << 16 | static_cast<uint8_t>(wav[at + 3]) << 24);
    };
    if (rate) *rate = le(24);
    const uint32_t n = le(40);
    if (wav.size() < 44 + n) return {};
    return {wav.begin() + 44, wav.begin() + 44 + n};
}

bool Contains(const std::vector<uint8_t>& haystack, const std::vector<uint8_t>& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

TEST_F(SoundCues, TheRunsRecordingHoldsThe22050HzCueSampleForSampleAndTheIntroResampled) {
    SimOptions o = Options();
    o.audioPath = out / "run.wav";
    Run(kIntroScript, o);
    uint32_t rate = 0;
    const auto samples = WaveSamples(Read(out / "run.wav"), &rate);
    EXPECT_EQ(rate, 22222u);
    // Five seconds at 45 us a sample.
    EXPECT_NEAR(static_cast<double>(samples.size()), 5e6 / 45, 1);
    EXPECT_TRUE(Contains(samples, Played(intro2)));
    std::vector<uint8_t> doubled;
    for (uint8_t b : Played(intro1)) doubled.insert(doubled.end(), {b, b});
    EXPECT_TRUE(Contains(samples, doubled));
    const auto silent = std::count(samples.begin(), samples.end(), uint8_t{128});
    EXPECT_EQ(static_cast<std::size_t>(silent), samples.size() - doubled.size() - Played(intro2).size());
}

TEST_F(SoundCues, KaloSimWritesTheRecordingItIsAskedFor) {
    Write(root / "script.txt", kIntroScript);
    const std::string command = std::string(KALO_SIM_PATH) + " --data " + data.string() + " --out " + out.string() +
                                " --audio " + (out / "sim.wav").string() + " " + (root / "script.txt").string() +
                                " > " + (root / "log.txt").string();
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_TRUE(Contains(WaveSamples(Read(out / "sim.wav")), Played(intro2)));
    const std::string bad = std::string(KALO_SIM_PATH) + " --data " + data.string() + " --audio " +
                            (root / "no/such/folder/x.wav").string() + " " + (root / "script.txt").string() +
                            " > /dev/null 2>&1";
    const int status = std::system(bad.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
}

TEST_F(SoundCues, TheCardSitsWhereBlasterSaysAndAWrongSettingPlaysNothingButHangsNothing) {
    struct Case {
        const char* blaster;
        std::optional<platform::CardJumpers> card; // unset: where BLASTER says
        bool heard;
    };
    const Case cases[] = {
        {"A240 I7 D3", std::nullopt, true},
        {"A220 I5 D0 T3", std::nullopt, true},
        {"A220 I5 D7", std::nullopt, false}, // no such 8-bit channel
        {"A240 I5 D1", platform::CardJumpers{0x220, 1}, false}, // no card at 0x240
        {"A220 I5 D3", platform::CardJumpers{0x220, 1}, false}, // the card asks on another channel
        {"A220 I5 D3F", std::nullopt, true}, // one digit of the channel is read
        {"A210 I5 D1", std::nullopt, true}, // the lowest jumper setting
        {"A280 I5 D1", std::nullopt, true}, // the highest
        {"A200 I5 D1", std::nullopt, false}, // no jumper setting: silent
        {"A3BD I5 D1", std::nullopt, false}, // base + 0xC would be the colour data port
    };
    const std::string palette = Read(data / "system/kalo!.pal");
    for (const Case& c : cases) {
        Recording rec;
        SimOptions o = Options();
        o.cardJumpers = c.card;
        std::array<platform::Rgb6, 256> colours{};
        const auto t0 = std::chrono::steady_clock::now();
        Result r = Run(kIntroScript, o, [&](SimSession& s) {
            s.Backend().SetEnvironment("BLASTER", c.blaster);
            platform::SoundDevicesOf(s.Machine()).SetSink(&rec);
            s.Backend().At(4'900'000, [&](platform::Machine& m) { colours = DacOf(m).Registers(); });
        });
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 2.0) << c.blaster;
        EXPECT_EQ(SimTest::LogLines(r.log, "cue ").size(), 2u) << c.blaster;
        EXPECT_EQ(rec.Sounds().size(), c.heard ? 2u : 0u) << c.blaster;
        // The title shows in the palette file's colours: no cue reached another device.
        for (std::size_t i = 0; i < 256; ++i) {
            const auto component = [&](std::size_t k) { return static_cast<uint8_t>(palette[i * 3 + k] & 0x3F); };
            ASSERT_EQ(colours[i], (platform::Rgb6{component(0), component(1), component(2)})) << c.blaster << " " << i;
        }
    }
}

// The quit sequence, started on the title screen the way the quit box starts it.
class QuitAndSilentBuild : public SoundCues {
protected:
    struct Outcome {
        Result result;
        bool ended = false;
        uint64_t writes = 0, reads = 0;
        std::vector<std::pair<uint16_t, uint8_t>> cardWrites;
    };
    Outcome RunAndQuit(bool noSound) {
        Outcome o;
        SimOptions options = Options(noSound);
        std::ostringstream log;
        options.log = &log;
        SimSession session(options);
        session.LoadScript("wait 3\nkey Enter\nwait 1\nkey Down\nkey Up\nkey Left\nkey Right\nwait 5\n");
        platform::SoundDevicesOf(session.Machine()).ObserveWrites([&](uint16_t port, uint8_t value) {
            o.cardWrites.emplace_back(port, value);
        });
        session.Backend().At(4'500'000, [&](platform::Machine&) { EndProgram(session.GameObject()); });
        session.Run();
        o.result.log = log.str();
        o.ended = session.Ended();
        o.writes = platform::SoundDevicesOf(session.Machine()).CardPortWrites();
        o.reads = platform::SoundDevicesOf(session.Machine()).CardPortReads();
        return o;
    }
};

TEST_F(QuitAndSilentBuild, OnQuitTheFarewellPlaysThenTheDspIsResetAndTheSpeakerSwitchedOff) {
    const Outcome o = RunAndQuit(false);
    ASSERT_TRUE(o.ended);
    const auto cues = SimTest::LogLines(o.result.log, "cue ");
    ASSERT_FALSE(cues.empty());
    EXPECT_EQ(cues.back(), "cue gb.wav 22050");
    ASSERT_GE(o.cardWrites.size(), 3u);
    const std::vector<std::pair<uint16_t, uint8_t>> tail(o.cardWrites.end() - 3, o.cardWrites.end());
    EXPECT_EQ(tail, (std::vector<std::pair<uint16_t, uint8_t>>{{0x226, 1}, {0x226, 0}, {0x22C, 0xD3}}));
}

TEST_F(QuitAndSilentBuild, KalonsNeverTouchesTheCard) {
    fs::remove(data / "system/sound.txt"); // and never reads the switch
    const Outcome silent = RunAndQuit(true);
    ASSERT_TRUE(silent.ended);
    EXPECT_EQ(silent.writes, 0u);
    EXPECT_EQ(silent.reads, 0u);
    EXPECT_TRUE(silent.cardWrites.empty());
    EXPECT_TRUE(SimTest::LogLines(silent.result.log, "cue ").empty());
    EXPECT_TRUE(SimTest::LogLines(silent.result.log, "error").empty());
    // The same run with sound does use the card, so the counts above mean something.
    Write(data / "system/sound.txt", "1\r\n");
    const Outcome sound = RunAndQuit(false);
    EXPECT_GT(sound.writes, 0u);
    EXPECT_GT(sound.reads, 0u);
}

// The quit gives the goodbye only its pause of two tenths (whole clock ticks, so its length
// depends on where in a tick the quit falls) and the fade-out before the card is reset and
// the program ends. The shipped tune must be heard whole in that time and end in silence,
// wherever in a tick the quit comes.
class Goodbye : public SimTest {};

TEST_F(Goodbye, TheShippedTuneIsHeardWholeAndEndsInSilenceBeforeTheProgramEnds) {
    const std::vector<uint8_t> tune = Played(Read(data / "sounds/gb.wav"));
    ASSERT_GT(tune.size(), 2000u);
    // The intro, the menu down to QUIT, the box's second choice and Enter.
    const std::string script =
        "wait 2\nkey Space\nwait 1\nkey Down Down Down Down\nwait 0.5\nkey Enter\n"
        "wait 0.5\nkey Down\nwait 0.3\nkey Enter\nwait 3\n";
    for (int offset = 0; offset < 55'000; offset += 5'500) {
        Recording rec;
        SimOptions o = Options();
        o.startOfDayMicros += offset;
        Result r = Run(script, o, [&](SimSession& s) { platform::SoundDevicesOf(s.Machine()).SetSink(&rec); });
        ASSERT_TRUE(r.ended) << offset;
        const double cue = CueSeconds(r.log, "gb.wav");
        ASSERT_GT(cue, 0) << offset;
        // Everything the card gave out from the cue to the end of the program.
        const auto from = std::lower_bound(rec.starts.begin(), rec.starts.end(), static_cast<int64_t>(cue * 1e6));
        const std::vector<uint8_t> heard(rec.values.begin() + (from - rec.starts.begin()), rec.values.end());
        const auto at = std::search(heard.begin(), heard.end(), tune.begin(), tune.end());
        ASSERT_NE(at, heard.end()) << "the tune was cut short, " << offset << " us into a tick";
        // After the tune the card is silent until the end: nothing stops mid-wave.
        EXPECT_TRUE(std::all_of(at + static_cast<long>(tune.size()), heard.end(), [](uint8_t v) { return v == 128; }))
            << offset;
        EXPECT_EQ(heard.back(), 128) << offset;
    }
}

} // namespace
} // namespace kalo::testing
