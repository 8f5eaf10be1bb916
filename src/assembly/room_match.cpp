// A network match through a relay's room.
#include "assembly/room_match.h"

#include "common/printable.h"

namespace kalo {

RoomRequestParse ParseRoomRequest(net::RelayLobby::Want want, std::string_view text) {
    RoomRequest request;
    request.want = want;
    if (want == net::RelayLobby::Want::Host) {
        // A host names only the relay, so the code stays empty until the relay gives one.
        const net::EndpointParse parsed = net::ParseEndpoint(text, net::kDefaultRelayPort, true);
        if (!parsed.endpoint) return {std::nullopt, parsed.error};
        request.relay = *parsed.endpoint;
        request.relayText = std::string(text);
        return {request, {}};
    }
    const net::RoomAddressParse parsed = net::ParseRoomAddress(text, net::kDefaultRelayPort);
    if (!parsed.relay) return {std::nullopt, parsed.error};
    request.relay = *parsed.relay;
    request.code = parsed.code;
    // Cuts at the last slash, so RELAY/CODE leaves RELAY as it was typed, for the lines shown to
    // players.
    request.relayText = std::string(text.substr(0, text.rfind('/')));
    return {request, {}};
}

// The members are built in the order the class declares them: room_ holds on to the transport,
// paced_ to room_ and clock_. Reordering the declarations would hand out references to members not
// yet built. The transport must not be null.
RoomLink::RoomLink(std::unique_ptr<PeerLink> transport, const RoomRequest& request, platform::RoomChannel::News news)
    : transport_(std::move(transport)),
      room_(*transport_, request.want, request.code, std::move(news)),
      paced_(room_, clock_) {
    // The lobby is begun here, before AwaitOpen has seen the connection open.
    room_.Begin();
}

std::optional<std::string> RoomLink::AwaitOpen(std::optional<std::chrono::milliseconds> atMost,
                                               const std::function<bool()>& stopped) {
    const int64_t began = clock_.Micros();
    // The relay answers its connection first (within the time given, as a host would).
    constexpr std::chrono::milliseconds kRelayAnswer{15'000};
    // A shorter limit of the caller's wins; a host that waits without limit still gives up on a
    // silent relay after 15 s.
    const std::chrono::milliseconds connect = atMost ? std::min(*atMost, kRelayAnswer) : kRelayAnswer;
    if (auto why = transport_->AwaitOpen(connect, stopped)) return "cannot reach the relay: " + *why;
    std::optional<int64_t> left;
    // Both waits share one limit, counted in microseconds: of 15 s given, a connection that took 2
    // s leaves 13,000,000. The floor of 0 covers a first wait that overran. Without a limit, left
    // stays empty.
    if (atMost) left = std::max<int64_t>(0, atMost->count() * 1000 - (clock_.Micros() - began));
    return room_.AwaitRoom(clock_, left, stopped);
}

std::unique_ptr<RoomLink> EnterRoom(const RoomRequest& request, NetWaker& waker, platform::RoomChannel::News news,
                                    std::string& error) {
    std::unique_ptr<PeerLink> transport = ConnectToRelay(request.relay, waker, error);
    // The error text was filled in by ConnectToRelay; returning here also keeps RoomLink from
    // dereferencing a null transport.
    if (!transport) return nullptr;
    return std::make_unique<RoomLink>(std::move(transport), request, std::move(news));
}

std::string RoomInvitation(std::string_view program, std::string_view relayText, std::string_view code) {
    // The relay's text came from the command line, so it goes through Printable before it is
    // shown.
    const std::string p(program), relay = Printable(relayText), c(code);
    return "your room is " + c + ": a friend joins with `" + p + " --join-room " + relay + "/" + c +
           "` (or on the page, with the code " + c + "); others watch with `" + p + " --watch " + relay + "/" + c + "`";
}

} // namespace kalo
