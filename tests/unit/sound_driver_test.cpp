// The Sound Blaster driver's port sequences: settings from BLASTER, reset, volume, speaker,
// the DMA transfer and the DSP commands, and its limits.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/backend/machine_access.h"
#include "platform/machine.h"
#include "platform/sim/sim_backend.h"
#include "sound/sound_card.h"

namespace kalo {
namespace {

using Write = std::pair<uint16_t, uint8_t>;
using Writes = std::vector<Write>;

// Fixture that logs port writes in the order they reach the devices, so a test can compare a whole
// sequence and not just the final state. The log keeps growing until it is cleared.
class Driver : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SoundDevicesOf(machine).ObserveWrites(
            [this](uint16_t port, uint8_t value) { writes.emplace_back(port, value); });
    }

    // Reads BLASTER as InitSoundCard does and puts the card where it says, so it answers.
    void Blaster(std::optional<std::string> text) {
        // With nullopt the variable is left as it was, not removed. The tests that pass nullopt
        // never set it earlier in the same fixture, so there it means unset.
        if (text) backend.SetEnvironment("BLASTER", *text);
        // The jumpers must be set before InitSoundCard, whose reset reads the card's answer.
        // Clearing the log afterwards leaves a test only the writes of its own calls.
        platform::SoundDevicesOf(machine).SetCardJumpers(platform::JumpersFromBlaster(machine.Environment("BLASTER")));
        InitSoundCard(machine, config);
        writes.clear();
    }
    Writes DmaWrites() const {
        Writes dma;
        // The DMA controller and its page registers lie below 0x100, while the card's ports start
        // at its base of 0x210 or more, so the port number alone separates the two.
        for (const Write& w : writes)
            if (w.first < 0x100) dma.push_back(w);
        return dma;
    }
    std::vector<uint8_t> DspBytes() const {
        std::vector<uint8_t> bytes;
        // Base + 0xC takes both DSP commands and their data, 0x22C for a card at 0x220. The base
        // comes from config, so BLASTER must have been read first.
        for (const Write& w : writes)
            if (w.first == config.basePort + 0xC) bytes.push_back(w.second);
        return bytes;
    }

    platform::SimBackend backend{platform::SimBackend::Options{}};
    // The machine is built on the backend, so the backend has to be declared before it.
    platform::Machine machine{backend};
    SoundCardConfig config;
    Writes writes;
};

struct BlasterCase {
    std::optional<std::string> text;
    int16_t basePort, irqLine, dmaChannel;
};

TEST(ReadBlaster, CutsTheThreeSettingsOutOfTheTextAsTheDriverAlwaysHas) {
    const BlasterCase cases[] = {
        {std::nullopt, 0x220, 5, 1},
        {"", 0x220, 5, 1},
        {"A220 I5 D1 T3", 0x220, 5, 1},
        {"A240 I7 D3", 0x240, 7, 3},
        {"A220 I10 D1", 0x220, 1, 1}, // one digit of the interrupt is read
        {"T6 D3 I7 A280 H5", 0x280, 7, 3}, // letters anywhere, first occurrence
        {"A2Z0 I5 D1", 0x2, 5, 1}, // hex reading stops at the first other character
        {"AXYZ I5 D1", 0x0, 5, 1}, // no digits give 0
        {"a220 i5 d1", 0xA22, 0xA, 0xA}, // letters are case-sensitive: from the start instead
        {"I5 D1", 0x0, 5, 1}, // no A: "I5 " from the start
        {"A22", 0x22, 0xA, 0xA}, // fewer than three characters; no I or D: "A"
        {"A220 I5 D", 0x220, 5, 0}, // nothing after D
    };
    for (const BlasterCase& c : cases) {
        SoundCardConfig config;
        // A marker value: reading BLASTER must leave the count port alone, since StartTransfer
        // sets it.
        config.dmaCountPort = 77;
        ReadBlaster(config, c.text);
        const std::string label = c.text ? "\"" + *c.text + "\"" : "unset";
        EXPECT_EQ(config.basePort, c.basePort) << label;
        EXPECT_EQ(config.irqLine, c.irqLine) << label;
        EXPECT_EQ(config.dmaChannel, c.dmaChannel) << label;
        EXPECT_EQ(config.dmaCountPort, 77) << label;
    }
}

