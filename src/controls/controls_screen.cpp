// The controls screen: the players type their eight keys, which are saved when all differ.
#include <array>
#include <string>

#include "controls/key_bindings.h"
#include "flow/screens.h"

namespace kalo {

namespace {

struct SlotCell {
    int row, column;
    int colour; // the highlight: the player's colour
};

// Slots 1 to 8 (index 0 to 7): player 1 up, down, left, right, then player 2's.
constexpr std::array<SlotCell, 8> kCells{{{7, 10, 1},
                                          {12, 10, 1},
                                          {12, 5, 1},
                                          {12, 15, 1},
                                          {7, 30, 2},
                                          {12, 30, 2},
                                          {12, 25, 2},
                                          {12, 35, 2}}};

// The slots printed side by side: each player's up, then down, left and right.
constexpr std::array<std::size_t, 8> kPrintOrder{0, 4, 1, 5, 2, 6, 3, 7};

constexpr int kWarningX = 135;
constexpr int kWarningY = 60;

void PrintSlot(Game& game, const KeySlots& slots, std::size_t slot, int colour) {
    Locate(game.machine, kCells[slot].row, kCells[slot].column);
    SetTextColour(game.machine, colour);
    PrintLine(game.machine, slots[slot]);
}

void PrintAllSlots(Game& game, const KeySlots& slots) {
    for (std::size_t slot : kPrintOrder) PrintSlot(game, slots, slot, 3);
}

void DrawWarning(Game& game) { game.DrawMaskedPair(kWarningX, kWarningY, "inv", "invmask"); }
void EraseWarning(Game& game) { DrawBox(game.machine, kWarningX, kWarningY, 185, 73, 0, true); }

std::string UpperCase(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// A set is refused as soon as any two slots hold the same key.
bool AllDifferent(const KeySlots& slots) {
    for (std::size_t i = 0; i < slots.size(); ++i)
        for (std::size_t j = i + 1; j < slots.size(); ++j)
            if (slots[i] == slots[j]) return false;
    return true;
}

} // namespace

void RunControlsScreen(Game& game, int16_t soundEnabled) {
    game.FadeOut();
    game.LoadBitmap("controls.bmp");
    const KeyBindings& keys = game.keys;
    KeySlots slots{keys.up[1], keys.down[1], keys.left[1], keys.right[1],
                   keys.up[2], keys.down[2], keys.left[2], keys.right[2]};
    for (std::string& slot : slots) slot = ToArrowGlyph(slot);
    game.FadeIn();

    int16_t accepted = 1;
    int16_t warningBlink = 0;
    bool escaped = false;
    do {
        if (accepted == 0) DrawWarning(game);
        PrintAllSlots(game, slots);
        escaped = false;
        std::size_t current = 0;
        int16_t warningShows = 0;
        while (current < slots.size() && !escaped) {
            PrintSlot(game, slots, current, kCells[current].colour);
            std::string key;
            do {
                key = game.ReadKey();
                game.Delay(0.1f);
                // After a refusal the warning goes and comes back while the players type.
                if (accepted == 0) {
                    ++warningBlink;
                    if (warningBlink > 8) warningBlink = 0;
                    if (warningBlink == 4 && warningShows < 3) EraseWarning(game);
                    if (warningBlink == 8 && warningShows < 3) {
                        DrawWarning(game);
                        ++warningShows;
                        if (warningShows == 3) EraseWarning(game);
                        warningBlink = 0;
                    }
                }
            } while (key.empty());
            key = UpperCase(key);
            if (key == platform::keys::kEsc) {
                escaped = true;
            } else {
                slots[current] = ToArrowGlyph(key);
                ++current;
                PrintAllSlots(game, slots);
            }
        }
        if (!escaped) accepted = AllDifferent(slots) ? 1 : 0;
    } while (!escaped && accepted == 0);

    EraseWarning(game);
    if (!escaped) {
        // The new keys take effect only by reading back the file just written.
        WriteControlsFile(game.files, slots);
        game.LoadKeyBindings();
    }
    if (soundEnabled == 1) game.sound->PlaySound(game, escaped ? "escback.wav" : "select.wav", 22050);
    game.FadeOut();
    game.LoadBitmap("title.bmp");
}

} // namespace kalo
