// The messages of a match in lockstep, each with its writer and its reader side by side.
// They travel as the network's envelopes (net/wire.h: a version, a kind, a bounded payload);
// a reader takes only what its writer writes, every byte of it and within bounds, and gives
// nothing for anything else.
//
//   start  (record)    the host's start, the recording's head, in parts: u8 part, u8 parts, bytes
//   ready  (record)    the guest's answer: u64 input delay, u64 round trip (microseconds)
//   keys   (record)    u8 side, u64 machine time, the key (1 or 2 bytes)
//   end    (record)    u8 side, u8 exit (1) or stop (0), u8 status, u64 machine time
//   promise            u8 side, u64 machine time: no more keys of that side up to it
//   digest             u8 side, u32 second, 16 bytes (DigestOfShow)
//   ping, pong         u32 number, u64 the sender's clock
//   bye                u8 reason, a text of up to 255 bytes
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/wire.h"
#include "replay/lockstep_rules.h"
#include "replay/recording.h"

namespace kalo::platform {

// The start in parts of at most this many bytes, and at most so many parts.
inline constexpr std::size_t kStartPartBytes = net::kMaxPayloadBytes - 2;
inline constexpr std::size_t kMaxStartParts = 16;

// The start's messages; none when the head is too long to send.
std::vector<net::Message> WriteStart(std::string_view head);
struct StartPart {
    uint8_t index = 0;
    uint8_t count = 0;
    std::string bytes;
    bool operator==(const StartPart&) const = default;
};
std::optional<StartPart> ReadStartPart(std::span<const uint8_t> payload);

// The start put together from its parts, in order.
class StartAssembly {
public:
    // Nothing when the part is taken; else what is wrong with it.
    std::optional<std::string> Add(const StartPart& part);
    bool Complete() const { return count_ > 0 && next_ == count_; }
    const std::string& Head() const { return head_; }

private:
    uint8_t next_ = 0;
    uint8_t count_ = 0;
    std::string head_;
};

struct ReadyMessage {
    int64_t inputDelayMicros = 0;
    int64_t roundTripMicros = 0;
    bool operator==(const ReadyMessage&) const = default;
};
net::Message WriteReady(const ReadyMessage& ready);
std::optional<ReadyMessage> ReadReady(std::span<const uint8_t> payload);

net::Message WriteKey(const MatchKey& key);
std::optional<MatchKey> ReadKey(std::span<const uint8_t> payload);

struct EndMessage {
    Side side = Side::Host;
    RecordedEnd end;
    bool operator==(const EndMessage&) const = default;
};
net::Message WriteEnd(const EndMessage& end);
std::optional<EndMessage> ReadEnd(std::span<const uint8_t> payload);

struct PromiseMessage {
    Side side = Side::Host;
    int64_t micros = 0;
    bool operator==(const PromiseMessage&) const = default;
};
net::Message WritePromise(const PromiseMessage& promise);
std::optional<PromiseMessage> ReadPromise(std::span<const uint8_t> payload);

struct DigestMessage {
    Side side = Side::Host;
    int64_t second = 0;
    ShowDigest digest{};
    bool operator==(const DigestMessage&) const = default;
};
net::Message WriteDigest(const DigestMessage& digest);
std::optional<DigestMessage> ReadDigest(std::span<const uint8_t> payload);

struct PingMessage {
    uint32_t number = 0;
    uint64_t stamp = 0;
    bool operator==(const PingMessage&) const = default;
};
net::Message WritePing(const PingMessage& ping, bool pong);
std::optional<PingMessage> ReadPing(std::span<const uint8_t> payload);

enum class ByeReason : uint8_t {
    Leaving = 1, // the game on that side ended, or its player left
    Refused = 2, // the guest cannot play the host's machine (another data set or build)
    Disagreed = 3, // the machines' digests differ
    Fault = 4, // the other side broke the rules
};
struct ByeMessage {
    ByeReason reason = ByeReason::Leaving;
    std::string text;
    bool operator==(const ByeMessage&) const = default;
};
net::Message WriteBye(const ByeMessage& bye);
std::optional<ByeMessage> ReadBye(std::span<const uint8_t> payload);

} // namespace kalo::platform
