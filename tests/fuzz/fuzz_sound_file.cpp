// Fuzz target: any bytes as a sound file played by PlaySound on the emulated card. The
// buffer takes the file from byte 43 on, the card plays exactly file bytes 111 to L - 289
// (no more than the buffer holds), nothing at all for a file under 400 bytes, and a rate of
// 23000 or more gives the driver's message instead. Nothing raises an error.
#include <array>
#include <string>

#include "fuzz_common.h"
#include "sound/playback.h"
#include "sound/sound_card.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kalo;
    fuzz::WriteInput(fuzz::ScratchDir() / "sounds/f.wav", data, size);
    platform::SimBackend backend{platform::SimBackend::Options{}};
    platform::Machine machine(backend);
    platform::FileSystem files(fuzz::ScratchDir());
    fuzz::Recording recording;
    machine.Sound().SetSink(&recording);

    SoundCardConfig config;
    InitSoundCard(machine, config);
    CreateSoundBuffer(machine);
    // The game's two rates, and the two either side of the driver's limit.
    static constexpr std::array<int32_t, 4> kRates{22050, 11025, 22999, 23000};
    const int32_t rate = kRates[size % kRates.size()];
    PlaySound(machine, files, config, "f.wav", rate);
    // The longest sound at the slowest rate lasts under three seconds.
    backend.IdleUntil(machine, machine.NowMicros() + 3'500'000);
    machine.Sound().AdvanceTo(machine.NowMicros());

    // The buffer holds the file from byte 43, zeros past its end; the memory round it is untouched.
    std::vector<uint8_t> buffer(SoundBuffer::kSize);
    machine.Sound().ReadMemory(SoundBuffer::kAddress, buffer);
    for (std::size_t i = 0; i < buffer.size(); ++i)
        if (buffer[i] != (43 + i < size ? data[43 + i] : 0)) std::abort();
    std::array<uint8_t, 256> around{};
    machine.Sound().ReadMemory(SoundBuffer::kAddress - around.size(), around);
    for (uint8_t b : around)
        if (b != 0) std::abort();
    machine.Sound().ReadMemory(SoundBuffer::kAddress + SoundBuffer::kSize, around);
    for (uint8_t b : around)
        if (b != 0) std::abort();

    const std::vector<uint8_t> heard = fuzz::WithoutSilenceRound(recording.values);
    const std::size_t length = std::min<std::size_t>(size, 33098);
    if (rate >= 23000) {
        // A file too short to play stops the driver before it looks at the rate.
        const std::string message = length >= 400 ? "No DSP v3?  MAN, your card sux!" : "";
        if (!heard.empty() || machine.Text().RowText(0) != message) std::abort();
        return 0;
    }
    std::vector<uint8_t> played;
    if (length >= 400) played.assign(data + 111, data + 111 + (length - 399));
    if (heard != fuzz::WithoutSilenceRound(played)) std::abort();
    if (machine.Text().RowText(0) != "") std::abort();
    return 0;
}
