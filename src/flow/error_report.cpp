// The error report.
#include "flow/error_report.h"

#include "gfx/display.h"

namespace kalo {

// Codes without a text of their own fall through to the numbered message; the 7 that RunMainFlow
// passes when memory runs out is one of them.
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

// Each kind returns its own finished list, ending with the remedy. Kinds that concern a folder
// name it in their first line and leave out the separate folder line.
std::vector<std::string> CauseLines(const ErrorCause& cause) {
    using Kind = ErrorCause::Kind;
    // The folder ends its line, so that only a folder too long for the screen goes on in
    // the next row.
    const std::string in = "In the folder: " + cause.folder;
    // Starts with a comma and carries the full stop, so the remedy put before it must end without
    // punctuation.
    const std::string again = ", then start the game again.";
    switch (cause.kind) {
    case Kind::Missing: return {"Missing file: " + cause.file, in, "Reinstall the game to put the file back."};
    case Kind::MissingFolder: return {"Missing folder: " + cause.folder, "Reinstall the game to put the folder back."};
    case Kind::Damaged:
        // The remedy depends on whose file it is: one of the player's own is deleted, any other
        // needs a reinstall.
        return {"Damaged file: " + cause.file, in,
                cause.playerFile ? "Delete the file to start again from the shipped one."
                                 : "Reinstall the game to replace the file."};
    case Kind::Unreadable: return {"Unreadable file: " + cause.file, in, "Make the file readable" + again};
    case Kind::Unwritable:
        // An empty file name means the folder itself could not be written, so the report has two
        // lines instead of three. DeviceFailed makes the same distinction.
        if (!cause.file.empty()) return {"Write-protected file: " + cause.file, in, "Make the file writable" + again};
        return {"Cannot write into the folder: " + cause.folder, "Make the folder writable" + again};
    case Kind::Blocked:
        return {"A file stands where this folder must be: " + cause.folder, "Move that file away" + again};
    case Kind::DiskFull:
        return {"The disk is full, writing into the folder: " + cause.folder, "Free disk space" + again};
    case Kind::DeviceFailed:
        if (!cause.file.empty()) return {"Disk failure with the file: " + cause.file, in, "Check the disk" + again};
        return {"Disk failure in the folder: " + cause.folder, "Check the disk" + again};
    case Kind::Locked:
        return {"Another copy of the game holds the folder: " + cause.folder, "Close the other copy" + again};
    case Kind::NoPlayerFolder:
        return {"No folder for the player's files: no home folder is known.", "Set HOME (or XDG_DATA_HOME)" + again};
    }
    // Reached only when the kind matches no case; ReportError then prints its blank line with
    // nothing beneath it.
    return {};
}

// The failure may come while a graphics screen is up, so text mode is set and the page cleared
// before the first line is printed. The message depends on the code alone, and the cause only adds
// lines below it. Since the function is declared noreturn, the call to End must not come back.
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
