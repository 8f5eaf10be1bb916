// The players' keys and the controls file, with the quoted form for keys a plain line
// cannot hold.
#include "controls/key_bindings.h"

#include <optional>

#include "common/characters.h"
#include "platform/key_table.h"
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

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A byte that stands for itself in a plain line and inside the quotes.
bool IsPlainCharacter(char c) { return c > ' ' && c < 0x7F && c != ',' && c != '"' && c != '\\'; }

bool IsArrowGlyph(char c) { return c == kGlyphUp || c == kGlyphDown || c == kGlyphLeft || c == kGlyphRight; }

// The text of a whole quoted form, or nothing when item is not one.
std::optional<std::string> Unquoted(const std::string& item) {
    if (item.size() < 2 || item[0] != '"') return std::nullopt;
    std::string text;
    std::size_t i = 1;
    while (i < item.size()) {
        const char c = item[i];
        if (c == '"') {
            for (std::size_t j = i + 1; j < item.size(); ++j)
                if (!IsBlank(item[j])) return std::nullopt;
            return text;
        }
        if (c == '\\') {
            // \xHH and nothing else: a stray backslash makes the item an ordinary text.
            if (i + 3 >= item.size() || (item[i + 1] != 'x' && item[i + 1] != 'X')) return std::nullopt;
            const int high = HexDigitValue(item[i + 2]);
            const int low = HexDigitValue(item[i + 3]);
            if (high < 0 || low < 0) return std::nullopt;
            text.push_back(static_cast<char>(high * 16 + low));
            i += 4;
            continue;
        }
        text.push_back(c);
        ++i;
    }
    return std::nullopt; // no closing quote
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

std::string StoredKeyLine(const std::string& key) {
    const std::string glyphed = ToArrowGlyph(key);
    if (glyphed.empty()) return glyphed;
    if (glyphed.size() == 1 && (IsPlainCharacter(glyphed[0]) || glyphed[0] == '\\' || IsArrowGlyph(glyphed[0])))
        return glyphed;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string line = "\"";
    for (char c : glyphed) {
        if (IsPlainCharacter(c)) {
            line.push_back(c);
        } else {
            const auto byte = static_cast<unsigned char>(c);
            line += "\\x";
            line.push_back(kHex[byte >> 4]);
            line.push_back(kHex[byte & 0xF]);
        }
    }
    line.push_back('"');
    return line;
}

std::string KeyFromStoredItem(const std::string& item) {
    if (auto text = Unquoted(item)) return *text;
    return item;
}

void WriteControlsFile(const platform::FileSystem& files, const KeySlots& slots) {
    std::string text;
    for (const auto& slot : slots) text += StoredKeyLine(slot) + "\r\n";
    // Written beside the old file and renamed over it, so a failed write keeps the old keys.
    files.ReplaceWhole("system/controls.txt", text);
}

void LoadKeyBindings(KeyBindings& keys, const platform::FileSystem& files) {
    platform::TextReader reader = files.OpenText("system/controls.txt");
    for (int player = 1; player <= 2; ++player) {
        keys.up[player] = KeyFromStoredItem(reader.ReadItem());
        keys.down[player] = KeyFromStoredItem(reader.ReadItem());
        keys.left[player] = KeyFromStoredItem(reader.ReadItem());
        keys.right[player] = KeyFromStoredItem(reader.ReadItem());
    }
    for (int player = 1; player <= 2; ++player) {
        for (auto* entry : {&keys.up, &keys.down, &keys.left, &keys.right})
            (*entry)[player] = FromArrowGlyph((*entry)[player]);
    }
}

platform::PadKeyMap PadKeysOf(const KeyBindings& keys) {
    // A key no keyboard gives (a hand-edited file can name one) is not given by a controller
    // either: every key in the queue is one a recording can keep.
    auto given = [](const std::string& key) { return platform::IsKeyboardKey(key) ? key : std::string{}; };
    platform::PadKeyMap map;
    for (int player = 1; player <= 2; ++player)
        map.player[player] = {given(keys.up[player]), given(keys.down[player]), given(keys.left[player]),
                              given(keys.right[player])};
    return map;
}

void LoadKeyBindings(KeyBindings& keys, platform::Machine& machine, const platform::FileSystem& files) {
    LoadKeyBindings(keys, files);
    machine.SetPadKeys(PadKeysOf(keys));
}

} // namespace kalo
