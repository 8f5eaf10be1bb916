// The controls screen: the players type their eight keys, which are saved when all differ.
#include <array>
#include <string>

#include "controls/controls_screen.h"

#include "common/characters.h"
#include "controls/key_caps.h"

#include "gfx/layout.h"
#include "platform/key_table.h"

namespace kalo {

namespace {

// Slots 1 to 8 (index 0 to 7): player 1 up, down, left, right, then player 2's.
constexpr auto kCells = layout::kControlSlots;
// The slot being asked for lights in its player's colour.
constexpr int HighlightOf(std::size_t slot) { return slot < 4 ? 1 : 2; }

// The slots printed side by side: each player's up, then down, left and right.
constexpr std::array<std::size_t, 8> kPrintOrder{0, 4, 1, 5, 2, 6, 3, 7};

constexpr int kWarningX = layout::kControlsWarning.left;
constexpr int kWarningY = layout::kControlsWarning.top;

// Each slot shows its key in its cap, as its character or by its name (key_caps.h).
void PrintSlot(Stage& stage, const KeySlots& slots, std::size_t slot, int colour) {
    ShowKeyCap(stage.machine, kCells[slot], slots[slot], colour);
}

void PrintAllSlots(Stage& stage, const KeySlots& slots) {
    for (std::size_t slot : kPrintOrder) PrintSlot(stage, slots, slot, 3);
}

void DrawWarning(Stage& stage) { stage.DrawMaskedPair(kWarningX, kWarningY, "inv", "invmask"); }
void EraseWarning(Stage& stage) {
    DrawBox(stage.machine, kWarningX, kWarningY, layout::kControlsWarning.right, layout::kControlsWarning.bottom, 0,
            true);
}

// A set is refused as soon as any two slots hold the same key.
bool AllDifferent(const KeySlots& slots) {
    for (std::size_t i = 0; i < slots.size(); ++i)
        for (std::size_t j = i + 1; j < slots.size(); ++j)
            if (slots[i] == slots[j]) return false;
    return true;
}

} // namespace

void RunControlsScreen(Stage& stage, KeyBindings& keys, int16_t soundEnabled) {
    stage.FadeOut();
    stage.LoadBitmap("controls.bmp");
    KeySlots slots{keys.up[1], keys.down[1], keys.left[1], keys.right[1],
                   keys.up[2], keys.down[2], keys.left[2], keys.right[2]};
    for (std::string& slot : slots) slot = ToArrowGlyph(slot);
    stage.FadeIn();

    int16_t accepted = 1;
    int16_t warningBlink = 0;
    bool escaped = false;
    do {
        if (accepted == 0) DrawWarning(stage);
        PrintAllSlots(stage, slots);
        escaped = false;
        std::size_t current = 0;
        int16_t warningShows = 0;
        while (current < slots.size() && !escaped) {
            PrintSlot(stage, slots, current, HighlightOf(current));
            std::string key;
            do {
                key = stage.ReadKey();
                stage.Delay(0.1f);
                // After a refusal the warning goes and comes back while the players type.
                if (accepted == 0) {
                    ++warningBlink;
                    if (warningBlink > 8) warningBlink = 0;
                    if (warningBlink == 4 && warningShows < 3) EraseWarning(stage);
                    if (warningBlink == 8 && warningShows < 3) {
                        DrawWarning(stage);
                        ++warningShows;
                        if (warningShows == 3) EraseWarning(stage);
                        warningBlink = 0;
                    }
                }
                // A text no keyboard gives (none of the table's keys) is taken as no key at all.
            } while (!platform::IsKeyboardKey(key));
            key = ToCapitals(key);
            if (key == platform::keys::kEsc) {
                escaped = true;
            } else {
                slots[current] = ToArrowGlyph(key);
                ++current;
                PrintAllSlots(stage, slots);
            }
        }
        if (!escaped) accepted = AllDifferent(slots) ? 1 : 0;
    } while (!escaped && accepted == 0);

    EraseWarning(stage);
    if (!escaped) {
        // The new keys take effect only by reading back the file just written.
        WriteControlsFile(stage.files, slots);
        LoadKeyBindings(keys, stage.machine, stage.files);
    }
    stage.PlayIf(soundEnabled, escaped ? "escback.wav" : "select.wav", 22050);
    stage.FadeOut();
    stage.LoadBitmap("title.bmp");
}

} // namespace kalo
