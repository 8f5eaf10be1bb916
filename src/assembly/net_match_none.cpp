// A build without the network's link (Boost was missing): no network match.
#include "assembly/net_match.h"

namespace kalo {

namespace {
constexpr const char* kNoNetwork = "this build has no network play (Boost was missing when it was built)";
}

PeerListen ListenForPeer(const std::string&, uint16_t, NetWaker&) { return {nullptr, kNoNetwork}; }

std::unique_ptr<PeerLink> ConnectToPeer(const net::Endpoint&, NetWaker&, std::string& error) {
    error = kNoNetwork;
    return nullptr;
}

std::unique_ptr<PeerLink> ConnectToRelay(const net::Endpoint&, NetWaker&, std::string& error) {
    error = kNoNetwork;
    return nullptr;
}

} // namespace kalo
