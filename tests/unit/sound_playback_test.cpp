// Sample playback: which bytes of a sound file reach the card's output, through the sound
// buffer in conventional memory, and the sound switch.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/backend/machine_access.h"
#include "platform/files.h"
#include "platform/game_error.h"
#include "platform/machine.h"
#include "platform/sim/sim_backend.h"
#include "sound/playback.h"
#include "sound/sound_card.h"
#include "test_folder.h"

namespace kalo {
namespace {

namespace fs = std::filesystem;

// Plays made-up sound files through a simulated machine and compares the samples that come out
// with the bytes of those files. The sink collects samples with their periods, and the fixture
// logs port writes. A playback test calls Init first, which sets up the card and then empties that
// log, stores files with Put, starts one with Play, and calls Wait so that the clock moves and the
// samples arrive. Heard cuts silence off both ends, which is why the made-up files avoid the value
// 128. The last test uses no card and reads the sound switch from its file.
struct Recording final : platform::AudioSink {
    void Samples(std::span<const uint8_t> samples, int periodMicros) override {
        values.insert(values.end(), samples.begin(), samples.end());
        periods.insert(periods.end(), samples.size(), periodMicros);
    }
    // The samples from the first that is not silence on.
    std::vector<uint8_t> Heard(std::size_t from = 0) const {
        // Only the ends are trimmed: a run of 128 between two sounds stays in the result, so a gap
        // shows up in a comparison. When all from here on is silence, i reaches the size and the
        // result is empty.
        std::size_t i = from;
        while (i < values.size() && values[i] == 128) ++i;
        std::size_t end = values.size();
        while (end > i && values[end - 1] == 128) --end;
        return {values.begin() + static_cast<long>(i), values.begin() + static_cast<long>(end)};
    }
    std::vector<uint8_t> values;
    std::vector<int> periods;
};

// A sound file of the given length whose bytes are never the silence value.
std::string SoundFile(std::size_t length, int seed) {
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i) {
        // The remainder lies in 0 to 254, and lifting 128 and above by one leaves 128 out. As 131
        // and 255 share no factor, a value comes back only after 255 bytes, so a start that is off
        // by a few bytes shows.
        const int v = static_cast<int>((i * 131 + static_cast<std::size_t>(seed) * 7 + 1) % 255);
        bytes[i] = static_cast<char>(v >= 128 ? v + 1 : v);
    }
    return bytes;
}

// Both ends are included, hence the + 1: 111 to 19711 gives 19601 bytes. The last index must lie
// inside the file.
std::vector<uint8_t> Bytes(const std::string& file, std::size_t first, std::size_t last) {
    return {file.begin() + static_cast<long>(first), file.begin() + static_cast<long>(last) + 1};
}

class Playback : public ::testing::Test {
protected:
    static fs::path FreshRoot() { return test_support::FreshTestFolder("playback"); }
    void SetUp() override {
        fs::create_directories(root / "sounds");
        fs::create_directories(root / "system");
        platform::SoundDevicesOf(machine).SetSink(&recording);
        platform::SoundDevicesOf(machine).ObserveWrites(
            [this](uint16_t port, uint8_t value) { writes.emplace_back(port, value); });
    }
    void TearDown() override { fs::remove_all(root); }

    void Init(std::optional<std::string> blaster = std::nullopt) {
        // The variable has to be set before the card is initialised. The log is cleared
        // afterwards, so that tests see only the writes that playing causes.
        if (blaster) backend.SetEnvironment("BLASTER", *blaster);
        InitSoundCard(machine, config);
        writes.clear();
    }
    std::string Put(const std::string& name, const std::string& contents) {
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before Play reads it.
        std::ofstream(root / "sounds" / name, std::ios::binary) << contents;
        return contents;
    }
    void Play(const std::string& name, int32_t rate = 22050) { PlaySound(machine, files, config, name, rate); }
    // Moves the clock first and then brings the sound devices up to the new time, so that the
    // samples due by then are in the recording.
    void Wait(int64_t micros) {
        backend.IdleUntil(machine, machine.NowMicros() + micros);
        platform::SoundDevicesOf(machine).AdvanceTo(machine.NowMicros());
    }

