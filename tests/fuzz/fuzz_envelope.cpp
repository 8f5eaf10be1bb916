// Fuzz target: any bytes as one wire message. It is read whole or refused with a fault
// (never partly); a message that is read is exactly the bytes its envelopes write again;
// every control message that reads is written back to what reads the same; and a client's
// lobby takes every envelope as an event, whatever the order.
#include <cstdlib>
#include <vector>

#include "net/room_protocol.h"
#include "net/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kalo::net;
    const std::span<const uint8_t> wire(data, size);
    std::vector<EnvelopeView> views;
    if (const std::optional<WireError> error = ReadEnvelopes(wire, views)) {
        if (!views.empty()) std::abort();
        return 0;
    }
    std::vector<uint8_t> again;
    for (const EnvelopeView& v : views) {
        if (v.payload.size() > kMaxPayloadBytes) std::abort();
        if (!AppendEnvelope(again, v.kind, v.payload)) std::abort();
    }
    if (again.size() != size || !std::equal(again.begin(), again.end(), data)) std::abort();

    RelayLobby lobbies[] = {RelayLobby(RelayLobby::Want::Host), RelayLobby(RelayLobby::Want::Join, "KXMTRA"),
                            RelayLobby(RelayLobby::Want::Watch, "KXMTRA")};
    for (const EnvelopeView& v : views) {
        if (ClassOf(v.kind) == KindClass::Control) {
            if (const std::optional<Control> control = ReadControl(v.kind, v.payload)) {
                const Message written = ToMessage(*control);
                if (written.kind != v.kind) std::abort();
                const std::optional<Control> reread = ReadControl(written.kind, written.payload);
                if (!reread || !(*reread == *control)) std::abort();
            }
        } else if (ReadControl(v.kind, v.payload)) {
            std::abort();
        }
        const Message message{v.kind, {v.payload.begin(), v.payload.end()}};
        for (RelayLobby& lobby : lobbies) {
            const RelayLobby::Event event = lobby.Take(message);
            if (event.type == RelayLobby::Event::Type::Match && ClassOf(v.kind) == KindClass::Control) std::abort();
        }
    }
    return 0;
}