TEST_F(Driver, InitSoundCardResetsTheDspSetsFullVolumeAndSwitchesTheSpeakerOn) {
    platform::SoundDevicesOf(machine).SetCardJumpers({});
    InitSoundCard(machine, config);
    EXPECT_EQ(config.basePort, 0x220);
    EXPECT_EQ(config.irqLine, 5);
    EXPECT_EQ(config.dmaChannel, 1);
    // Writing 1 then 0 to base + 6 resets the DSP. Port 0x224 selects mixer register 0x22, 0x225
    // gives it 15 for both sides, and 0xD1 switches the speaker on.
    EXPECT_EQ(writes, (Writes{{0x226, 1}, {0x226, 0}, {0x224, 0x22}, {0x225, 0xFF}, {0x22C, 0xD1}}));
    // The reset's reads took the card's 0xAA answer: nothing more waits to be read.
    EXPECT_EQ(machine.In(0x22E) & 0x80, 0);
}

TEST_F(Driver, ResetReadsTheCardsAnswerOnceWithoutWaiting) {
    platform::SoundDevicesOf(machine).SetCardJumpers({});
    // Only fills in config, so the log and the read count below cover the reset alone.
    ReadBlaster(config, std::nullopt);
    const uint64_t reads = platform::SoundDevicesOf(machine).CardPortReads();
    ResetSoundCard(machine, config);
    EXPECT_EQ(platform::SoundDevicesOf(machine).CardPortReads() - reads,
              6u); // four of base+6, then base+0xE and base+0xA
    EXPECT_EQ(writes, (Writes{{0x226, 1}, {0x226, 0}}));
}

// The mask value is the channel number and the mode is 0x48 plus it: single transfer, memory to
// device. Address and count ports are 2 * channel and 2 * channel + 1, but the page ports follow
// no such pattern and need a table.
struct ChannelCase {
    const char* blaster;
    uint16_t base;
    uint8_t mask, mode;
    uint16_t addressPort, pagePort, countPort;
};

TEST_F(Driver, StartTransferProgramsTheChannelOfBlasterThenTheDsp) {
    const ChannelCase cases[] = {
        {"A220 I5 D1", 0x220, 1, 0x49, 0x02, 0x83, 0x03},
        {"A240 I7 D3", 0x240, 3, 0x4B, 0x06, 0x82, 0x07},
        {"A220 I5 D0", 0x220, 0, 0x48, 0x00, 0x87, 0x01},
        {"A260 I5 D2", 0x260, 2, 0x4A, 0x04, 0x81, 0x05},
    };
    for (const ChannelCase& c : cases) {
        Blaster(c.blaster);
        // Segment 0x2A3F, offset 0; a 10,000-byte file: N = 9600 = 0x2580.
        StartTransfer(machine, config, 0x2A3F0, 10000, 22050);
        EXPECT_EQ(config.basePort, c.base) << c.blaster;
        EXPECT_EQ(config.dmaCountPort, c.countPort) << c.blaster;
        // The channel is masked while it is programmed and unmasked last. The write to 0x0C resets
        // the byte flip-flop, so the low byte goes first: 0x2A3F0 splits into 0xF0, 0xA3 and page
        // 2. The count is the file length less 400.
        EXPECT_EQ(DmaWrites(), (Writes{{0x0A, static_cast<uint8_t>(c.mask + 4)},
                                       {0x0C, 0},
                                       {0x0B, c.mode},
                                       {c.addressPort, 0xF0},
                                       {c.addressPort, 0xA3},
                                       {c.pagePort, 2},
                                       {c.countPort, 0x80},
                                       {c.countPort, 0x25},
                                       {0x0A, c.mask}}))
            << c.blaster;
        // 0xD3 is here the time constant 211 following command 0x40, not the speaker-off command.
        // The count follows 0x14, low byte first.
        EXPECT_EQ(DspBytes(), (std::vector<uint8_t>{0x40, 0xD3, 0x14, 0x80, 0x25})) << c.blaster;
    }
}

