// The names the controls screen's key caps show, and that every one fits its cap.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "controls/key_caps.h"
#include "platform/keyboard.h"

namespace kalo {
namespace {

using platform::keys::Extended;

struct NameCase {
    std::string key;
    std::string name; // empty: the key shows as itself
};

TEST(KeyCaps, EveryKeyThatIsNoSignOfItsOwnShowsItsName) {
    const NameCase cases[] = {
        {Extended(';'), "F1"},
        {Extended('D'), "F10"},
        {Extended('\x85'), "F11"},
        {Extended('\x86'), "F12"},
        {Extended('R'), "INS"},
        {Extended('S'), "DEL"},
        {Extended('G'), "HOME"},
        {Extended('O'), "END"},
        {Extended('I'), "PGUP"},
        {Extended('Q'), "PGDN"},
        {"\t", "TAB"},
        {"\b", "BKSP"},
        {" ", "SPC"},
        {"\r", "ENTER"},
        {"\x01", "^A"},
        {"\x1A", "^Z"},
        {"\x1C", "#1C"},
        {"\xFF", "#FF"},
        {Extended('w'), "#77"},
        {std::string(1, '\0'), "#00"},
        // Letters, digits, signs, the code page's letters and the arrows' glyphs show as
        // themselves, in the slot's text cell.
        {"W", ""},
        {"7", ""},
        {";", ""},
        {"\x82", ""},
        {"\x18", ""},
        {"\x19", ""},
        {"\x11", ""},
        {"\x10", ""},
    };
    for (const NameCase& c : cases) EXPECT_EQ(KeyCapName(c.key), c.name) << "key of " << c.key.size() << " bytes";
    // The ten function keys, each by its own name.
    std::set<std::string> functionKeys;
    for (char scan = ';'; scan <= 'D'; ++scan) functionKeys.insert(KeyCapName(Extended(scan)));
    EXPECT_EQ(functionKeys, (std::set<std::string>{"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10"}));
}

// Whatever a key is, its name is written in letters the caps have and leaves a blank column
// on each side inside the cap.
TEST(KeyCaps, EveryNameFitsInsideItsCap) {
    const layout::Area inside = layout::kKeyCapInside;
    const int room = inside.right - inside.left + 1 - 2;
    for (int code = 0; code < 256; ++code)
        for (const std::string& key : {std::string(1, static_cast<char>(code)), Extended(static_cast<char>(code))}) {
            const std::string name = KeyCapName(key);
            for (char c : name) EXPECT_FALSE(SmallLetter(c)[0].empty()) << "no letter " << c << " for " << name;
            EXPECT_LE(SmallTextWidth(name), room) << name;
            if (name.empty()) continue;
            for (const layout::Cell& cell : layout::kControlSlots) {
                const layout::Area cap = layout::KeyCapInside(cell);
                ForEachSmallTextPixel(name, KeyCapNameAt(cell, name).x, KeyCapNameAt(cell, name).y, [&](int x, int y) {
                    EXPECT_TRUE(x > cap.left && x < cap.right && y > cap.top && y < cap.bottom) << name;
                });
            }
        }
    EXPECT_EQ(SmallTextWidth("ENTER"), 20);
    EXPECT_EQ(SmallTextWidth(""), 0);
}

} // namespace
} // namespace kalo
