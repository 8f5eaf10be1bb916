// Typed addresses, read strictly: host names of letters, digits, dots and dashes, IPv6 in
// brackets, ports 1 to 65535, paths of printable characters.
#include "net/address.h"

#include <cctype>

#include "net/room_code.h"

namespace kalo::net {
namespace {

// Turns typed text into an Endpoint, or into one line saying why it cannot be one. ParseEndpoint
// takes the text apart from the left: scheme, path, then host and port, with a check for the host,
// the path and the port. ParseRoomAddress cuts the code off at the last slash and hands the rest
// to ParseEndpoint, so a relay in a room address obeys the same rules. HostHeader goes the other
// way and puts back the brackets that parsing took off. Nothing is kept between calls.
constexpr std::size_t kMaxHost = 253;
constexpr std::size_t kMaxTarget = 200;

bool IsHostName(std::string_view host) {
    if (host.empty() || host.size() > kMaxHost || host.front() == '-' || host.front() == '.') return false;
    for (const char c : host)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return false;
    return true;
}

bool IsIpv6(std::string_view host) {
    if (host.size() < 2 || host.size() > 45) return false;
    for (const char c : host)
        if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    return host.find(':') != std::string_view::npos;
}

bool IsTarget(std::string_view target) {
    if (target.empty() || target.front() != '/' || target.size() > kMaxTarget) return false;
    for (const char c : target)
        if (c <= ' ' || c > '~') return false;
    return true;
}

std::optional<uint16_t> ParsePort(std::string_view text) {
    // At most five digits keeps value at 99999 or less, so the sum below cannot overflow.
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    // "0", "65536" and "080" all end here; a leading zero is refused even when the number would
    // fit.
    if (value == 0 || value > 65535 || (text.size() > 1 && text.front() == '0')) return std::nullopt;
    return static_cast<uint16_t>(value);
}

// 'text' and what is wrong with it, as one line (appended piece by piece: GCC 12 sees
// overlaps at -O3 in a literal added to a string that are not there).
std::string Quoted(std::string_view text, std::string_view why) {
    std::string line = "'";
    line += text;
    line += "' ";
    line += why;
    return line;
}

} // namespace

EndpointParse ParseEndpoint(std::string_view text, uint16_t defaultPort, bool allowPath) {
    // Captures the whole text, so the message quotes what was typed and not the piece left in
    // rest.
    const auto fail = [text](std::string_view why) {
        std::string line = Quoted(text, "is no address: ");
        line += why;
        return EndpointParse{std::nullopt, line};
    };
    std::string_view rest = text;
    if (rest.starts_with("wss://")) return fail("wss:// is not spoken here; give the relay's ws:// address");
    if (rest.starts_with("ws://")) {
        if (!allowPath) return fail("give HOST or HOST:PORT");
        rest.remove_prefix(5);
    }
    Endpoint endpoint;
    // The path comes off before the port is looked for, so a colon in it does no harm:
    // "relay:81/a:b" gives the target "/a:b" and leaves "relay:81". Without a slash the target
    // stays "/".
    if (const std::size_t slash = rest.find('/'); slash != std::string_view::npos) {
        if (!allowPath) return fail("give HOST or HOST:PORT");
        endpoint.target = std::string(rest.substr(slash));
        if (!IsTarget(endpoint.target)) return fail("the path holds characters a path may not");
        rest = rest.substr(0, slash);
    }
    std::string_view port;
    if (rest.starts_with('[')) {
        // "[::1]:80" has its ']' at 4: the host is "::1", rest becomes ":80" and the port "80".
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos) return fail("an IPv6 address without its ']'");
        endpoint.host = std::string(rest.substr(1, close - 1));
        if (!IsIpv6(endpoint.host)) return fail("not an IPv6 address in the brackets");
        rest.remove_prefix(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return fail("something after the ']' that is no port");
            port = rest.substr(1);
            if (port.empty()) return fail("a ':' without a port");
        }
    } else {
        // An IPv6 address without brackets fails here: "::1" splits at its first colon into an
        // empty host, which IsHostName refuses.
        const std::size_t colon = rest.find(':');
        endpoint.host = std::string(rest.substr(0, colon));
        if (colon != std::string_view::npos) {
            port = rest.substr(colon + 1);
            if (port.empty()) return fail("a ':' without a port");
        }
        if (!IsHostName(endpoint.host)) return fail("not a host name or address");
    }
    // A colon with nothing after it has been refused above, so an empty port means that none was
    // typed.
    if (port.empty()) {
        endpoint.port = defaultPort;
    } else {
        const std::optional<uint16_t> number = ParsePort(port);
        if (!number) return fail("the port is not a number from 1 to 65535");
        endpoint.port = *number;
    }
    return {endpoint, {}};
}

RoomAddressParse ParseRoomAddress(std::string_view text, uint16_t defaultPort) {
    const std::size_t slash = text.rfind('/');
    if (slash == std::string_view::npos || slash == 0)
        return {std::nullopt, {}, Quoted(text, "is no room: give RELAY/CODE")};
    // The last slash divides, so a relay may have a path of its own: "relay/game/CODE" gives the
    // target "/game".
    const std::optional<std::string> code = NormalizeRoomCode(text.substr(slash + 1));
    if (!code) return {std::nullopt, {}, Quoted(text.substr(slash + 1), "is no room code")};
    EndpointParse parsed = ParseEndpoint(text.substr(0, slash), defaultPort, true);
    if (!parsed.endpoint) return {std::nullopt, {}, parsed.error};
    return {parsed.endpoint, *code, {}};
}

std::string HostHeader(const Endpoint& endpoint) {
    // IsHostName lets no colon through, so a parsed host with a colon is IPv6: "::1" with port 80
    // becomes "[::1]:80".
    const bool v6 = endpoint.host.find(':') != std::string::npos;
    return (v6 ? "[" + endpoint.host + "]" : endpoint.host) + ":" + std::to_string(endpoint.port);
}

} // namespace kalo::net
