// A guest that breaks the rules, for the tests of a host's game: it joins a host on
// 127.0.0.1 as a guest does (it takes the start and says it is ready), promises a while,
// then does one wrong thing and reads until the host ends the connection.
//
//   hostile_guest PORT CASE    CASE: text, junk, too-long, bad-key, key-in-the-past,
//                                    promise-back, digest-out-of-order, flood, disagree
//                                    (a digest of another picture: a machine that parted)
// Exit status 0 when the host closed the connection after the wrong thing, 1 when it did
// not within its time, 2 for a bad command line or an opening that failed.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "net_clients.h"
#include "replay/lockstep_messages.h"

using namespace kalo;
using namespace kalo::net;
using namespace kalo::net::test;
using platform::Side;

namespace {

std::vector<uint8_t> Wire(std::initializer_list<Message> messages) {
    std::vector<uint8_t> wire;
    for (const Message& m : messages) AppendEnvelope(wire, m.kind, m.payload);
    return wire;
}

Message Promise(int64_t micros) { return platform::WritePromise({Side::Guest, micros}); }

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: hostile_guest PORT CASE\n");
        return 2;
    }
    const auto port = static_cast<uint16_t>(std::atoi(argv[1]));
    const std::string which = argv[2];
    RawClient client(port);
    if (!client.Connected() || !client.Upgrade(port)) {
        std::fprintf(stderr, "hostile_guest: cannot reach the host\n");
        return 2;
    }
    // The opening: the start whole, then ready at once (no round trip measured).
    platform::StartAssembly start;
    while (!start.Complete()) {
        const std::optional<Frame> frame = client.ReadFrame(Clock::now() + kPatience);
        if (!frame) {
            std::fprintf(stderr, "hostile_guest: no start came\n");
            return 2;
        }
        std::vector<EnvelopeView> views;
        if (frame->opcode != 0x2 || ReadEnvelopes(frame->payload, views)) continue;
        for (const EnvelopeView& v : views)
            if (v.kind == Kind::Start)
                if (const auto part = platform::ReadStartPart(v.payload)) start.Add(*part);
    }
    const int64_t delay = platform::InputDelayMicros(2);
    client.SendBinary(Wire({platform::WriteReady({delay, 0}), Promise(2'000'000)}));
    // The host plays a while on that promise.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    std::vector<uint8_t> guestKey{static_cast<uint8_t>(platform::GuestKey::Up)};
    const std::string key(guestKey.begin(), guestKey.end());
    if (which == "text") {
        client.SendFrame(0x81, std::vector<uint8_t>{'h', 'i'});
    } else if (which == "junk") {
        client.SendBinary(std::vector<uint8_t>{9, 0x41, 0, 1, 0});
    } else if (which == "too-long") {
        client.SendBinary(std::vector<uint8_t>(kMaxWireMessageBytes + 1024, 0));
    } else if (which == "bad-key") {
        client.SendBinary(Wire({Message{Kind::Keys, {2, 0, 0}}}));
    } else if (which == "key-in-the-past") {
        client.SendBinary(Wire({Promise(3'000'000), platform::WriteKey({Side::Guest, 2'500'000, key})}));
    } else if (which == "promise-back") {
        client.SendBinary(Wire({Promise(3'000'000), Promise(2'500'000)}));
    } else if (which == "digest-out-of-order") {
        client.SendBinary(Wire({platform::WriteDigest({Side::Guest, 5, {}})}));
    } else if (which == "disagree") {
        // In order and within its promise, but not what the host's machine showed.
        platform::ShowDigest other{};
        other.fill(0x5a);
        client.SendBinary(Wire({Promise(3'000'000), platform::WriteDigest({Side::Guest, 0, other})}));
    } else if (which == "flood") {
        // Good messages, far more of them than a player's machine sends.
        for (int i = 0; i < 4000 && client.SendBinary(Wire({Promise(2'000'000 + i)})); ++i) {}
    } else {
        std::fprintf(stderr, "hostile_guest: no case %s\n", which.c_str());
        return 2;
    }
    const RawClient::Seen seen = client.ReadUntilEnd(true, Clock::now() + std::chrono::seconds(20));
    if (!seen.ended && !seen.closeCode) {
        std::fprintf(stderr, "hostile_guest: the host did not close the connection\n");
        return 1;
    }
    return 0;
}
