// Everything before the snakes move: the round's values, the round screen, the player
// labels, the wait for the start and the start signal.
#include "round/round_setup.h"

#include <algorithm>

#include "gfx/numbers.h"
#include "round/pause_menu.h"
#include "sound/sound.h"

namespace kalo {

namespace {

BackgroundBuffer& LabelBuffer(Game& game, int player) {
    return player == 1 ? game.buffers.playerLabel1 : game.buffers.playerLabel2;
}

// The part of a label's rectangle that lies on the screen; empty when none of it does.
struct ScreenPart {
    int left, top, right, bottom;
    bool Empty() const { return right < left || bottom < top; }
};
ScreenPart OnScreen(const LabelPlace& place) {
    return {std::max(place.left, 0), std::max(place.top, 0), std::min(place.right, platform::kScreenWidth - 1),
            std::min(place.bottom, platform::kScreenHeight - 1)};
}

} // namespace

LabelPlace PlayerLabelPlace(int player, int16_t x, int16_t y) {
    const int top = y + 2, bottom = y + 16;
    if (player == 1 && x < 287) return {x - 3, top, x + 30, bottom, "p1", "p1mask"};
    if (player == 1) return {x - 29, top, x + 4, bottom, "p12", "p12mask"};
    return {x - 29, top, x + 4, bottom, "p2", "p2mask"};
}

void SetUpRound(Game& game) {
    RoundState& round = game.round;
    PlayerState& one = game.players[1];
    PlayerState& two = game.players[2];
    game.state.BackToTitle = 0;
    one.colour = 1;
    two.colour = 2;
    one.crashed = 0;
    two.crashed = 0;
    round.stepsPerSecond = 20;
    round.elapsed = 1;
    round.secondsSinceShrink = 0;
    round.margin = 0;
    round.stepInSecond = 0;
    round.clockColour = 255;
    round.roundResult = 0;
    one.outOfPlay = 0;
    two.outOfPlay = 0;
    if (game.state.PracticeMode == 1) {
        // Player 2 waits just outside the screen, where nothing can meet it.
        two.outOfPlay = 1;
        two.x = 320;
        two.y = 200;
        two.colour = 0;
        two.direction = kStanding;
    }
}

void DrawRoundScreen(Game& game, std::string_view bitmapName, int16_t practiceFlag) {
    platform::Machine& machine = game.machine;
    game.LoadBitmap(bitmapName);
    static constexpr std::string_view kIcons[] = {"", "pup1", "pup2", "pup3", "pup4"};
    static constexpr std::string_view kIconMasks[] = {"", "pup1mask", "pup2mask", "pup3mask", "pup4mask"};
    for (int p = 1; p <= 2; ++p)
        for (int k = 1; k <= 4; ++k)
            game.DrawMaskedPair(layout::kPanelIconX, layout::IconRow(p, k), kIcons[k], kIconMasks[k]);
    for (int p = 1; p <= 2; ++p)
        for (int k = 1; k <= 4; ++k)
            DrawCount(machine, game.sprites, layout::kPanelCounterX, layout::CounterRow(p, k),
                      game.players[p].pickupCount[k]);
    // One mark per round won, 6 pixels apart; five at most.
    for (int p = 1; p <= 2; ++p)
        for (int f = 1; f <= 5 * game.players[p].roundWins; f += 6)
            game.DrawMaskedPair(layout::kWinMarkX + f, layout::WinMarkRow(p), "v", "vmask");
    const int16_t wins1 = game.players[1].roundWins, wins2 = game.players[2].roundWins;
    if (practiceFlag == 1) game.DrawMaskedPair(layout::kBannerMiddle.x, layout::kBannerMiddle.y, "prac", "pracmask");
    if (wins1 == 5 && wins2 == 5)
        game.DrawMaskedPair(layout::kBannerMiddle.x, layout::kBannerMiddle.y, "fin", "finmask");
    if (wins1 == 5 && wins2 < 5) {
        game.DrawMaskedPair(layout::kToGo.x, layout::kToGo.y, "togo", "togomask");
        game.DrawMaskedPair(layout::kToGoPlayer.x, layout::kToGoPlayer.y, "pl1", "pl1mask");
    }
    if (wins2 == 5 && wins1 < 5) {
        game.DrawMaskedPair(layout::kToGo.x, layout::kToGo.y, "togo", "togomask");
        game.DrawMaskedPair(layout::kToGoPlayer.x, layout::kToGoPlayer.y, "pl2", "pl2mask");
    }
}

void SaveLabelBackgrounds(Game& game, bool clipToScreen) {
    for (int p = 1; p <= 2; ++p) {
        const PlayerState& player = game.players[p];
        if (player.outOfPlay == 1) continue;
        const LabelPlace place = PlayerLabelPlace(p, player.x, player.y);
        if (!clipToScreen) {
            SaveRect(game.machine, place.left, place.top, place.right, place.bottom, LabelBuffer(game, p));
            continue;
        }
        // During play a head may run along any edge of the screen, where the label's
        // rectangle reaches off it: only the part on the screen is saved and put back.
        const ScreenPart part = OnScreen(place);
        if (part.Empty()) continue;
        SaveRect(game.machine, part.left, part.top, part.right, part.bottom, LabelBuffer(game, p));
    }
}

int FigureMiddle(const Sprite& mask) {
    int first = mask.Width(), last = -1;
    const std::size_t pixels = mask.block.size() - 4;
    for (int y = 0; y < mask.Height(); ++y)
        for (int x = 0; x < mask.Width(); ++x) {
            const std::size_t i = static_cast<std::size_t>(y * mask.Width() + x);
            if (i < pixels && mask.block[4 + i] == 0) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
        }
    return last < 0 ? mask.Width() / 2 : (first + last) / 2;
}

void ShowPlayerLabels(Game& game, bool onlyOnScreen) {
    for (int p = 1; p <= 2; ++p) {
        const PlayerState& player = game.players[p];
        if (player.outOfPlay == 1) continue;
        const LabelPlace place = PlayerLabelPlace(p, player.x, player.y);
        if (onlyOnScreen) {
            const Sprite& label = game.sprites.Get(place.image);
            if (place.left < 0 || place.top < 0 || place.top + label.Height() > platform::kScreenHeight ||
                place.left + label.Width() > platform::kScreenWidth)
                continue;
        }
        game.DrawMaskedPair(place.left, place.top, place.image, place.mask);
        // A snake the computer plays says so under its tag (the middle of the tag's figure),
        // inside the label's rectangle, so hiding the label hides the mark too.
        if (platform::IsComputer(game.seats[p])) {
            const int left =
                std::clamp(place.left + FigureMiddle(game.sprites.Get(place.mask)) - layout::kCpuMarkWidth / 2,
                           place.left, place.right - layout::kCpuMarkWidth + 1);
            const int top = place.bottom - layout::kCpuMarkHeight + 1;
            if (onlyOnScreen && (left < 0 || top < 0 || place.bottom >= platform::kScreenHeight ||
                                 left + layout::kCpuMarkWidth > platform::kScreenWidth))
                continue;
            DrawMasked(game.machine, left, top, game.seatMarks.cpu, game.seatMarks.cpuMask);
        }
    }
}

void HidePlayerLabels(Game& game, bool clipToScreen) {
    for (int p = 1; p <= 2; ++p) {
        const PlayerState& player = game.players[p];
        if (player.outOfPlay == 1) continue;
        const LabelPlace place = PlayerLabelPlace(p, player.x, player.y);
        if (!clipToScreen) {
            // Before the start the rectangle goes back where it was saved, so a start
            // position whose label leaves the screen ends the game here too.
            RestoreRect(game.machine, place.left, place.top, LabelBuffer(game, p));
            continue;
        }
        // A rectangle that reaches off the screen was saved only as far as the screen goes.
        const ScreenPart part = OnScreen(place);
        if (part.Empty()) continue;
        RestoreRect(game.machine, part.left, part.top, LabelBuffer(game, p));
    }
}

void WaitForStart(Game& game) {
    RoundState& round = game.round;
    for (;;) {
        const std::string key = game.ReadKey();
        if (key == platform::keys::kEsc) RunPauseMenu(game, false);
        // Shown for 4 passes, hidden for 4: the first showing is on the 5th pass.
        if (round.blinkCounter == 4) ShowPlayerLabels(game);
        if (round.blinkCounter == 8) {
            HidePlayerLabels(game);
            round.blinkCounter = 0;
        }
        ++round.blinkCounter;
        game.Delay(0.1f);
        if ((!key.empty() && key != platform::keys::kEsc) || game.state.BackToTitle == 1) return;
    }
}

void ShowGo(Game& game) {
    if (game.state.BackToTitle != 0) return;
    HidePlayerLabels(game);
    const layout::Area sign = layout::kGoSign;
    SaveRect(game.machine, sign.left, sign.top, sign.right, sign.bottom, game.buffers.sign);
    PlayCue(game, "go.wav");
    game.DrawMaskedPair(sign.left, sign.top, "go", "gomask");
    WaitFrame(game.machine);
    game.Delay(2.0f);
    RestoreRect(game.machine, sign.left, sign.top, game.buffers.sign);
}

} // namespace kalo