TEST_F(Driver, TheTimeConstantFollowsTheRateUpToTheDspsLimit) {
    // The constant is 256 - 1000000 / rate with the division truncated: 22050 gives 256 - 45 =
    // 211, and 22999 gives 256 - 43 = 213.
    const std::pair<int32_t, uint8_t> cases[] = {{22050, 211}, {11025, 166}, {22999, 213}, {8000, 131}};
    for (const auto& [rate, tc] : cases) {
        Blaster(std::nullopt);
        StartTransfer(machine, config, 0x30044, 2000, rate);
        EXPECT_EQ(DspBytes(), (std::vector<uint8_t>{0x40, tc, 0x14, 0x40, 0x06})) << rate; // N = 1600
    }
}

TEST_F(Driver, ARateOf23000SaysTheCardIsTooOldAndSendsTheDspNothing) {
    Blaster(std::nullopt);
    // 23000 would also give 213, so the refusal depends on the rate itself and not on the computed
    // constant.
    StartTransfer(machine, config, 0x30044, 2000, 23000);
    EXPECT_TRUE(DspBytes().empty());
    EXPECT_EQ(machine.Text().RowText(0), "No DSP v3?  MAN, your card sux!");
    // The cursor has moved to the next row, so the message ends its line.
    EXPECT_EQ(machine.Text().CursorRow(), 1);
    // The channel stays programmed and unmasked.
    ASSERT_EQ(DmaWrites().size(), 9u);
    EXPECT_EQ(DmaWrites().back(), (Write{0x0A, 1}));
}

TEST_F(Driver, SetSpeakerSwitchesOnOnlyForOne) {
    // Other nonzero values, such as 2 and -1, switch off just as 0 does.
    const std::pair<int16_t, uint8_t> cases[] = {{1, 0xD1}, {0, 0xD3}, {2, 0xD3}, {-1, 0xD3}};
    Blaster(std::nullopt);
    for (const auto& [state, command] : cases) {
        writes.clear();
        SetSpeaker(machine, config, state);
        EXPECT_EQ(DspBytes(), std::vector<uint8_t>{command}) << state;
    }
}

TEST_F(Driver, SetMasterVolumePacksLeftAndRightIntoRegister22) {
    // Left goes in the high four bits: 3 and 10 give 0x3A. A left of 16 is shifted out of the
    // byte, so 16 and 1 leave 0x01.
    const std::tuple<int16_t, int16_t, uint8_t> cases[] = {{15, 15, 0xFF}, {3, 10, 0x3A}, {0, 0, 0x00}, {16, 1, 0x01}};
    Blaster(std::nullopt);
    for (const auto& [left, right, value] : cases) {
        writes.clear();
        SetMasterVolume(machine, config, left, right);
        EXPECT_EQ(writes, (Writes{{0x224, 0x22}, {0x225, value}})) << left << " " << right;
    }
}

TEST_F(Driver, WriteDspWaitsUntilTheCardIsReadyForEachByte) {
    Blaster(std::nullopt);
    // The card is busy right after each byte, so only a driver that polls gets all three in.
    WriteDsp(machine, config, 0x40);
    WriteDsp(machine, config, 0x1D3); // only the low byte goes out
    WriteDsp(machine, config, 0x14);
    EXPECT_EQ(DspBytes(), (std::vector<uint8_t>{0x40, 0xD3, 0x14}));
}

TEST_F(Driver, WriteDspGivesUpOnACardThatNeverGetsReady) {
    // BLASTER names a card at 0x240, but the card sits at 0x220: its ports read 0xFF.
    platform::SoundDevicesOf(machine).SetCardJumpers({});
    // The driver then polls ports where no card answers. Bit 7 of 0xFF reads as busy, so the wait
    // can only end by its poll limit.
    backend.SetEnvironment("BLASTER", "A240 I5 D1");
    InitSoundCard(machine, config);
    writes.clear();
    const uint64_t reads = platform::SoundDevicesOf(machine).CardPortReads();
    WriteDsp(machine, config, 0xD1);
    // One port read a poll, and the byte is dropped when the limit is reached instead of being
    // sent anyway.
    EXPECT_EQ(platform::SoundDevicesOf(machine).CardPortReads() - reads, static_cast<uint64_t>(kDspReadyPolls));
    EXPECT_TRUE(writes.empty());
    // A whole transfer start returns too, with the DMA controller programmed.
    StartTransfer(machine, config, 0x30044, 2000, 22050);
    EXPECT_EQ(DmaWrites().size(), 9u);
    EXPECT_TRUE(DspBytes().empty());
}

