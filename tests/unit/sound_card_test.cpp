// The emulated Sound Blaster and 8237 behind their ports: what the card plays, at what
// rate, how many bytes, with which speaker and volume, and how transfers end and replace
// each other.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "platform/devices/sound_devices.h"

namespace kalo::platform {
namespace {

// Samples as the card gave them, one entry per sample.
struct Recording final : AudioSink {
    void Samples(std::span<const uint8_t> samples, int periodMicros) override {
        for (uint8_t s : samples) {
            values.push_back(s);
            periods.push_back(periodMicros);
        }
    }
    // Index of the first sample that is not silence, or the size.
    std::size_t FirstSound() const {
        std::size_t i = 0;
        while (i < values.size() && values[i] == 128) ++i;
        return i;
    }
    std::vector<uint8_t> values;
    std::vector<int> periods;
};

// Bytes that are never the silence value, different from one position to the next.
std::vector<uint8_t> Pattern(std::size_t n, int seed) {
    std::vector<uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) {
        const int v = static_cast<int>((i * 37 + static_cast<std::size_t>(seed) * 11 + 5) % 255);
        bytes[i] = static_cast<uint8_t>(v >= 128 ? v + 1 : v);
    }
    return bytes;
}

class Card : public ::testing::Test {
protected:
    // The card at full volume, as the game's driver sets it up.
    void SetUp() override {
        devices.SetSink(&recording);
        FullVolume();
    }
    void FullVolume() {
        Out(0x224, 0x22);
        Out(0x225, 0xFF);
    }

    void Out(uint16_t port, uint8_t value) { devices.Out(port, value, now); }
    uint8_t In(uint16_t port) { return devices.In(port, now); }
    void Dsp(uint8_t byte) {
        int polls = 0;
        while ((In(0x22C) & 0x80) && polls < 8) ++polls;
        ASSERT_LT(polls, 8) << "the DSP never got ready";
        Out(0x22C, byte);
    }
    void ResetDsp() {
        Out(0x226, 1);
        Out(0x226, 0);
        In(0x22A);
    }
    // Single transfer, address incrementing, memory to the card.
    void Program(int channel, uint32_t address, uint16_t count) {
        static constexpr uint16_t kPage[] = {0x87, 0x83, 0x81, 0x82};
        const auto c = static_cast<uint8_t>(channel);
        Out(0x0A, static_cast<uint8_t>(c + 4));
        Out(0x0C, 0);
        Out(0x0B, static_cast<uint8_t>(0x48 + c));
        Out(static_cast<uint16_t>(c * 2), static_cast<uint8_t>(address & 0xFF));
        Out(static_cast<uint16_t>(c * 2), static_cast<uint8_t>((address >> 8) & 0xFF));
        Out(kPage[c], static_cast<uint8_t>((address >> 16) & 0x0F));
        Out(static_cast<uint16_t>(c * 2 + 1), static_cast<uint8_t>(count & 0xFF));
        Out(static_cast<uint16_t>(c * 2 + 1), static_cast<uint8_t>(count >> 8));
        Out(0x0A, c);
    }
    void Play(uint8_t timeConstant, uint16_t length) {
        Dsp(0x40);
        Dsp(timeConstant);
        Dsp(0x14);
        Dsp(static_cast<uint8_t>(length & 0xFF));
        Dsp(static_cast<uint8_t>(length >> 8));
    }
    // Memory, DMA channel 1 and the DSP set up for the bytes, the speaker on.
    void Start(uint32_t address, const std::vector<uint8_t>& bytes, uint8_t timeConstant = 211) {
        devices.WriteMemory(address, bytes);
        Program(1, address, static_cast<uint16_t>(bytes.size() - 1));
        Play(timeConstant, static_cast<uint16_t>(bytes.size() - 1));
    }
    void RunFor(int64_t micros) {
        now += micros;
        devices.AdvanceTo(now);
    }
    uint16_t Count(int channel) {
        Out(0x0C, 0);
        const uint8_t lo = In(static_cast<uint16_t>(channel * 2 + 1));
        return static_cast<uint16_t>(lo | (In(static_cast<uint16_t>(channel * 2 + 1)) << 8));
    }
    std::vector<uint8_t> Slice(std::size_t from, std::size_t n) const {
        from = std::min(from, recording.values.size());
        n = std::min(n, recording.values.size() - from);
        return {recording.values.begin() + static_cast<long>(from),
                recording.values.begin() + static_cast<long>(from + n)};
    }
    bool SilentFrom(std::size_t from) const {
        for (std::size_t i = from; i < recording.values.size(); ++i)
            if (recording.values[i] != 128) return false;
        return true;
    }

