// kalo in a web page: the game with sound, its data set packaged with the page, the
// player's files in the browser's storage.
#include <string>

#include "computer/computer_keys.h"
#include "flow/main_flow.h"
#include "platform/backend/key_sources.h"
#include "platform/backend/machine_devices.h"
#include "platform/devices/sound_blaster.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/process_end.h"
#include "platform/web/web_backend.h"
#include "round/game.h"
#include "sound/card_sound.h"

namespace {

// The packaged data set, only read, and the player's folder, kept in the browser's storage
// (the page mounts it before the game starts).
constexpr const char* kShipped = "/data";
constexpr const char* kPlayer = "/player";

} // namespace

int main() {
    kalo::platform::WebBackend backend;
    kalo::platform::Machine machine(backend);
    kalo::platform::FileSystem files(kShipped, kPlayer);
    files.SetWriteObserver([&](std::string_view path) { backend.FileWritten(machine, path); });
    files.SetSeedObserver([&](std::string_view path) { backend.FileSeeded(path); });
    // The computer plays the seats the game gives it (the level select's, or the address's).
    machine.Seats().given = backend.GivenSeats();
    kalo::computer::ComputerKeys computerKeys;
    kalo::platform::MachineKeySources::Set(machine, &computerKeys);
    kalo::Game game(machine, files, kalo::MakeCardSound());
    // A browser has no environment: the card sits where BLASTER's absence puts it.
    kalo::platform::SoundDevicesOf(machine).SetCardJumpers(
        kalo::platform::JumpersFromBlaster(machine.Environment("BLASTER")));
    backend.Attach(machine);
    try {
        kalo::RunMainFlow(game);
    } catch (const kalo::platform::ProcessEnd& end) {
        return end.status;
    }
    return 0;
}
