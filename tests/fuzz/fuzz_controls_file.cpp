// Fuzz target: any bytes as the controls file give eight keys or end in code 62 (too few
// items). Keys that were read, written back by the controls file's writer, read again as
// the same keys.
#include <string>

#include "controls/key_bindings.h"
#include "fuzz_common.h"

namespace {

using namespace kalo;

KeySlots SlotsOf(const KeyBindings& keys) {
    KeySlots slots;
    for (int p = 1; p <= 2; ++p) {
        const std::size_t first = static_cast<std::size_t>((p - 1) * 4);
        slots[first] = ToArrowGlyph(keys.up[p]);
        slots[first + 1] = ToArrowGlyph(keys.down[p]);
        slots[first + 2] = ToArrowGlyph(keys.left[p]);
        slots[first + 3] = ToArrowGlyph(keys.right[p]);
    }
    return slots;
}

bool SameKeys(const KeyBindings& a, const KeyBindings& b) {
    for (int p = 1; p <= 2; ++p)
        if (a.up[p] != b.up[p] || a.down[p] != b.down[p] || a.left[p] != b.left[p] || a.right[p] != b.right[p])
            return false;
    return true;
}

// No entry holds an arrow glyph: each became its arrow key.
bool NoGlyphsLeft(const KeyBindings& keys) {
    for (int p = 1; p <= 2; ++p)
        for (const auto* entry : {&keys.up, &keys.down, &keys.left, &keys.right})
            if ((*entry)[p].size() == 1 && FromArrowGlyph((*entry)[p]) != (*entry)[p]) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::fs::path path = fuzz::ScratchDir() / "system/controls.txt";
    fuzz::WriteInput(path, data, size);
    platform::FileSystem files(fuzz::ScratchDir());

    KeyBindings first;
    try {
        LoadKeyBindings(first, files);
    } catch (const GameError& e) {
        fuzz::Expect(e, {62});
        return 0;
    }
    if (!NoGlyphsLeft(first)) std::abort();

    WriteControlsFile(files, SlotsOf(first));
    // The file is eight lines, each ending in CR LF, with no comma that would shift an item.
    const std::string text = fuzz::ReadAll(path);
    int lines = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++lines;
            ++i;
        } else if (text[i] == '\r' || text[i] == '\n' || text[i] == ',') {
            std::abort();
        }
    }
    if (lines != 8 || text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) std::abort();

    KeyBindings second;
    LoadKeyBindings(second, files); // any GameError here is a finding: it escapes
    if (!SameKeys(first, second)) std::abort();
    return 0;
}
