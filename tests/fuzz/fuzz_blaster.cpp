// Fuzz target: any text as BLASTER, with the emulated card set where the text says. The
// driver takes the settings the text gives (three hex digits after the first "A", one after
// the first "I" and the first "D", from the start of the text when the letter is missing);
// when they name the card it plays a sound, and in every case the start-up and the sound
// end without an error and without hanging.
#include <string>

#include "fuzz_common.h"
#include "platform/devices/sound_blaster.h"
#include "sound/playback.h"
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
    for (std::size_t n = 0; n < digits && i < text.size() && Hex(text[i]) >= 0; ++n, ++i) value = value * 16 + Hex(text[i]);
    return value;
}

// A sound file whose played bytes are never silence.
std::string SoundFile() {
    std::string bytes(1000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 127);
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kalo;
    // An environment variable ends at its first zero byte.
    std::string blaster(reinterpret_cast<const char*>(data), size);
    blaster = blaster.substr(0, blaster.find('\0'));
    static const std::string kSound = SoundFile();
    fuzz::WriteInput(fuzz::ScratchDir() / "sounds/b.wav", reinterpret_cast<const uint8_t*>(kSound.data()), kSound.size());

    platform::SimBackend backend{platform::SimBackend::Options{}};
    backend.SetEnvironment("BLASTER", blaster);
    platform::Machine machine(backend);
    platform::FileSystem files(fuzz::ScratchDir());
    const platform::CardJumpers jumpers = platform::JumpersFromBlaster(blaster);
    machine.Sound().SetCardJumpers(jumpers);
    fuzz::Recording recording;
    machine.Sound().SetSink(&recording);

    SoundCardConfig config;
    InitSoundCard(machine, config);
    const bool unset = blaster.empty();
    if (config.basePort != (unset ? 0x220 : ValueAfter(blaster, 'A', 3)) ||
        config.irqLine != (unset ? 5 : ValueAfter(blaster, 'I', 1)) ||
        config.dmaChannel != (unset ? 1 : ValueAfter(blaster, 'D', 1)))
        std::abort();

    CreateSoundBuffer(machine);
    PlaySound(machine, files, config, "b.wav", 22050);
    backend.IdleUntil(machine, machine.NowMicros() + 200'000);
    machine.Sound().AdvanceTo(machine.NowMicros());
    const std::vector<uint8_t> heard = fuzz::WithoutSilenceRound(recording.values);
    // The card sits where the driver looks whenever the base is one of its jumper settings
    // and the channel one of the 8237's 8-bit ones: then it plays the file's bytes 111 to
    // 711, and otherwise nothing.
    const bool cardBase = config.basePort >= 0x210 && config.basePort <= 0x280 && config.basePort % 0x10 == 0;
    const bool found = cardBase && config.dmaChannel >= 0 && config.dmaChannel <= 3;
    if (found && (config.basePort != jumpers.basePort || config.dmaChannel != jumpers.dmaChannel)) std::abort();
    const std::vector<uint8_t> expected(kSound.begin() + 111, kSound.begin() + 712);
    if (found ? heard != fuzz::WithoutSilenceRound(expected) : !heard.empty()) std::abort();
    if (!machine.Text().RowText(0).empty()) std::abort();
    return 0;
}
