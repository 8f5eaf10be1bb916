// Fuzz target: any bytes as a bitmap file are shown or end in code 55.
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
        if (size >= 2 && size >= 1078 + 64000) {
            // A complete picture shows its first stored row at the bottom of the screen.
            for (int x = 0; x < 320; ++x)
                if (machine.Screen()[199 * 320 + x] != data[1078 + x]) std::abort();
        }
    } catch (const GameError& e) {
        fuzz::Expect(e, {55});
        if (size >= 2) std::abort();
    }
    return 0;
}
