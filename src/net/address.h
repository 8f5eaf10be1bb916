// Addresses as a player types them: HOST[:PORT] for a machine to join, a relay as
// HOST[:PORT][/PATH] or ws://HOST[:PORT][/PATH], and a room on a relay as RELAY/CODE.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kalo::net {

struct Endpoint {
    std::string host; // a name, an IPv4 address or an IPv6 address (without brackets)
    uint16_t port = 0;
    std::string target = "/"; // the path of the WebSocket's upgrade request
    bool operator==(const Endpoint&) const = default;
};

// An address or a line saying what is wrong with it.
struct EndpointParse {
    std::optional<Endpoint> endpoint;
    std::string error;
};

// HOST[:PORT] (an IPv6 address in brackets), or, with allowPath, also HOST[:PORT]/PATH and
// ws://HOST[:PORT][/PATH]. Port 0 is no port here; defaultPort stands in for a missing one.
EndpointParse ParseEndpoint(std::string_view text, uint16_t defaultPort, bool allowPath);

struct RoomAddressParse {
    std::optional<Endpoint> relay;
    std::string code; // normalized
    std::string error;
};

// RELAY/CODE: the relay's address (as ParseEndpoint with a path) and a room code after the
// last slash.
RoomAddressParse ParseRoomAddress(std::string_view text, uint16_t defaultPort);

// The Host header's value for an endpoint: the host (IPv6 in brackets) and the port.
std::string HostHeader(const Endpoint& endpoint);

} // namespace kalo::net
