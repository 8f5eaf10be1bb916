// Fuzz target: any bytes as a bitmap file are shown, upside down from byte 1078 on with
// zeros past the end, or end in code 55 when the file holds fewer than 2 bytes.
#include "fuzz_common.h"
#include "gfx/bitmap.h"
#include "gfx/display.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kalo;
    fuzz::WriteInput(fuzz::ScratchDir() / "bmp/f.bmp", data, size);
    platform::Machine& machine = fuzz::SharedMachine();
    platform::FileSystem files(fuzz::ScratchDir());
    SetGraphicsMode(machine);
    RowBuffer rows{};
    try {
        LoadBitmap(machine, files, rows, "f.bmp");
        if (size < 2) std::abort();
        // The rows stored first show at the bottom; what the file lacks shows colour 0.
        for (size_t y = 0; y < 200; ++y)
            for (size_t x = 0; x < 320; ++x) {
                const size_t at = 1078 + (199 - y) * 320 + x;
                if (machine.Screen()[y * 320 + x] != (at < size ? data[at] : 0)) std::abort();
            }
    } catch (const GameError& e) {
        fuzz::Expect(e, {55});
        if (size >= 2) std::abort();
    }
    return 0;
}
