// The display as the game uses it.
#include "gfx/display.h"

#include <algorithm>
#include <string>

#include "platform/font8x8.h"
#include "platform/game_error.h"

namespace kalo {

using platform::DisplayMode;
using platform::kScreenHeight;
using platform::kScreenWidth;
using platform::Machine;

namespace {
constexpr int kGraphicsColumns = 40;
constexpr int kGraphicsRows = 25;
constexpr float kSecondsPerDay = 86400.0f;
} // namespace

void SetGraphicsMode(Machine& machine) {
    if (machine.Mode() != DisplayMode::Graphics) {
        machine.SetMode(DisplayMode::Graphics);
        machine.Text().SetCursor(0, 0);
    }
}

void SetTextMode(Machine& machine) { machine.SetMode(DisplayMode::Text); }

void PutPixel(Machine& machine, int x, int y, int colour) {
    if (x < 0 || y < 0 || x >= kScreenWidth || y >= kScreenHeight) return;
    machine.Screen()[static_cast<std::size_t>(y * kScreenWidth + x)] = static_cast<uint8_t>(colour);
}

int16_t GetPixel(const Machine& machine, int x, int y) {
    if (x < 0 || y < 0 || x >= kScreenWidth || y >= kScreenHeight) return -1;
    return machine.Screen()[static_cast<std::size_t>(y * kScreenWidth + x)];
}

void DrawBox(Machine& machine, int x1, int y1, int x2, int y2, int colour, bool filled) {
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    const int left = std::max(x1, 0), right = std::min(x2, kScreenWidth - 1);
    const int top = std::max(y1, 0), bottom = std::min(y2, kScreenHeight - 1);
    for (int y = top; y <= bottom; ++y) {
        const bool edgeRow = y == y1 || y == y2;
        for (int x = left; x <= right; ++x) {
            if (filled || edgeRow || x == x1 || x == x2) PutPixel(machine, x, y, colour);
        }
    }
}

void Locate(Machine& machine, int row, int column) { machine.Text().SetCursor(row - 1, column - 1); }

void SetTextColour(Machine& machine, int colour) {
    machine.Text().SetColours(static_cast<uint8_t>(colour), machine.Text().Background());
}

void SetTextColour(Machine& machine, int foreground, int background) {
    machine.Text().SetColours(static_cast<uint8_t>(foreground), static_cast<uint8_t>(background));
}

namespace {

void DrawGlyph(Machine& machine, int row, int column, uint8_t ch, uint8_t colour) {
    const platform::Glyph& glyph = platform::FontGlyph(ch);
    const int x0 = column * 8, y0 = row * 8;
    for (int dy = 0; dy < 8; ++dy) {
        for (int dx = 0; dx < 8; ++dx) {
            const bool on = (glyph[dy] >> (7 - dx)) & 1;
            PutPixel(machine, x0 + dx, y0 + dy, on ? colour : 0);
        }
    }
}

void GraphicsNewLine(platform::TextScreen& text) {
    text.SetCursor(std::min(text.CursorRow() + 1, kGraphicsRows - 1), 0);
}

} // namespace

void PrintText(Machine& machine, std::string_view text) {
    platform::TextScreen& screen = machine.Text();
    if (machine.Mode() == DisplayMode::Text) {
        screen.Write(text);
        return;
    }
    for (char c : text) {
        DrawGlyph(machine, screen.CursorRow(), screen.CursorColumn(), static_cast<uint8_t>(c), screen.Foreground());
        if (screen.CursorColumn() + 1 >= kGraphicsColumns) {
            GraphicsNewLine(screen);
        } else {
            screen.SetCursor(screen.CursorRow(), screen.CursorColumn() + 1);
        }
    }
}

void PrintLine(Machine& machine, std::string_view text) {
    PrintText(machine, text);
    if (machine.Mode() == DisplayMode::Text) {
        machine.Text().NewLine();
    } else {
        GraphicsNewLine(machine.Text());
    }
}

std::string NumberText(long long value) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    return (value < 0 ? "-" : " ") + digits + " ";
}

