// kalo in a web page: the game with sound, its data set packaged with the page, the
// player's files in the browser's storage.
#include <filesystem>
#include <string>
#include <system_error>

#include "flow/main_flow.h"
#include "game.h"
#include "platform/devices/sound_blaster.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/process_end.h"
#include "platform/web/web_backend.h"
#include "sound/card_sound.h"

namespace {

namespace fs = std::filesystem;

// The packaged data set, the player's folder (kept in the browser's storage) and the one
// folder the game sees: the shipped folders as they are, "system/" from the player's folder,
// where every file the shipped set has and the player's folder lacks is copied first.
const fs::path kShipped = "/data";
const fs::path kPlayer = "/player";
const fs::path kGame = "/game";

void LayOutFolders() {
    std::error_code error;
    fs::create_directories(kPlayer / "system", error);
    for (const fs::directory_entry& entry : fs::directory_iterator(kShipped / "system", error)) {
        const fs::path kept = kPlayer / "system" / entry.path().filename();
        if (!fs::exists(kept, error)) fs::copy_file(entry.path(), kept, error);
    }
    fs::create_directories(kGame, error);
    for (const char* folder : {"bmp", "sprites", "sounds"}) fs::create_directory_symlink(kShipped / folder, kGame / folder, error);
    fs::create_directory_symlink(kPlayer / "system", kGame / "system", error);
}

} // namespace

int main() {
    kalo::platform::WebBackend backend;
    kalo::platform::Machine machine(backend);
    LayOutFolders();
    kalo::platform::FileSystem files(kGame);
    files.SetWriteObserver([&](std::string_view path) { backend.FileWritten(machine, path); });
    kalo::Game game(machine, files, kalo::MakeCardSound());
    // A browser has no environment: the card sits where BLASTER's absence puts it.
    machine.Sound().SetCardJumpers(kalo::platform::JumpersFromBlaster(machine.Environment("BLASTER")));
    backend.Attach(machine);
    try {
        kalo::RunMainFlow(game);
    } catch (const kalo::platform::ProcessEnd& end) {
        return end.status;
    }
    return 0;
}
