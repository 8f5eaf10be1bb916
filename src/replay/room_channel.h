// A match's channel through a relay's room: the relay's lobby first (hello, then host a
// room, join one by its code or watch one), then the other side's messages as they come,
// so the lockstep session plays through a relay as it plays directly. The relay's own news
// (the room's code, the guest's coming, a player leaving, the spectators' count) goes to the
// program; a player leaving the room closes the channel for the one left.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "net/room_protocol.h"
#include "replay/lockstep_session.h"

namespace kalo::platform {

class RoomChannel final : public MatchChannel {
public:
    struct News {
        // A host's room has its code: the players share it.
        std::function<void(const std::string& code)> room;
        // So many spectators watch now (the players hear it).
        std::function<void(int count)> watchers;
        // A line for the player: the guest came, a player left.
        std::function<void(const std::string& line)> notice;
    };

    // transport: the connection to the relay (its messages as they come, the lobby's too).
    // It must outlive this one. code: the room to join or watch, as typed.
    RoomChannel(MatchChannel& transport, net::RelayLobby::Want want, std::string_view code, News news);

    // Sends the lobby's opening (once the transport is open, or queued until it is).
    void Begin();
    // Waits until the room is ready for the match: a host's guest has come; a guest or a
    // spectator is in the room. Nothing then, or why not, as one line (refused, the relay
    // closed, the time passed, stopped).
    std::optional<std::string> AwaitRoom(HostClock& clock, std::optional<int64_t> timeoutMicros,
                                         const std::function<bool()>& stopped = {});
    // Takes what has come without waiting; true once the room is ready.
    bool PollRoom();
    const std::string& Code() const { return lobby_.Code(); }

    bool Send(const net::Message& message) override;
    std::optional<net::Message> Take() override;
    void Wait(std::chrono::microseconds atMost) override;
    bool Open() const override;
    std::string Reason() const override;
    void Close() override;

private:
    // Takes the transport's messages into the inbox, handling the relay's own.
    void Pump();
    void Handle(const net::Message& message);
    void Shut(const std::string& reason);

    MatchChannel& transport_;
    net::RelayLobby::Want want_;
    net::RelayLobby lobby_;
    News news_;
    std::deque<net::Message> inbox_;
    bool begun_ = false;
    bool ready_ = false;
    // Players who left the room (a spectator's: both gone closes it).
    bool hostLeft_ = false;
    bool guestLeft_ = false;
    std::optional<std::string> closed_;
};

} // namespace kalo::platform