    // The order of these members counts: files is built from root, and machine from backend.
    fs::path root = FreshRoot();
    platform::SimBackend backend{platform::SimBackend::Options{}};
    platform::Machine machine{backend};
    platform::FileSystem files{root};
    SoundCardConfig config;
    Recording recording;
    std::vector<std::pair<uint16_t, uint8_t>> writes;
};

TEST_F(Playback, TheBufferHoldsTheFileFromByte43AndTheCardPlaysBytes111ToLMinus289) {
    Init();
    const std::string file = Put("twenty.wav", SoundFile(20000, 1));
    Play("twenty.wav");
    std::vector<uint8_t> buffer(SoundBuffer::kSize);
    platform::SoundDevicesOf(machine).ReadMemory(SoundBuffer::kAddress, buffer);
    // Buffer byte 0 is file byte 43, so the file fills 19957 bytes of the buffer.
    std::vector<uint8_t> expected = Bytes(file, 43, 19999);
    expected.resize(SoundBuffer::kSize, 0); // zeros past the file's end
    EXPECT_EQ(buffer, expected);
    // 19601 samples of 45 microseconds last 882045 microseconds, so one second is enough to hear
    // the end.
    Wait(1'000'000);
    const auto heard = recording.Heard();
    EXPECT_EQ(heard.size(), 19601u);
    EXPECT_EQ(heard, Bytes(file, 111, 19711));
    EXPECT_EQ(recording.periods.back(), 45);
}

TEST_F(Playback, ATenThousandByteFileStartsTheTransferFromBufferByte68) {
    Init();
    Put("ten.wav", SoundFile(10000, 2));
    Play("ten.wav");
    // The address bytes 0x44 and 0x00 make 68, which is file byte 111 less the 43 left out. The
    // last byte played is 10000 - 289 = 9711, so 9601 bytes are due; 0x80 and 0x25 make 0x2580 =
    // 9600, one less, sent once to port 3 and once to 0x22C.
    const std::vector<std::pair<uint16_t, uint8_t>> expected{
        {0x0A, 5},    {0x0C, 0}, {0x0B, 0x49},  {0x02, 0x44},  {0x02, 0x00},  {0x83, 3},     {0x03, 0x80},
        {0x03, 0x25}, {0x0A, 1}, {0x22C, 0x40}, {0x22C, 0xD3}, {0x22C, 0x14}, {0x22C, 0x80}, {0x22C, 0x25}};
    EXPECT_EQ(writes, expected);
}

TEST_F(Playback, NoTransferReadsOutsideTheSoundBuffer) {
    Init();
    // Marks round the buffer that must never be heard.
    platform::SoundDevicesOf(machine).WriteMemory(SoundBuffer::kAddress + SoundBuffer::kSize,
                                                  std::vector<uint8_t>(5000, 0x11));
    platform::SoundDevicesOf(machine).WriteMemory(SoundBuffer::kAddress - 100, std::vector<uint8_t>(100, 0x11));
    struct Case {
        std::size_t length;
        std::size_t firstPlayed, lastPlayed; // file bytes; none when first > last
    };
    // The last byte played is the length less 289, but at most 32809. So 400 gives byte 111 alone,
    // while 399 would end at 110, before the first byte, and nothing sounds.
    const Case cases[] = {
        {399, 1, 0},         {100, 1, 0},         {0, 1, 0},           {400, 111, 111},     {401, 111, 112},
        {33098, 111, 32809}, {33099, 111, 32809}, {40000, 111, 32809}, {70000, 111, 32809},
    };
    for (const Case& c : cases) {
        const std::string file = Put("sized.wav", SoundFile(c.length, static_cast<int>(c.length)));
        // The recording grows over all the cases, so each looks only at what came after this
        // point.
        const std::size_t from = recording.values.size();
        Play("sized.wav");
        Wait(2'000'000);
        const auto heard = recording.Heard(from);
        if (c.firstPlayed > c.lastPlayed) {
            EXPECT_TRUE(heard.empty()) << c.length;
        } else {
            EXPECT_EQ(heard, Bytes(file, c.firstPlayed, c.lastPlayed)) << c.length;
        }
    }
}

TEST_F(Playback, AFileTooShortToPlayCutsOffTheSoundThatPlays) {
    Init();
    Put("long.wav", SoundFile(20000, 3));
    Put("short.wav", SoundFile(300, 4));
    Play("long.wav");
    Wait(100'000);
    // Taken before the short file is played: the long sound lasts 882 ms and is still running at
    // 100 ms, so one late sample of it would fail the test.
    const std::size_t cut = recording.values.size();
    Play("short.wav");
    Wait(1'000'000);
    EXPECT_TRUE(recording.Heard(cut).empty());
}

TEST_F(Playback, AMissingSoundFilePlaysNothingAndIsNotCreated) {
    Init();
    Play("nothere.wav");
    Wait(500'000);
    EXPECT_FALSE(fs::exists(root / "sounds/nothere.wav"));
    EXPECT_TRUE(recording.Heard().empty());
}

TEST_F(Playback, ASecondSoundCutsTheFirstOffAtOnce) {
    Init();
    const std::string first = Put("first.wav", SoundFile(20000, 5));
    const std::string second = Put("second.wav", SoundFile(3000, 6));
    Play("first.wav");
    Wait(50'000);
    const std::vector<uint8_t> before = recording.Heard();
    Play("second.wav");
    Wait(1'000'000);
    // The first sound up to the cut, then the whole of the second.
    std::vector<uint8_t> expected = Bytes(first, 111, 111 + before.size() - 1);
    const auto rest = Bytes(second, 111, 3000 - 289);
    expected.insert(expected.end(), rest.begin(), rest.end());
    // Silence inside the recording is not trimmed, so this also proves that no gap lies between
    // the two sounds.
    EXPECT_EQ(recording.Heard(), expected);
}

TEST_F(Playback, TheIntrosRateRunsTheCardAtHalfTheSpeed) {
    Init();
    const std::string file = Put("intro1.wav", SoundFile(2000, 7));
    Play("intro1.wav", 11025);
    Wait(1'000'000);
    EXPECT_EQ(recording.Heard(), Bytes(file, 111, 1711));
    EXPECT_EQ(recording.periods.back(), 90);
}

TEST_F(Playback, ABlasterChannelOutsideZeroToThreePlaysNothingAndHangsNothing) {
    Init("A220 I5 D5");
    Put("any.wav", SoundFile(5000, 8));
    Play("any.wav");
    Wait(500'000);
    EXPECT_TRUE(writes.empty());
    EXPECT_TRUE(recording.Heard().empty());
}

// Gives 0 when nothing is thrown; exceptions other than GameError pass through and fail the test.
int16_t SwitchCode(const std::function<void()>& f) {
    try {
        f();
    } catch (const GameError& e) {
        return e.code;
    }
    return 0;
}

TEST_F(Playback, TheSoundSwitchIsItsFirstItemRoundedHalvesToEven) {
    // The pairs fix how the item is read: a comma ends it, blanks inside it are skipped so that "1
    // 2" is 12, a word counts as 0, and a line end may be missing.
    const std::pair<const char*, int16_t> cases[] = {
        {"1\r\n", 1},   {"0\r\n", 0},   {"2\r\n", 2},    {"1.4\r\n", 1}, {"1.5\r\n", 2},
        {"0.5\r\n", 0}, {"2.5\r\n", 2}, {"  1\r\n", 1},  {"1,0\r\n", 1}, {"word\r\n", 0},
        {"\r\n", 0},    {"-1\r\n", -1}, {"1 2\r\n", 12}, {"1E0", 1},     {"0.6\r\n1\r\n", 1},
    };
    for (const auto& [contents, value] : cases) {
        std::ofstream(root / "system/sound.txt", std::ios::binary) << contents;
        EXPECT_EQ(ReadSoundSwitch(files), value) << contents;
    }
    // A file of no bytes is an error, unlike the blank line above, which reads as 0.
    std::ofstream(root / "system/sound.txt", std::ios::binary | std::ios::trunc).close();
    EXPECT_EQ(SwitchCode([&] { ReadSoundSwitch(files); }), 62);
    fs::remove(root / "system/sound.txt");
    EXPECT_EQ(SwitchCode([&] { ReadSoundSwitch(files); }), 53);
}

} // namespace
} // namespace kalo
