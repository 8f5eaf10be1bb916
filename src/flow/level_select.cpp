// The level select: a frame over five level slots, four previews of the highlighted level.
#include <string>

#include "flow/screens.h"

namespace kalo {

namespace {

constexpr int kSlotTop = 108;
constexpr int kSlotBottom = 155;
constexpr int kMarkerY = 109;

// The left edge of level N's slot; the slots are 63 pixels apart and 62 wide.
int SlotLeft(int16_t level) { return 3 + 63 * (level - 1); }

std::string LevelPrefix(int16_t level) { return std::string("0").append(std::to_string(level)); }

// The markers are drawn by Xor, so this both shows and hides them.
void ToggleMarkers(Game& game, int16_t level) {
    const int x1 = SlotLeft(level);
    game.Draw(x1 + 1, kMarkerY, "sla", DrawMode::Xor);
    game.Draw(x1 + 31, kMarkerY, "slb", DrawMode::Xor);
}

} // namespace

void ShowLevelSelect(Game& game, int16_t practiceMode, int16_t level) {
    game.machine.Screen().fill(0);
    game.LoadPalette();
    game.FadeOut();
    game.LoadBitmap("levels.bmp");
    if (practiceMode == 1) game.DrawMaskedPair(260, 190, "prac", "pracmask");
    DrawLevelChoice(game, level);
    game.FadeIn();
}

void DrawLevelChoice(Game& game, int16_t level) {
    const std::string prefix = LevelPrefix(level);
    game.Draw(15, 15, prefix + "a", DrawMode::Replace);
    game.Draw(65, 15, prefix + "b", DrawMode::Replace);
    game.Draw(15, 65, prefix + "c", DrawMode::Replace);
    game.Draw(65, 65, prefix + "d", DrawMode::Replace);
    const int x1 = SlotLeft(level);
    DrawBox(game.machine, x1, kSlotTop, x1 + 61, kSlotBottom, 3, false);
    ToggleMarkers(game, level);
}

void EraseLevelChoice(Game& game, int16_t level) {
    const int x1 = SlotLeft(level);
    DrawBox(game.machine, x1, kSlotTop, x1 + 61, kSlotBottom, 0, false);
    ToggleMarkers(game, level);
}

void RunLevelSelect(Game& game) {
    GameState& state = game.state;
    ShowLevelSelect(game, state.PracticeMode, state.SelectedLevel);
    bool confirmed = false;
    int16_t steps = 0;

    while (!confirmed && state.BackToTitle != 1) {
        const int16_t previous = state.SelectedLevel;
        const std::string key = game.ReadKey();
        if (key == platform::keys::kLeft) {
            if (state.SelectedLevel > 1) {
                PlayCue(game, "bclick.wav");
                --state.SelectedLevel;
            }
        } else if (key == platform::keys::kRight) {
            if (state.SelectedLevel < 5) {
                PlayCue(game, "bclick.wav");
                ++state.SelectedLevel;
            }
        } else if (key == platform::keys::kEnter) {
            confirmed = true;
        } else if (key == platform::keys::kEsc) {
            state.BackToTitle = 1;
        }
        if (state.SelectedLevel != previous) {
            EraseLevelChoice(game, previous);
            DrawLevelChoice(game, state.SelectedLevel);
        }
    }

    if (state.BackToTitle == 1) {
        PlayCue(game, "escback.wav");
    } else {
        // The screen sinks to black while the markers blink; any key starts the match at once.
        PlayCue(game, "select.wav");
        int16_t blink = 3;
        for (;;) {
            const std::string key = game.ReadKey();
            game.Delay(0.05f);
            game.DimPalette(1);
            ++steps;
            ++blink;
            if (blink == 4) {
                DrawLevelChoice(game, state.SelectedLevel);
                blink = 0;
            }
            if (steps == 64 || !key.empty()) break;
        }
        game.FadeOut();
        game.machine.Screen().fill(0);
        // The colours come back from the file while the screen is empty.
        game.LoadPalette();
    }
    game.FadeOut();
}

} // namespace kalo
