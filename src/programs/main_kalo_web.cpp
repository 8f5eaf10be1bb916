// kalo in a web page: the game with sound, its data set packaged with the page, the
// player's files in the browser's storage; or a match in a relay's room, when the page's
// address asks for one.
#include <optional>
#include <string>

#include "assembly/station.h"
#include "assembly/web_match.h"
#include "computer/computer_keys.h"
#include "platform/backend/machine_access.h"
#include "platform/web/web_backend.h"
#include "sound/card_sound.h"

namespace {

// The packaged data set, only read, and the player's folder, kept in the browser's storage
// (the page mounts it before the game starts).
constexpr const char* kShipped = "/data";
constexpr const char* kPlayer = "/player";

} // namespace

int main() {
    kalo::platform::WebBackend backend;
    if (const std::optional<kalo::PageRoomRequest> room = kalo::PageRoom())
        return kalo::PlayRoomOnPage(backend, *room, {kShipped, kPlayer});
    kalo::Station station(backend, kalo::PlayerFileSystem(kShipped, kPlayer), kalo::MakeCardSound());
    // A file written goes to the event log and, if it is one of the player's, to the storage.
    station.files.SetWriteObserver([&](std::string_view path) { backend.FileWritten(station.machine, path); });
    station.files.SetSeedObserver([&](std::string_view path) { backend.FileSeeded(path); });
    backend.Attach(station.machine);
    // The computer plays the seats the game gives it (the level select's, or the address's).
    station.machine.Seats().given = backend.GivenSeats();
    kalo::computer::ComputerKeys computerKeys;
    kalo::platform::AttachKeySource(station.machine, computerKeys);
    // A browser has no environment: the card sits where BLASTER's absence puts it.
    const int status = station.Run().status;
    kalo::platform::DetachKeySource(station.machine, computerKeys);
    return status;
}
