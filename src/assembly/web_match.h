// A match through a relay's room, played in the page: the browser's own WebSocket to the
// relay (the page's script holds it; the game takes its messages and sends its own through
// it), the room's lobby, and the lockstep session or the spectator's on the page's machine.
// The same messages and rules as the programs', so a page and a window play one match.
#pragma once

#include <optional>
#include <string>

#include "net/room_protocol.h"
#include "platform/web/web_backend.h"

namespace kalo {

// The room the page's address or panel asks for: to host one, or to join or watch one by
// its code; the relay's WebSocket address as the page made it.
struct PageRoomRequest {
    net::RelayLobby::Want want = net::RelayLobby::Want::Host;
    std::string url;
    std::string code; // as typed; empty for a host
};

// What the page asks for; nothing when it plays alone.
std::optional<PageRoomRequest> PageRoom();

// Where the page finds its data set and keeps the player's files.
struct PageFolders {
    std::string shipped;
    std::string player;
};

// Plays the room's match on the page's backend, from the lobby to the end; the program's
// status. The host plays on the player's own files (and stores what the game writes), a
// guest and a spectator on the host's, in a scratch folder.
int PlayRoomOnPage(platform::WebBackend& backend, const PageRoomRequest& request, const PageFolders& folders);

} // namespace kalo
