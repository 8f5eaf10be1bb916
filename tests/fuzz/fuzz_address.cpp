// Fuzz target: any text as a typed address of a host, a relay or a room. It is taken or
// refused with a line saying why; what is taken has a host of the characters a host has,
// a port from 1 to 65535, a path of printable characters, and a room code of the alphabet.
#include <cstdlib>
#include <string_view>

#include "net/address.h"
#include "net/room_code.h"

namespace {

void Check(const kalo::net::Endpoint& e) {
    if (e.host.empty() || e.port == 0 || e.target.empty() || e.target[0] != '/') std::abort();
    for (const char c : e.host + e.target)
        if (c <= ' ' || c > '~') std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kalo::net;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const bool path : {false, true}) {
        const EndpointParse parsed = ParseEndpoint(text, 7000, path);
        if (parsed.endpoint.has_value() == !parsed.error.empty()) std::abort();
        if (parsed.endpoint) {
            Check(*parsed.endpoint);
            if (!path && parsed.endpoint->target != "/") std::abort();
        }
    }
    const RoomAddressParse room = ParseRoomAddress(text, 7086);
    if (room.relay.has_value() == !room.error.empty()) std::abort();
    if (room.relay) {
        Check(*room.relay);
        if (NormalizeRoomCode(room.code) != room.code) std::abort();
    }
    if (const std::optional<std::string> code = NormalizeRoomCode(text))
        if (NormalizeRoomCode(*code) != *code) std::abort();
    return 0;
}
