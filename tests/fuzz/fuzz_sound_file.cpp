// Fuzz target: any bytes as a sound file played by PlaySound on the emulated card. The
// buffer takes the file from byte 43 on; the driver programs a transfer of exactly file
// bytes 111 to L - 289 (no more than the buffer holds, inside it and inside one 64 KiB
// page), nothing at all for a file under 400 bytes, and a rate of 23000 or more gives the
// driver's message instead of the DSP's commands. Nothing raises an error. A short sound
// is also played to its end and heard byte for byte; a long one would only repeat, sample
// by sample, what its transfer already says.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>

#include "fuzz_common.h"
#include "platform/backend/machine_access.h"
#include "sound/playback.h"
#include "sound/sound_card.h"

namespace {

using namespace kalo;
using Writes = std::vector<std::pair<uint16_t, uint8_t>>;

// Sounds played to the end: up to this many bytes heard.
constexpr std::size_t kPlayedThrough = 2000;

// The port writes of a transfer of file length `length` from the buffer on DMA channel 1
// at base 0x220, as the card's manual has them.
Writes TransferWrites(std::size_t length, int32_t rate) {
    if (length < 400) return {{0x0A, 5}}; // masked: nothing plays
    const uint32_t address = SoundBuffer::kAddress + SoundBuffer::kFirstPlayed;
    const auto n = static_cast<uint32_t>(length - 400);
    Writes w{{0x0A, 5},
             {0x0C, 0},
             {0x0B, 0x49},
             {0x02, static_cast<uint8_t>(address & 0xFF)},
             {0x02, static_cast<uint8_t>((address >> 8) & 0xFF)},
             {0x83, static_cast<uint8_t>(address >> 16)},
             {0x03, static_cast<uint8_t>(n & 0xFF)},
             {0x03, static_cast<uint8_t>(n >> 8)},
             {0x0A, 1}};
    if (rate >= 23000) return w;
    for (uint8_t b : {uint8_t{0x40}, static_cast<uint8_t>(256 - 1000000 / rate), uint8_t{0x14},
                      static_cast<uint8_t>(n & 0xFF), static_cast<uint8_t>(n >> 8)})
        w.emplace_back(0x22C, b);
    return w;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::WriteInput(fuzz::ScratchDir() / "sounds/f.wav", data, size);
    fuzz::FreshMachine fresh;
    platform::Machine& machine = fresh.machine;
    platform::FileSystem files(fuzz::ScratchDir());
    // The card set up by the driver, as at start-up, and the buffer created as the game
    // creates it; the sound overwrites the whole of it.
    platform::SoundDevicesOf(machine).SetCardJumpers({});
    SoundCardConfig config;
    InitSoundCard(machine, config);
    CreateSoundBuffer(machine);
    const fuzz::Recording& recording = fresh.Card();
    static Writes writes;
    writes.clear();
    platform::SoundDevicesOf(machine).ObserveWrites(
        [](uint16_t port, uint8_t value) { writes.emplace_back(port, value); });
    // The game's two rates, and the two either side of the driver's limit.
    static constexpr std::array<int32_t, 4> kRates{22050, 11025, 22999, 23000};
    const int32_t rate = kRates[size % kRates.size()];
    PlaySound(machine, files, config, "f.wav", rate);
    platform::SoundDevicesOf(machine).ObserveWrites({});

    // The buffer holds the file from byte 43, zeros past its end; the memory round it is untouched.
    std::vector<uint8_t> buffer(SoundBuffer::kSize);
    platform::SoundDevicesOf(machine).ReadMemory(SoundBuffer::kAddress, buffer);
    const std::size_t fromFile = size > 43 ? std::min(size - 43, buffer.size()) : 0;
    if (std::memcmp(buffer.data(), data + 43, fromFile) != 0) std::abort();
    static const std::vector<uint8_t> kZeros(SoundBuffer::kSize, 0);
    if (std::memcmp(buffer.data() + fromFile, kZeros.data(), buffer.size() - fromFile) != 0) std::abort();
    std::array<uint8_t, 256> around{};
    platform::SoundDevicesOf(machine).ReadMemory(SoundBuffer::kAddress - around.size(), around);
    if (std::memcmp(around.data(), kZeros.data(), around.size()) != 0) std::abort();
    platform::SoundDevicesOf(machine).ReadMemory(SoundBuffer::kAddress + SoundBuffer::kSize, around);
    if (std::memcmp(around.data(), kZeros.data(), around.size()) != 0) std::abort();

    // The transfer: what the file's length says, never past the buffer's end.
    const std::size_t length = std::min<std::size_t>(size, 33098);
    if (writes != TransferWrites(length, rate)) std::abort();
    static_assert(SoundBuffer::kFirstPlayed + (33098 - 399) <= SoundBuffer::kSize);
    const std::string message = length >= 400 && rate >= 23000 ? "No DSP v3?  MAN, your card sux!" : "";
    if (machine.Text().RowText(0) != message) std::abort();
    if (length < 400 || rate >= 23000 || length - 399 > kPlayedThrough) return 0;

    // As long as the sound lasts, and 10 ms more, in which a byte too many would be heard.
    const int64_t lasts = static_cast<int64_t>(length - 399) * (1'000'000 / rate);
    fresh.backend.IdleUntil(machine, machine.NowMicros() + lasts + 10'000);
    platform::SoundDevicesOf(machine).AdvanceTo(machine.NowMicros());
    const std::vector<uint8_t> played(data + 111, data + 111 + (length - 399));
    if (fuzz::WithoutSilenceRound(recording.values) != fuzz::WithoutSilenceRound(played)) std::abort();
    return 0;
}
