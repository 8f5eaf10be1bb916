// The end of the program, carried out of the game by unwinding to the program's main.
#pragma once

namespace kalo::platform {

// Not a failure: the game has ended (or the simulated machine stopped it). Only the
// programs' main functions catch it; the game's own error trap lets it pass.
struct ProcessEnd {
    // Interrupted: a signal (SIGTERM, SIGINT, SIGHUP) asked the program to end. MatchStopped:
    // the two machines of a network match disagreed.
    enum class Reason { Program, ScriptDone, TimeLimit, WindowClosed, Interrupted, MatchStopped };
    int status = 0;
    Reason reason = Reason::Program;
};

} // namespace kalo::platform
