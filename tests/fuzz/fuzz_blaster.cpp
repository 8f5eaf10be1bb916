// Fuzz target: any text as BLASTER, read by the driver and by the emulated card. The driver
// takes the settings the text gives (three hex digits after the first "A", one after the
// first "I" and the first "D", from the start of the text when the letter is missing); the
// card sits where the driver looks whenever the base is one of its jumper settings and the
// channel 0-3, and then a sound started through the driver plays; otherwise nothing plays
// and no port is touched. Nothing raises an error or hangs.
#include <array>
#include <string>

#include "fuzz_common.h"
#include "platform/backend/machine_access.h"
#include "platform/devices/sound_blaster.h"
#include "sound/sound_card.h"

namespace {

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int ValueAfter(const std::string& text, char letter, std::size_t digits) {
    const std::size_t at = text.find(letter);
    std::size_t i = at == std::string::npos ? 0 : at + 1;
    int value = 0;
    for (std::size_t n = 0; n < digits && i < text.size() && Hex(text[i]) >= 0; ++n, ++i)
        value = value * 16 + Hex(text[i]);
    return value;
}

// A short sound that is never silence, in memory where no other target writes.
constexpr uint32_t kSoundAddress = 0x50000;
constexpr int32_t kSoundLength = 1000; // the card plays 601 bytes of it
const std::array<uint8_t, kSoundLength>& Sound() {
    static const auto bytes = [] {
        std::array<uint8_t, kSoundLength> b{};
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i % 127);
        return b;
    }();
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kalo;
    // An environment variable ends at its first zero byte.
    std::string blaster(reinterpret_cast<const char*>(data), size);
    blaster = blaster.substr(0, blaster.find('\0'));
    fuzz::FreshMachine fresh;
    platform::Machine& machine = fresh.machine;
    fresh.backend.SetEnvironment("BLASTER", blaster);
    const platform::CardJumpers jumpers = platform::JumpersFromBlaster(blaster);
    platform::SoundDevicesOf(machine).SetCardJumpers(jumpers);
    platform::SoundDevicesOf(machine).WriteMemory(kSoundAddress, Sound());
    const fuzz::Recording& recording = fresh.Card();
    const uint64_t writes = platform::SoundDevicesOf(machine).CardPortWrites(),
                   reads = platform::SoundDevicesOf(machine).CardPortReads();
    const auto colours = DacOf(machine).Registers();

    SoundCardConfig config;
    InitSoundCard(machine, config);
    const bool unset = blaster.empty();
    if (config.basePort != (unset ? 0x220 : ValueAfter(blaster, 'A', 3)) ||
        config.irqLine != (unset ? 5 : ValueAfter(blaster, 'I', 1)) ||
        config.dmaChannel != (unset ? 1 : ValueAfter(blaster, 'D', 1)))
        std::abort();
    const bool cardBase = config.basePort >= 0x210 && config.basePort <= 0x280 && config.basePort % 0x10 == 0;
    const bool found = cardBase && config.dmaChannel >= 0 && config.dmaChannel <= 3;
    if (found && (config.basePort != jumpers.basePort || config.dmaChannel != jumpers.dmaChannel)) std::abort();

    StartTransfer(machine, config, kSoundAddress, kSoundLength, 22050);
    fresh.backend.IdleUntil(machine, machine.NowMicros() + 40'000);
    platform::SoundDevicesOf(machine).AdvanceTo(machine.NowMicros());
    // A base the card cannot have touches no port, the colour registers' included.
    if (!cardBase && (platform::SoundDevicesOf(machine).CardPortWrites() != writes ||
                      platform::SoundDevicesOf(machine).CardPortReads() != reads))
        std::abort();
    if (DacOf(machine).Registers() != colours) std::abort();
    // The card plays the sound's bytes 0 to 600 when the driver found it, and nothing otherwise.
    const std::vector<uint8_t> heard = fuzz::WithoutSilenceRound(recording.values);
    const std::vector<uint8_t> expected(Sound().begin(), Sound().begin() + (kSoundLength - 399));
    if (found ? heard != fuzz::WithoutSilenceRound(expected) : !heard.empty()) std::abort();
    if (!machine.Text().RowText(0).empty()) std::abort();
    return 0;
}
