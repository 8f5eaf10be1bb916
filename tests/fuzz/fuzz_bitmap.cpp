// Fuzz target: any bytes as a bitmap file are shown, upside down from byte 1078 on with
// zeros past the end, or end in code 55 when the file holds fewer than 2 bytes.
#include <algorithm>
#include <array>
#include <cstring>

#include "fuzz_common.h"
#include "gfx/bitmap.h"
#include "gfx/display.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kalo;
    fuzz::WriteInput(fuzz::ScratchDir() / "bmp/f.bmp", data, size);
    fuzz::FreshMachine fresh;
    platform::Machine& machine = fresh.machine;
    platform::FileSystem files(fuzz::ScratchDir());
    SetGraphicsMode(machine);
    RowBuffer rows{};
    try {
        LoadBitmap(machine, files, rows, "f.bmp");
        if (size < 2) std::abort();
        // The rows stored first show at the bottom; what the file lacks shows colour 0.
        static const std::array<uint8_t, 320> kBlankRow{};
        for (size_t y = 0; y < 200; ++y) {
            const size_t at = 1078 + (199 - y) * 320;
            const size_t inFile = at < size ? std::min<size_t>(size - at, 320) : 0;
            const uint8_t* row = machine.Screen().data() + y * 320;
            if (std::memcmp(row, data + at, inFile) != 0 ||
                std::memcmp(row + inFile, kBlankRow.data(), 320 - inFile) != 0)
                std::abort();
        }
    } catch (const GameError& e) {
        fuzz::Expect(e, {55});
        if (size >= 2) std::abort();
    }
    return 0;
}
