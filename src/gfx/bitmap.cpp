// Full-screen bitmaps.
#include "gfx/bitmap.h"

#include <algorithm>
#include <string>

#include "gfx/display.h"
#include "platform/game_error.h"

namespace kalo {

using platform::kScreenHeight;
using platform::kScreenWidth;

void LoadBitmap(platform::Machine& machine, const platform::FileSystem& files, RowBuffer& rows,
                std::string_view name) {
    platform::RawFile file = files.OpenRaw("bmp/" + std::string(name));
    if (file.Length() < 2) {
        SetTextColour(machine, 15);
        PrintText(machine, "Error:");
        SetTextColour(machine, 7);
        PrintLine(machine, "File not found.");
        throw GameError{55};
    }
    SetGraphicsMode(machine);
    // The headers and the colour table are skipped: the pixels begin at byte 1078 and
    // come bottom row first.
    uint64_t pos = 1079;
    for (int row = kScreenHeight - 1; row >= 0; --row) {
        file.Read(pos, std::span<uint8_t>(rows.data() + row * kScreenWidth, kScreenWidth));
        pos += kScreenWidth;
    }
    WaitRetraceStart(machine);
    CopyToScreen(machine, rows);
}

void CopyToScreen(platform::Machine& machine, const RowBuffer& source) {
    std::copy(source.begin(), source.end(), machine.Screen().begin());
}

} // namespace kalo
