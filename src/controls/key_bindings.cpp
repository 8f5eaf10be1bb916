// The players' keys and the controls file.
#include "controls/key_bindings.h"

#include "platform/keyboard.h"

namespace kalo {

namespace {
struct ArrowForm {
    char glyph;
    const std::string* key;
};
const std::array<ArrowForm, 4>& Arrows() {
    static const std::array<ArrowForm, 4> arrows{{{kGlyphUp, &platform::keys::kUp},
                                                  {kGlyphDown, &platform::keys::kDown},
                                                  {kGlyphLeft, &platform::keys::kLeft},
                                                  {kGlyphRight, &platform::keys::kRight}}};
    return arrows;
}
} // namespace

std::string ToArrowGlyph(const std::string& key) {
    for (const auto& a : Arrows())
        if (key == *a.key) return std::string(1, a.glyph);
    return key;
}

std::string FromArrowGlyph(const std::string& text) {
    for (const auto& a : Arrows())
        if (text.size() == 1 && text[0] == a.glyph) return *a.key;
    return text;
}

void WriteControlsFile(const platform::FileSystem& files, const KeySlots& slots) {
    std::string text;
    for (const auto& slot : slots) text += slot + "\r\n";
    files.ReplaceWhole("system/controls.txt", text);
}

void LoadKeyBindings(KeyBindings& keys, const platform::FileSystem& files) {
    platform::TextReader reader = files.OpenText("system/controls.txt");
    for (int player = 1; player <= 2; ++player) {
        keys.up[player] = reader.ReadItem();
        keys.down[player] = reader.ReadItem();
        keys.left[player] = reader.ReadItem();
        keys.right[player] = reader.ReadItem();
    }
    for (int player = 1; player <= 2; ++player) {
        for (auto* entry : {&keys.up, &keys.down, &keys.left, &keys.right})
            (*entry)[player] = FromArrowGlyph((*entry)[player]);
    }
}

} // namespace kalo