TEST_F(Driver, AFileShorterThan400BytesOnlyMasksTheChannel) {
    // The count is length - 400, so 399 would make it negative, while 400 gives 0, which the DMA
    // controller takes as one byte. Masking comes before the length check, hence the lone 0x0A
    // write.
    const std::pair<int32_t, Writes> cases[] = {
        {0, Writes{{0x0A, 5}}},
        {399, Writes{{0x0A, 5}}},
        {400, Writes{{0x0A, 5},
                     {0x0C, 0},
                     {0x0B, 0x49},
                     {0x02, 0x44},
                     {0x02, 0x00},
                     {0x83, 3},
                     {0x03, 0},
                     {0x03, 0},
                     {0x0A, 1}}},
    };
    for (const auto& [length, dma] : cases) {
        Blaster(std::nullopt);
        StartTransfer(machine, config, 0x30044, length, 22050);
        EXPECT_EQ(DmaWrites(), dma) << length;
        // The DSP is started exactly when the channel was programmed.
        EXPECT_EQ(DspBytes().empty(), length < 400) << length;
    }
}

TEST_F(Driver, ABaseOffTheCardsJumperSettingsTouchesNoPort) {
    struct Case {
        const char* blaster;
        bool touches;
    };
    // Bases from 0x210 to 0x280 in steps of 0x10 are the ones accepted here. With 0x3BD, base +
    // 0xC would be 0x3C9, the palette's data port, so a DSP byte would alter a colour.
    const Case cases[] = {{"A3BD I5 D1", false}, {"A200 I5 D1", false}, {"A290 I5 D1", false}, {"A2F0 I5 D1", false},
                          {"A218 I5 D1", false}, {"A1F0 I5 D1", false}, {"A22 I5 D1", false},  {"AXYZ I5 D1", false},
                          {"A210 I5 D1", true},  {"A280 I5 D1", true},  {"A250 I5 D3", true}};
    for (const Case& c : cases) {
        // Colours a write to the colour registers' ports would change.
        for (int i = 0; i < 256; ++i) {
            machine.Out(0x3C8, static_cast<uint8_t>(i));
            // Three differing values within the DAC's six bits: colour 70 gets 6, 57 and 17.
            for (int v : {i & 63, 63 - (i & 63), i / 4}) machine.Out(0x3C9, static_cast<uint8_t>(v));
        }
        const auto colours = DacOf(machine).Registers();
        // Taken before Blaster, so the accesses made by InitSoundCard count as well.
        const uint64_t reads = platform::SoundDevicesOf(machine).CardPortReads(),
                       cardWrites = platform::SoundDevicesOf(machine).CardPortWrites();
        Blaster(c.blaster);
        StartTransfer(machine, config, 0x30044, 2000, 22050);
        SetSpeaker(machine, config, 0);
        ResetSoundCard(machine, config);
        EXPECT_EQ(platform::SoundDevicesOf(machine).CardPortWrites() != cardWrites, c.touches) << c.blaster;
        EXPECT_EQ(platform::SoundDevicesOf(machine).CardPortReads() != reads, c.touches) << c.blaster;
        EXPECT_EQ(DacOf(machine).Registers(), colours) << c.blaster;
    }
}

TEST_F(Driver, ADmaChannelOutsideZeroToThreeProgramsNothing) {
    // The channel digit is read as hex, so DF means channel 15.
    for (const char* blaster : {"A220 I5 D5", "A220 I5 D7", "A220 I5 DF"}) {
        Blaster(blaster);
        // config outlives the loop pass, so the port is zeroed to show that a refused transfer
        // does not set it.
        config.dmaCountPort = 0;
        StartTransfer(machine, config, 0x30044, 2000, 22050);
        // Unlike a file that is too short, a bad channel is refused before even the mask write.
        EXPECT_TRUE(writes.empty()) << blaster;
        EXPECT_EQ(config.dmaCountPort, 0) << blaster;
    }
}

} // namespace
} // namespace kalo
