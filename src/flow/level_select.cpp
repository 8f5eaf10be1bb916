// The level select: a frame over five level slots, four previews of the highlighted level.
#include <string>

#include "flow/screens.h"
#include "gfx/layout.h"

namespace kalo {

namespace {

using layout::kMarkerY;
using layout::kSlotBottom;
using layout::kSlotTop;
using layout::SlotLeft;
constexpr int kSlotRightOffset = layout::kSlotWidth - 1;

std::string LevelPrefix(int16_t level) { return std::string("0").append(std::to_string(level)); }

// The markers are drawn by Xor, so this both shows and hides them.
void ToggleMarkers(Game& game, int16_t level) {
    const int x1 = SlotLeft(level);
    game.Draw(x1 + layout::kMarkerAOffset, kMarkerY, "sla", DrawMode::Xor);
    game.Draw(x1 + layout::kMarkerBOffset, kMarkerY, "slb", DrawMode::Xor);
}

// Player 2's seat, drawn whole over the last one.
void DrawSeatSwitch(Game& game) {
    const Sprite& mark = game.seatMarks.seat[static_cast<std::size_t>(game.seats[2])];
    DrawSprite(game.machine, layout::kSeatSwitch.x, layout::kSeatSwitch.y, mark, DrawMode::Replace);
}

bool IsSeatKey(const std::string& key) { return key == "C" || key == "c"; }

} // namespace

void ShowLevelSelect(Game& game, int16_t practiceMode, int16_t level) {
    game.machine.Screen().fill(0);
    game.LoadPalette();
    game.FadeOut();
    game.LoadBitmap("levels.bmp");
    if (practiceMode == 1) game.DrawMaskedPair(layout::kPracticeSign.x, layout::kPracticeSign.y, "prac", "pracmask");
    // Practice has no player 2 to choose.
    if (practiceMode != 1) DrawSeatSwitch(game);
    DrawLevelChoice(game, level);
    game.FadeIn();
}

void DrawLevelChoice(Game& game, int16_t level) {
    const std::string prefix = LevelPrefix(level);
    const char quarter[] = "abcd";
    for (std::size_t q = 0; q < layout::kPreviewQuarters.size(); ++q)
        game.Draw(layout::kPreviewQuarters[q].x, layout::kPreviewQuarters[q].y, prefix + quarter[q], DrawMode::Replace);
    const int x1 = SlotLeft(level);
    DrawBox(game.machine, x1, kSlotTop, x1 + kSlotRightOffset, kSlotBottom, 3, false);
    ToggleMarkers(game, level);
}

void EraseLevelChoice(Game& game, int16_t level) {
    const int x1 = SlotLeft(level);
    DrawBox(game.machine, x1, kSlotTop, x1 + kSlotRightOffset, kSlotBottom, 0, false);
    ToggleMarkers(game, level);
}

void RunLevelSelect(Game& game) {
    GameState& state = game.state;
    ShowLevelSelect(game, state.PracticeMode, state.SelectedLevel);
    bool confirmed = false;

    while (!confirmed && state.BackToTitle != 1) {
        const int16_t previous = state.SelectedLevel;
        const std::string key = game.WaitKey();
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
        } else if (IsSeatKey(key) && state.PracticeMode != 1) {
            // Player 2 goes round person, easy, normal, hard; the choice is kept for next time.
            PlayCue(game, "bclick.wav");
            game.seats[2] = NextSeat(game.seats[2]);
            WriteComputerFile(game.files, game.seats[2]);
            PublishSeats(game.seats, game.machine);
            DrawSeatSwitch(game);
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
        DimOutUntilKey(game, 1, 64, [&] {
            ++blink;
            if (blink == 4) {
                DrawLevelChoice(game, state.SelectedLevel);
                blink = 0;
            }
        });
        game.machine.Screen().fill(0);
        // The colours come back from the file while the screen is empty.
        game.LoadPalette();
    }
    game.FadeOut();
}

} // namespace kalo
