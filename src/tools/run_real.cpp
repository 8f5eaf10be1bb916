// The game on the real machine.
#include "tools/run_real.h"

#include <string>

#include "flow/main_flow.h"
#include "game.h"
#include "platform/files.h"
#include "platform/devices/sound_blaster.h"
#include "platform/machine.h"
#include "platform/process_end.h"
#include "platform/sdl/sdl_backend.h"

namespace kalo {

namespace {

// The audio device pulls from the machine: it is closed before the machine goes.
struct CloseBackend {
    platform::SdlBackend& backend;
    ~CloseBackend() { backend.Close(); }
};

} // namespace

int RunOnRealMachine(std::unique_ptr<SoundSystem> sound, RealOptions options) {
    platform::SdlBackend backend(platform::SdlBackend::Options{options.audio});
    platform::Machine machine(backend);
    CloseBackend closeFirst{backend};
    platform::FileSystem files(".");
    files.SetWriteObserver([&machine](std::string_view path) { machine.Event("write " + std::string(path)); });
    Game game(machine, files, std::move(sound));
    // The emulated card is jumpered where BLASTER says it is, as a real one would be set.
    machine.Sound().SetCardJumpers(platform::JumpersFromBlaster(machine.Environment("BLASTER")));
    try {
        RunMainFlow(game);
    } catch (const platform::ProcessEnd& end) {
        return end.status;
    }
    return 0;
}

} // namespace kalo
