// A network match through a relay's room, as the programs start one: the relay and the room
// as the player typed them, the connection to the relay with its lobby before the match
// (the other machine, for the lockstep session, as a direct peer is), and the lines that tell
// the players how to meet there.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "assembly/net_match.h"
#include "net/address.h"
#include "net/room_protocol.h"
#include "replay/paced_channel.h"
#include "replay/room_channel.h"

namespace kalo {

// A room asked for: to host one on a relay, to join or watch one there by its code.
struct RoomRequest {
    net::RelayLobby::Want want = net::RelayLobby::Want::Host;
    net::Endpoint relay;
    std::string code; // the relay's form of it; empty for a host
    std::string relayText; // the relay as typed, for the lines that name it
};

// --host-room RELAY (want Host), --join-room RELAY/CODE (Join), --watch RELAY/CODE (Watch):
// the request, or one line saying what is wrong with the text.
struct RoomRequestParse {
    std::optional<RoomRequest> request;
    std::string error;
};
RoomRequestParse ParseRoomRequest(net::RelayLobby::Want want, std::string_view text);

// The connection to the relay, in its room: a PeerLink whose AwaitOpen waits until the room
// is ready for the match (a host's guest has come, a guest or a spectator is in), telling the
// room's code and the relay's news on the way; a player's promises kept within the relay's
// rate.
class RoomLink final : public PeerLink {
public:
    RoomLink(std::unique_ptr<PeerLink> transport, const RoomRequest& request, platform::RoomChannel::News news);

    uint16_t Port() const override { return 0; }
    std::optional<std::string> AwaitOpen(std::optional<std::chrono::milliseconds> atMost,
                                         const std::function<bool()>& stopped = {}) override;
    const std::string& Code() const { return room_.Code(); }

    bool Send(const net::Message& message) override { return paced_.Send(message); }
    std::optional<net::Message> Take() override { return paced_.Take(); }
    void Wait(std::chrono::microseconds atMost) override { paced_.Wait(atMost); }
    bool Open() const override { return paced_.Open(); }
    std::string Reason() const override { return paced_.Reason(); }
    void Close() override { paced_.Close(); }

private:
    std::unique_ptr<PeerLink> transport_;
    platform::RoomChannel room_;
    SteadyHostClock clock_;
    platform::PacedChannel paced_;
};

// Starts connecting to the relay for the room; nothing, with the line why, when this build
// has no network.
std::unique_ptr<RoomLink> EnterRoom(const RoomRequest& request, NetWaker& waker, platform::RoomChannel::News news,
                                    std::string& error);

// What a host tells once its room has a code (after the program's name): how a friend joins
// from a window or from the page, and how others watch.
std::string RoomInvitation(std::string_view program, std::string_view relayText, std::string_view code);

// How far behind the players' machines a spectator on the wall clock follows them: a few
// frames, so that the promises' jitter on the way does not stop it every frame.
inline constexpr int kWatchBehindFrames = 3;

} // namespace kalo
