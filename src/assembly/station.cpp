// The game put together on a machine.
#include "assembly/station.h"

#include <string>
#include <utility>

#include "flow/main_flow.h"
#include "platform/backend/machine_access.h"

namespace kalo {

platform::FileSystem PlayerFileSystem(const std::filesystem::path& data, const std::filesystem::path& user) {
    return platform::FileSystem(data, user, kPlayerFiles);
}

Station::Station(platform::Backend& backend, platform::FileSystem files_, std::unique_ptr<SoundSystem> sound)
    : machine(backend), files(std::move(files_)), game(machine, files, std::move(sound)) {
    files.SetWriteObserver([this](std::string_view path) { machine.Event("write " + std::string(path)); });
}

platform::ProcessEnd Station::Run(std::optional<platform::CardJumpers> jumpers) {
    // The emulated card is jumpered where BLASTER says it is, as a real one would be set.
    platform::SoundDevicesOf(machine).SetCardJumpers(
        jumpers ? *jumpers : platform::JumpersFromBlaster(machine.Environment("BLASTER")));
    try {
        RunMainFlow(game);
    } catch (const platform::ProcessEnd& end) {
        return end;
    }
    return platform::ProcessEnd{0, platform::ProcessEnd::Reason::Program};
}

} // namespace kalo