PaletteEntry ReadPaletteEntry(Machine& machine, int index) {
    machine.Out(platform::VgaDac::kPixelMask, 0xFF);
    machine.Out(platform::VgaDac::kReadIndex, static_cast<uint8_t>(index));
    PaletteEntry e;
    e.red = machine.In(platform::VgaDac::kData);
    e.green = machine.In(platform::VgaDac::kData);
    e.blue = machine.In(platform::VgaDac::kData);
    return e;
}

void WritePaletteEntry(Machine& machine, int index, int red, int green, int blue) {
    machine.Out(platform::VgaDac::kPixelMask, 0xFF);
    machine.Out(platform::VgaDac::kWriteIndex, static_cast<uint8_t>(index));
    machine.Out(platform::VgaDac::kData, static_cast<uint8_t>(red));
    machine.Out(platform::VgaDac::kData, static_cast<uint8_t>(green));
    machine.Out(platform::VgaDac::kData, static_cast<uint8_t>(blue));
}

void LoadPalette(Machine& machine, const platform::FileSystem& files, std::string_view name) {
    const std::string path = "system/" + std::string(name);
    platform::RawFile file = files.OpenRaw(path);
    // Without its palette the game would run black from start to end: the file is as
    // required as the settings files. A short one still loads what it holds.
    if (!files.Exists(path)) throw GameError{53};
    std::array<uint8_t, 768> bytes{};
    file.Read(1, bytes);
    for (int i = 0; i < 256; ++i) {
        machine.Out(platform::VgaDac::kWriteIndex, static_cast<uint8_t>(i));
        for (int c = 0; c < 3; ++c) machine.Out(platform::VgaDac::kData, bytes[static_cast<std::size_t>(i * 3 + c)]);
    }
}

namespace {

void SaveRegisters(Machine& machine, PaletteTable& table) {
    for (int i = 0; i < 256; ++i) {
        PaletteEntry e = ReadPaletteEntry(machine, i);
        table[static_cast<std::size_t>(i)] = {e.red, e.green, e.blue};
    }
}

// One step of a fade: out of a retrace in progress, then one pass over the 256 entries,
// whose port accesses take the rest of the step (about 2.6 ms).
void DarkenStep(Machine& machine) {
    WaitRetraceEnd(machine);
    for (int i = 0; i < 256; ++i) {
        PaletteEntry e = ReadPaletteEntry(machine, i);
        auto lower = [](int16_t v) { return v > 0 ? v - 1 : v; };
        WritePaletteEntry(machine, i, lower(e.red), lower(e.green), lower(e.blue));
    }
}

} // namespace

void FadeOut(Machine& machine, PaletteTable& table) { DimPalette(machine, table, 64); }

void DimPalette(Machine& machine, PaletteTable& table, int steps) {
    SaveRegisters(machine, table);
    for (int s = 0; s < steps; ++s) DarkenStep(machine);
}

void FadeIn(Machine& machine, const PaletteTable& table) {
    for (int s = 0; s < 64; ++s) {
        WaitRetraceEnd(machine);
        for (int i = 0; i < 256; ++i) {
            PaletteEntry e = ReadPaletteEntry(machine, i);
            const auto& target = table[static_cast<std::size_t>(i)];
            auto raise = [](int16_t v, int16_t t) { return v < t ? v + 1 : v; };
            WritePaletteEntry(machine, i, raise(e.red, target[0]), raise(e.green, target[1]), raise(e.blue, target[2]));
        }
    }
}

void WaitRetraceStart(Machine& machine) {
    while (!(machine.In(platform::kInputStatusPort) & 0x08)) machine.Idle();
}

void WaitRetraceEnd(Machine& machine) {
    while (machine.In(platform::kInputStatusPort) & 0x08) machine.Idle();
}

void WaitFrame(Machine& machine) {
    WaitRetraceStart(machine);
    WaitRetraceEnd(machine);
}

float TimeOfDay(Machine& machine) { return machine.TimeOfDay(); }

void Delay(Machine& machine, float tenths) {
    const float seconds = tenths / 10.0f;
    const float start = machine.TimeOfDay();
    for (;;) {
        float passed = machine.TimeOfDay() - start;
        // The clock of the day returns to 0 at midnight; a wait across it goes on counting.
        if (passed < 0) passed += kSecondsPerDay;
        if (passed >= seconds) return;
        machine.Idle();
    }
}

} // namespace kalo
