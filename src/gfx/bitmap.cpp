// Full-screen bitmaps.
#include "gfx/bitmap.h"

#include <algorithm>
#include <optional>
#include <string>

#include "gfx/display.h"
#include "gfx/timing.h"
#include "platform/game_error.h"

namespace kalo {

using platform::kScreenHeight;
using platform::kScreenWidth;

namespace {

[[noreturn]] void BitmapNotFound(platform::Machine& machine, std::optional<ErrorCause> cause = std::nullopt) {
    SetTextColour(machine, 15);
    PrintText(machine, "Error:");
    SetTextColour(machine, 7);
    PrintLine(machine, "File not found.");
    throw GameError{55, std::move(cause)};
}

// Whether name is a plain file name that stays inside "bmp/": not empty, not "." or "..",
// and without "/", "\\", ":" or a control character.
bool IsPlainBitmapName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
        // A folder part (either separator), a drive, or a character no file name holds
        // (a zero would cut the name short on its way to the system).
        if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20) return false;
    }
    return true;
}

} // namespace

void LoadBitmap(platform::Machine& machine, const platform::FileSystem& files, RowBuffer& rows, std::string_view name) {
    // The name may come from a level file: anything but a plain file name inside "bmp/"
    // is a bitmap that is not there, and nothing is opened or created for it.
    if (!IsPlainBitmapName(name)) BitmapNotFound(machine);
    const std::string path = "bmp/" + std::string(name);
    platform::RawFile file = files.OpenRaw(path);
    if (file.Length() < 2) BitmapNotFound(machine, files.Exists(path) ? files.Damaged(path) : files.Missing(path));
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
