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

std::vector<std::string> CauseLines(const ErrorCause& cause) {
    using Kind = ErrorCause::Kind;
    const std::string file = "File:   " + cause.file;
    const std::string folder = "Folder: " + cause.folder;
    const std::string again = ", then start the game again.";
    switch (cause.kind) {
    case Kind::Missing: return {file + " is missing", folder, "Reinstall the game to put the file back."};
    case Kind::MissingFolder: return {folder + " is missing", "Reinstall the game to put the folder back."};
    case Kind::Damaged:
        if (cause.playerFile)
            return {file + " is damaged", folder,
                    "Delete the file: the game then starts with the shipped one (its best score goes)."};
        return {file + " is damaged", folder, "Reinstall the game to replace the file."};
    case Kind::Unreadable: return {file + " cannot be read", folder, "Make the file readable" + again};
    case Kind::Unwritable:
        if (!cause.file.empty()) return {file + " is write-protected", folder, "Make the file writable" + again};
        return {folder + " cannot be written", "Make the folder writable" + again};
    case Kind::Blocked: return {folder + " cannot be made: a file is in its place", "Move that file away" + again};
    case Kind::DiskFull: return {folder + " cannot be written: the disk is full", "Free disk space" + again};
    case Kind::DeviceFailed:
        return {(cause.file.empty() ? folder : file + " in " + cause.folder) + ": the disk failed",
                "Check the disk" + again};
    case Kind::NoPlayerFolder:
        return {"No folder for the player's files: no home folder is known.", "Set HOME (or XDG_DATA_HOME)" + again};
    }
    return {};
}

void ReportError(Game& game, int16_t code, const std::optional<ErrorCause>& cause) {
    platform::Machine& machine = game.machine;
    machine.Event("error " + std::to_string(code));
    SetTextMode(machine);
    machine.Text().Clear();
    PrintLine(machine, ErrorMessage(code));
    PrintLine(machine, "GAME OVER");
    if (cause) {
        PrintLine(machine, "");
        for (const std::string& line : CauseLines(*cause)) PrintLine(machine, line);
    }
    // A failure is not a success: the program ends with a status that says so.
    machine.End(1);
}

} // namespace kalo
