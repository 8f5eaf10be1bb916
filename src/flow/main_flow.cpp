// The program entry: the error trap, the start-up sequence and the cycle of screens.
#include "flow/main_flow.h"

#include <new>

#include "flow/error_report.h"
#include "flow/screens.h"
#include "platform/game_error.h"
#include "round/match.h"

namespace kalo {

namespace {

void PrintDone(platform::Machine& machine) { PrintLine(machine, "DONE"); }

// The last colour call stays in force, so the start-up lines after the banner are printed in 7 on
// 0.
void PrintBanner(platform::Machine& machine) {
    SetTextColour(machine, 2, 4);
    PrintLine(machine, "                 Vornix                ");
    SetTextColour(machine, 4, 2);
    PrintLine(machine, "             Z A N T O R !             ");
    SetTextColour(machine, 15, 1);
    PrintLine(machine, "           LOADING PROCEDURE.          ");
    SetTextColour(machine, 7, 0);
}

// Level 3 gives index 2, "level03.txt"; a number outside 1 to 5, such as 0 or 6, falls back to the
// first file instead of reading past the array.
const char* LevelFileNameFor(int16_t level) {
    static constexpr const char* kNames[] = {"level01.txt", "level02.txt", "level03.txt", "level04.txt", "level05.txt"};
    return kNames[level >= 1 && level <= 5 ? level - 1 : 0];
}

// The outer loop goes through the title menu, the inner one through level select and match.
// BackToTitle links them: Esc on the level select leaves it at 1, which breaks the inner loop and
// makes RunTitleMenu skip the intro before clearing it. There is no normal return; the cycle is
// left by ending the program or by an exception.
void RunCycle(Game& game) {
    GameState& state = game.state;
    for (;;) {
        RunTitleMenu(game);
        game.FadeOut();
        // Set once per visit to the title, so after a match the level select opens on the level
        // just played.
        state.SelectedLevel = 1;
        for (;;) {
            RunLevelSelect(game);
            if (state.BackToTitle == 1) break;
            state.LevelFileName = LevelFileNameFor(state.SelectedLevel);
            ResetMatchCounters(game);
            state.MatchScore[1] = 0.0;
            state.MatchScore[2] = 0.0;
            PlayMatch(game);
            // A match that comes back with the flag set goes straight to the level select without
            // results.
            if (state.BackToTitle == 0) ShowMatchResults(game);
            // The results' darkening leaves every colour black: bring them back from the file.
            game.machine.Screen().fill(0);
            game.LoadPalette();
            // RunLevelSelect reads no keys while the flag is 1, so a flag left over from the match
            // would send the player to the title.
            state.BackToTitle = 0;
        }
    }
}

} // namespace

// Runs once, before the first title menu. The text lines must all be printed before the switch to
// graphics mode, and the sprites must be loaded before any screen draws them by name.
void RunStartUp(Game& game) {
    platform::Machine& machine = game.machine;
    game.random.Seed(machine.TimeOfDay());
    SetTextMode(machine);
    PrintLine(machine, "");
    PrintBanner(machine);

    PrintText(machine, "Setting Up Default Controls...");
    // The defaults go in first, and the controls file is then read over them.
    game.keys = KeyBindings{};
    game.LoadKeyBindings();
    LoadSeats(game.seats, machine, game.files);
    PrintDone(machine);

    // The result decides for the whole run: later code compares it with 1 before playing sounds or
    // shutting the sound down.
    game.state.SoundEnabled = game.sound->StartUp(game.machine, game.files);

    PrintText(machine, "Initializing Palette Info...");
    game.rowBuffer.fill(0);
    game.paletteTable = PaletteTable{};
    PrintDone(machine);

    PrintText(machine, "Loading Sprites (From /");
    PrintText(machine, "SPRITES/");
    PrintText(machine, ")...");
    LoadSpriteCatalogue(game.sprites, game.files, "sprites/");
    LoadSeatMarks(game.seatMarks, game.files, "sprites/");
    PrintDone(machine);

    PrintText(machine, "Initializing Player Variables...");
    game.players = {};
    PrintDone(machine);

    game.Delay(1.0f);
    SetGraphicsMode(machine);
    game.LoadPalette();
    game.FadeOut();
}

// Start-up runs inside the same trap as the screens, so a file failure while loading sprites is
// reported like one during a match. Both handlers end in ReportError, which does not return.
void RunMainFlow(Game& game) {
    try {
        RunStartUp(game);
        RunCycle(game);
    } catch (const GameError& error) {
        ReportError(game, error.code, error.cause);
    } catch (const std::bad_alloc&) {
        // No cause is passed, so the report stops after "GAME OVER".
        ReportError(game, 7);
    }
}

// The order matters: the cue and its pause come before the sound is shut down, and the fade comes
// before text mode replaces the picture. The status is 0 here, against 1 from the error report.
void EndProgram(Game& game) {
    PlayCue(game, "gb.wav");
    game.Delay(2.0f);
    game.FadeOut();
    if (game.state.SoundEnabled == 1) game.sound->ShutDown(game.machine);
    SetTextMode(game.machine);
    SetTextColour(game.machine, 7, 0);
    game.machine.End(0);
}

} // namespace kalo