    SoundDevices devices;
    Recording recording;
    int64_t now = 0;
};

TEST_F(Card, TheDspAnswersAAOnlyAfterTheFallingEdgeOfItsReset) {
    EXPECT_EQ(In(0x22E) & 0x80, 0); // nothing to read at power-on
    Out(0x226, 1);
    EXPECT_EQ(In(0x22E) & 0x80, 0);
    EXPECT_NE(In(0x22A), 0xAA);
    EXPECT_EQ(In(0x22C) & 0x80, 0x80); // held in reset: not ready
    Out(0x226, 0);
    EXPECT_EQ(In(0x22E) & 0x80, 0x80);
    EXPECT_EQ(In(0x22A), 0xAA);
    EXPECT_EQ(In(0x22E) & 0x80, 0);
    // A 0 without the 1 before it is no reset.
    Out(0x226, 0);
    EXPECT_EQ(In(0x22E) & 0x80, 0);
}

TEST_F(Card, TheDspIsBusyRightAfterEachByteAndLosesOneWrittenThen) {
    ResetDsp();
    EXPECT_EQ(In(0x22C) & 0x80, 0);
    Out(0x22C, 0xD1);
    EXPECT_EQ(In(0x22C) & 0x80, 0x80);
    EXPECT_EQ(In(0x22C) & 0x80, 0);
    Out(0x22C, 0xD3);
    Out(0x22C, 0xD1); // written while busy: lost, the speaker stays off
    Start(0x30000, Pattern(50, 1));
    RunFor(10'000);
    EXPECT_TRUE(SilentFrom(0));
}

TEST_F(Card, ItPlaysEachTransferredByteOnceAtTheTimeConstantsRate) {
    struct Case {
        uint8_t timeConstant;
        int periodMicros;
    };
    for (const Case c : {Case{211, 45}, Case{166, 90}, Case{213, 43}, Case{131, 125}, Case{0, 256}}) {
        SoundDevices fresh;
        Recording rec;
        fresh.SetSink(&rec);
        const auto bytes = Pattern(300, c.timeConstant);
        fresh.WriteMemory(0x30044, bytes);
        // The port sequence of a transfer, at 1 ms.
        const int64_t t = 1000;
        auto dsp = [&](uint8_t b) {
            while (fresh.In(0x22C, t) & 0x80) {}
            fresh.Out(0x22C, b, t);
        };
        fresh.Out(0x224, 0x22, t);
        fresh.Out(0x225, 0xFF, t);
        fresh.Out(0x226, 1, t);
        fresh.Out(0x226, 0, t);
        dsp(0xD1);
        for (auto [port, value] : {std::pair<uint16_t, uint8_t>{0x0A, 5},
                                   {0x0C, 0},
                                   {0x0B, 0x49},
                                   {0x02, 0x44},
                                   {0x02, 0x00},
                                   {0x83, 3},
                                   {0x03, 43},
                                   {0x03, 1},
                                   {0x0A, 1}})
            fresh.Out(port, value, t);
        for (uint8_t b : {uint8_t{0x40}, c.timeConstant, uint8_t{0x14}, uint8_t{43}, uint8_t{1}}) dsp(b);
        fresh.AdvanceTo(t + 400 * 256);

        std::size_t first = rec.FirstSound();
        ASSERT_LT(first, rec.values.size()) << int{c.timeConstant};
        // Silence up to the command at 1 ms at the reset rate; the first byte on the next tick.
        EXPECT_EQ(first, (1000 + 44) / 45u) << int{c.timeConstant};
        const std::vector<uint8_t> played(rec.values.begin() + static_cast<long>(first),
                                          rec.values.begin() + static_cast<long>(first + 300));
        EXPECT_EQ(played, bytes) << int{c.timeConstant};
        for (std::size_t i = first; i < rec.values.size(); ++i) {
            ASSERT_EQ(rec.periods[i], c.periodMicros) << int{c.timeConstant};
            if (i >= first + 300) {
                ASSERT_EQ(rec.values[i], 128) << int{c.timeConstant};
            }
        }
    }
}

TEST_F(Card, WithTheSpeakerOffTheTransferRunsOnButNothingIsHeard) {
    ResetDsp(); // the speaker is off after a reset
    const auto bytes = Pattern(200, 2);
    Start(0x30000, bytes);
    RunFor(80 * 45);
    EXPECT_TRUE(SilentFrom(0));
    // 80 bytes went by at the sample rate.
    EXPECT_EQ(Count(1), 199 - 80);
    const std::size_t switched = recording.values.size();
    Dsp(0xD1);
    RunFor(200 * 45);
    EXPECT_EQ(Slice(switched, 120), std::vector<uint8_t>(bytes.begin() + 80, bytes.end()));
    EXPECT_TRUE(SilentFrom(switched + 120));
}

TEST_F(Card, TheMasterVolumeScalesTheSoundAroundSilence) {
    const std::vector<uint8_t> bytes{0, 255, 64, 200};
    struct Case {
        uint8_t master;
        std::vector<uint8_t> heard;
    };
    const Case cases[] = {{0xFF, {0, 255, 64, 200}},
                          {0xF0, {64, 192, 96, 164}}, // left full, right off: half
                          {0x88, {60, 196, 94, 166}},
                          {0x00, {128, 128, 128, 128}}};
    for (const Case& c : cases) {
        recording.values.clear();
        ResetDsp();
        Dsp(0xD1);
        Out(0x224, 0x22);
        Out(0x225, c.master);
        EXPECT_EQ(In(0x225), c.master);
        const std::size_t from = recording.values.size();
        Start(0x30000, bytes);
        RunFor(10 * 45);
        std::size_t first = from;
        while (first < recording.values.size() && recording.values[first] == 128 && c.master != 0) ++first;
        if (c.master == 0) {
            EXPECT_TRUE(SilentFrom(from));
        } else {
            EXPECT_EQ(Slice(first, 4), c.heard) << int{c.master};
        }
    }
}

TEST_F(Card, ATransferThatReachesThePagesEndWrapsToItsStart) {
    const auto endOfPage = Pattern(16, 3), startOfPage = Pattern(16, 4), nextPage = Pattern(16, 5);
    devices.WriteMemory(0x20000, startOfPage);
    devices.WriteMemory(0x30000, nextPage);
    ResetDsp();
    Dsp(0xD1);
    std::vector<uint8_t> expected = endOfPage;
    expected.insert(expected.end(), startOfPage.begin(), startOfPage.end());
    devices.WriteMemory(0x2FFF0, endOfPage);
    Program(1, 0x2FFF0, 31);
    Play(211, 31);
    RunFor(40 * 45);
    EXPECT_EQ(Slice(recording.FirstSound(), 32), expected);
}

TEST_F(Card, AtTerminalCountTheChannelMasksItselfAndTheDspWaitsForMore) {
    const auto bytes = Pattern(20, 6);
    devices.WriteMemory(0x30000, bytes);
    ResetDsp();
    Dsp(0xD1);
    Program(1, 0x30000, 9); // ten bytes from the controller
    Play(211, 19); // twenty wanted by the DSP
    RunFor(30 * 45);
    const std::size_t first = recording.FirstSound();
    EXPECT_EQ(Slice(first, 10), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 10));
    EXPECT_TRUE(SilentFrom(first + 10));
    EXPECT_EQ(In(0x08) & 0x02, 0x02); // channel 1 reached terminal count
    EXPECT_EQ(In(0x08) & 0x02, 0); // and reading the status cleared it
    // Unmasked again, the channel goes on from where it stopped and the DSP takes the rest.
    const std::size_t resumed = recording.values.size();
    Out(0x0A, 1);
    RunFor(30 * 45);
    std::size_t at = resumed;
    while (at < recording.values.size() && recording.values[at] == 128) ++at;
    EXPECT_EQ(Slice(at, 10), std::vector<uint8_t>(bytes.begin() + 10, bytes.end()));
    EXPECT_TRUE(SilentFrom(at + 10));
}

TEST_F(Card, ANewTransferReplacesTheOneThatPlays) {
    ResetDsp();
    Dsp(0xD1);
    const auto first = Pattern(1000, 7), second = Pattern(50, 8);
    Start(0x30000, first);
    RunFor(100 * 45);
    const std::size_t start = recording.FirstSound();
    const std::size_t cut = recording.values.size();
    Start(0x30000, second);
    RunFor(1000 * 45);
    // Up to the cut the first sound, then the whole second one, then silence.
    EXPECT_EQ(Slice(start, cut - start),
              std::vector<uint8_t>(first.begin(), first.begin() + static_cast<long>(cut - start)));
    std::size_t next = cut;
    while (next < recording.values.size() && recording.values[next] == 128) ++next;
    EXPECT_LE(next, cut + 1);
    EXPECT_EQ(Slice(next, 50), second);
    EXPECT_TRUE(SilentFrom(next + 50));
}

TEST_F(Card, ATransferOnAChannelTheCardIsNotSetToIsNeverHeard) {
    ResetDsp();
    Dsp(0xD1);
    devices.WriteMemory(0x30000, Pattern(100, 9));
    Program(3, 0x30000, 99);
    Play(211, 99);
    RunFor(200 * 45);
    EXPECT_TRUE(SilentFrom(0));
    EXPECT_EQ(Count(3), 99);
    // Set to channel 3 on its board, the card plays it.
    devices.SetCardJumpers({0x220, 3});
    FullVolume();
    recording.values.clear();
    ResetDsp();
    Dsp(0xD1);
    Program(3, 0x30000, 99);
    Play(211, 99);
    RunFor(200 * 45);
    EXPECT_EQ(Slice(recording.FirstSound(), 100), Pattern(100, 9));
}

TEST_F(Card, CommandsItIgnoresStillSwallowTheirArguments) {
    ResetDsp();
    Dsp(0xD1);
    // Were an argument taken for a command, 0xD3 would switch the speaker off.
    Dsp(0xE0); // identification, one argument
    Dsp(0xD3);
    Dsp(0x10); // direct output, one argument
    Dsp(0xD3);
    Dsp(0xE1); // version, no argument
    Start(0x30000, Pattern(4, 10));
    RunFor(20 * 45);
    std::vector<uint8_t> expected = Pattern(4, 10);
    expected.push_back(128);
    EXPECT_EQ(Slice(recording.FirstSound(), 5), expected);
}

TEST_F(Card, AResetStopsTheTransferAndSwitchesTheSpeakerOff) {
    ResetDsp();
    Dsp(0xD1);
    Start(0x30000, Pattern(500, 11));
    RunFor(10 * 45);
    ResetDsp();
    const std::size_t after = recording.values.size();
    RunFor(600 * 45);
    EXPECT_TRUE(SilentFrom(after));
    // The controller went on waiting: only the DSP stopped asking.
    EXPECT_GT(Count(1), 400);
    // The speaker is off: a new transfer without 0xD1 is silent.
    Start(0x30000, Pattern(50, 12));
    RunFor(100 * 45);
    EXPECT_TRUE(SilentFrom(after));
}

TEST_F(Card, TheControllersRegistersReadBackThroughTheFlipFlop) {
    Out(0x0C, 0);
    Out(0x04, 0x34);
    Out(0x04, 0x12);
    Out(0x05, 0x78);
    Out(0x05, 0x56);
    Out(0x81, 0x07);
    Out(0x0C, 0);
    EXPECT_EQ(In(0x04), 0x34);
    EXPECT_EQ(In(0x04), 0x12);
    EXPECT_EQ(In(0x05), 0x78);
    EXPECT_EQ(In(0x05), 0x56);
    EXPECT_EQ(In(0x81), 0x07);
}

TEST_F(Card, ThePortsOfABaseWithoutTheCardReadAsAnEmptyBus) {
    for (const uint16_t port : std::array<uint16_t, 5>{0x240, 0x24A, 0x24C, 0x24E, 0x210})
        EXPECT_EQ(In(port), 0xFF) << port;
    devices.SetCardJumpers({0x240, 1});
    Out(0x246, 1);
    Out(0x246, 0);
    EXPECT_EQ(In(0x24A), 0xAA);
    EXPECT_EQ(In(0x22C), 0xFF);
}

TEST_F(Card, ConventionalMemoryWrapsAtItsTwentyBitEnd) {
    devices.WriteMemory(0xFFFFE, std::vector<uint8_t>{1, 2, 3, 4});
    std::vector<uint8_t> back(4);
    devices.ReadMemory(0xFFFFE, back);
    EXPECT_EQ(back, (std::vector<uint8_t>{1, 2, 3, 4}));
    devices.ReadMemory(0, std::span<uint8_t>(back.data(), 2));
    EXPECT_EQ(back[0], 3);
    EXPECT_EQ(back[1], 4);
}

TEST(CardJumpers, FollowBlasterWhereItNamesASettingTheBoardHas) {
    // Read as the driver reads it: three characters after the first "A", one after the
    // first "D", hex digits up to the first other character.
    const std::pair<std::optional<std::string_view>, CardJumpers> cases[] = {
        {std::nullopt, {0x220, 1}},  {"", {0x220, 1}},           {"A240 I7 D3", {0x240, 3}},
        {"A280 D0", {0x280, 0}},     {"A220 I5 D7", {0x220, 1}}, {"A22 D1", {0x220, 1}},
        {"A300 D3", {0x220, 3}},     {"A224 D1", {0x220, 1}},    {"A220 D12", {0x220, 1}},
        {"A220 I5 D3F", {0x220, 3}}, {"A210 D2", {0x210, 2}},    {"A200 D1", {0x220, 1}},
        {"A290 D1", {0x220, 1}},     {"A2F0 D3", {0x220, 3}},    {"A2400 D2", {0x240, 2}},
        {"D3 A260", {0x260, 3}},     {"A3BD I5 D1", {0x220, 0}}, // the first "D" is the base's own, and a blank follows it
    };
    for (const auto& [text, jumpers] : cases) EXPECT_EQ(JumpersFromBlaster(text), jumpers) << (text ? *text : "unset");
}

} // namespace
} // namespace kalo::platform
