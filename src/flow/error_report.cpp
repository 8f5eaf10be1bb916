// The error report.
#include "flow/error_report.h"

#include "gfx/display.h"

namespace kalo {

std::string ErrorMessage(int16_t code) {
    switch (code) {
    case 76: return "Directory/Folder structure corrupt, reinstall...";
    case 10: return "This'd be my fault, you should never see this error.";
    case 5: return "Sprites corrupted, reinstall.";
    case 55: return "I think you're missing one of the required image-files needed to play, sorry.";
    case 53: return "Can't find one of the files needed to play ...";
    default: return "Error #" + NumberText(code) + "has occured.";
    }
}

void ReportError(Game& game, int16_t code) {
    platform::Machine& machine = game.machine;
    machine.Event("error " + std::to_string(code));
    SetTextMode(machine);
    machine.Text().Clear();
    PrintLine(machine, ErrorMessage(code));
    PrintLine(machine, "GAME OVER");
    // A failure is not a success: the program ends with a status that says so.
    machine.End(1);
}

} // namespace kalo
