// Typed addresses of a host to join, a relay and a room on a relay.
#include <gtest/gtest.h>

#include "net/address.h"

namespace kalo::net {
namespace {

// The fallback port 7000 shows up only where the text gives none: "[fe80::1]" yields 7000,
// "[::1]:99" yields 99. A written port must be 1 to 65535 without a leading zero, so "host:0",
// "host:65536" and "host:080" are refused.
TEST(Address, HostsAndRelaysAreReadWithTheirPortsAndPaths) {
    const struct {
        const char* text;
        bool allowPath;
        // Holds the host without its brackets, and "/" as the path when none was typed; nullopt
        // marks a text that must be refused.
        std::optional<Endpoint> endpoint;
    } cases[] = {
        {"example.org", false, Endpoint{"example.org", 7000, "/"}},
        {"example.org:1234", false, Endpoint{"example.org", 1234, "/"}},
        {"127.0.0.1:65535", false, Endpoint{"127.0.0.1", 65535, "/"}},
        {"[::1]:99", false, Endpoint{"::1", 99, "/"}},
        {"[fe80::1]", false, Endpoint{"fe80::1", 7000, "/"}},
        {"my-box.local", false, Endpoint{"my-box.local", 7000, "/"}},
        {"relay.example.org/kalo", true, Endpoint{"relay.example.org", 7000, "/kalo"}},
        {"ws://relay.example.org:80/kalo/relay", true, Endpoint{"relay.example.org", 80, "/kalo/relay"}},
        {"ws://relay.example.org", true, Endpoint{"relay.example.org", 7000, "/"}},
        {"", false, std::nullopt},
        {":80", false, std::nullopt},
        {"host:", false, std::nullopt},
        {"host:0", false, std::nullopt},
        {"host:65536", false, std::nullopt},
        {"host:080", false, std::nullopt},
        {"host:8o", false, std::nullopt},
        {"host:80:90", false, std::nullopt},
        {"[::1", false, std::nullopt},
        {"[zz]:1", false, std::nullopt},
        {"[::1]x", false, std::nullopt},
        {"-host", false, std::nullopt},
        {"ho st", false, std::nullopt},
        {"host;rm", false, std::nullopt},
        {"host/path", false, std::nullopt},
        {"ws://host", false, std::nullopt},
        {"wss://host/kalo", true, std::nullopt},
        {"http://host", true, std::nullopt},
        {"host/pa th", true, std::nullopt},
        {"host/\x7f", true, std::nullopt},
    };
    for (const auto& c : cases) {
        const EndpointParse parsed = ParseEndpoint(c.text, 7000, c.allowPath);
        EXPECT_EQ(parsed.endpoint, c.endpoint) << c.text;
        // Exactly one of endpoint and error is set, so a refusal always carries a message.
        EXPECT_EQ(parsed.error.empty(), c.endpoint.has_value()) << c.text << ": " << parsed.error;
    }
}

TEST(Address, ARoomIsARelayAndACodeAfterTheLastSlash) {
    const struct {
        const char* text;
        std::optional<Endpoint> relay;
        // Expected in capitals even when typed small ("kxmtra"), and empty when the address is
        // refused, as for the too short "KXM".
        const char* code;
    } cases[] = {
        {"relay.example.org/kxmtra", Endpoint{"relay.example.org", 7086, "/"}, "KXMTRA"},
        {"relay.example.org:9000/BKXMTRA", Endpoint{"relay.example.org", 9000, "/"}, "BKXMTRA"},
        {"ws://relay.example.org/kalo/KXMTRA", Endpoint{"relay.example.org", 7086, "/kalo"}, "KXMTRA"},
        {"[::1]:5/KXMTRA", Endpoint{"::1", 5, "/"}, "KXMTRA"},
        {"relay.example.org", std::nullopt, ""},
        {"relay.example.org/", std::nullopt, ""},
        {"relay.example.org/KXM", std::nullopt, ""},
        {"/KXMTRA", std::nullopt, ""},
        {"bad host/KXMTRA", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const RoomAddressParse parsed = ParseRoomAddress(c.text, 7086);
        EXPECT_EQ(parsed.relay, c.relay) << c.text;
        EXPECT_EQ(parsed.code, c.code) << c.text;
        EXPECT_EQ(parsed.error.empty(), c.relay.has_value()) << c.text;
    }
}

// An Endpoint keeps "::1" bare, so the brackets must come back here, or the address's colons would
// run into the port's.
TEST(Address, TheHostHeaderPutsAnIpv6AddressInBrackets) {
    EXPECT_EQ(HostHeader(Endpoint{"::1", 99, "/"}), "[::1]:99");
    // The path "/kalo" stays out of the header.
    EXPECT_EQ(HostHeader(Endpoint{"relay.example.org", 7086, "/kalo"}), "relay.example.org:7086");
}

} // namespace
} // namespace kalo::net
