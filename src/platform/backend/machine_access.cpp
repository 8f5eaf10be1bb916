// The machine as its backends reach it.
#include "platform/backend/machine_access.h"

#include <algorithm>
#include <cstdio>

#include "platform/backend/backend.h"
#include "platform/backend/key_source.h"

namespace kalo::platform {

std::string LogTime(int64_t micros) {
    // The fraction is padded to six digits, so 1500 microseconds prints as 0.001500 and not
    // 0.1500.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%lld.%06lld", static_cast<long long>(micros / 1'000'000),
                  static_cast<long long>(micros % 1'000'000));
    return buffer;
}

void PollKeySources(Machine& machine) {
    for (KeySource* source : MachineAccess::KeySources(machine)) source->Poll(machine);
}

std::array<uint32_t, 256> RegisterColours(const std::array<Rgb6, 256>& regs) {
    std::array<uint32_t, 256> colours{};
    for (std::size_t i = 0; i < colours.size(); ++i) {
        colours[i] =
            (uint32_t{Scale6To8(regs[i].r)} << 16) | (uint32_t{Scale6To8(regs[i].g)} << 8) | Scale6To8(regs[i].b);
    }
    return colours;
}

std::array<uint32_t, 256> ColoursOf(const Machine& machine) { return RegisterColours(DacOf(machine).Registers()); }

// The colours are converted once per call, then looked up per pixel. The mask is applied to the
// pixel's index before the lookup, not to the colour: with a mask of 0x0f, pixel 0x1f shows
// register 0x0f. The masked index stays within 0 to 255, so it always fits the table.
void ScanOut(const Machine& machine, std::span<uint32_t, kFrameBytes> out) {
    const std::array<uint32_t, 256> colours = ColoursOf(machine);
    const uint8_t mask = DacOf(machine).PixelMask();
    const Frame& frame = machine.Screen();
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = colours[frame[i] & mask];
}

} // namespace kalo::platform
