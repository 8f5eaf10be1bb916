// The messages Vornix machines and the relay exchange. Each is an envelope: a version, a
// kind and a bounded payload. One WebSocket message carries one or more whole envelopes,
// so a sender may pass on everything it has in one write. The kind says what the relay does
// with a message: control messages are between a client and the relay, record messages are
// the match as a recording keeps it (kept for spectators), transient ones are passed on only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kalo::net {

inline constexpr uint8_t kWireVersion = 1;
// Version, kind and the payload's length (two bytes, most significant first).
inline constexpr std::size_t kEnvelopeHeaderBytes = 4;
inline constexpr std::size_t kMaxPayloadBytes = 16 * 1024;
// The longest WebSocket message either side sends or takes.
inline constexpr std::size_t kMaxWireMessageBytes = 64 * 1024;

enum class Kind : uint8_t {
    // Between a client and the relay; never passed on.
    Hello = 0x01,
    Welcome = 0x02,
    HostRoom = 0x03,
    Room = 0x04,
    JoinRoom = 0x05,
    Watch = 0x06,
    Joined = 0x07,
    PeerJoined = 0x08,
    PeerLeft = 0x09,
    Refused = 0x0a,
    Watchers = 0x0b,
    // The match's record: its start (the recording's header), the guest's answer to it (the
    // input delay it chose), its keys and its end.
    Start = 0x40,
    Keys = 0x41,
    End = 0x42,
    Ready = 0x43,
    // Transient match messages: promises, digests, round-trip pings, a peer's goodbye.
    Promise = 0x80,
    Digest = 0x81,
    Ping = 0x82,
    Pong = 0x83,
    Bye = 0x84,
};

enum class KindClass { Control, Record, Transient };

// The kind a byte names, or nothing for a byte that names none.
std::optional<Kind> KindFromByte(uint8_t byte);
KindClass ClassOf(Kind kind);
std::string_view KindName(Kind kind);

// One envelope inside a received wire message: views into the message's bytes.
struct EnvelopeView {
    Kind kind = Kind::Hello;
    std::span<const uint8_t> payload;
    std::span<const uint8_t> bytes; // the whole envelope, header included
};

enum class WireError { Empty, TooLong, Truncated, Version, UnknownKind, PayloadTooLong };
std::string_view WireErrorText(WireError error);

// Reads one wire message whole: its envelopes in order into out (cleared first), or the
// first fault, and then out is left empty.
std::optional<WireError> ReadEnvelopes(std::span<const uint8_t> wire, std::vector<EnvelopeView>& out);

// The bytes of one envelope in a wire message: its header and payload. False, and nothing
// appended, when the payload is longer than an envelope holds.
bool AppendEnvelope(std::vector<uint8_t>& wire, Kind kind, std::span<const uint8_t> payload);

// The length of the envelope at the start of bytes, which hold whole checked envelopes.
std::size_t EnvelopeLengthAt(std::span<const uint8_t> bytes);

// An envelope held on its own, as a client takes it off the wire.
struct Message {
    Kind kind = Kind::Hello;
    std::vector<uint8_t> payload;
    bool operator==(const Message&) const = default;
};

// Big-endian numbers and short texts into a payload.
class ByteWriter {
public:
    explicit ByteWriter(std::vector<uint8_t>& out) : out_(out) {}
    void U8(uint8_t value) { out_.push_back(value); }
    void U16(uint16_t value);
    void U32(uint32_t value);
    void U64(uint64_t value);
    // A text of up to 255 bytes, after its length; a longer one is cut at 255.
    void Text(std::string_view text);
    void Bytes(std::span<const uint8_t> bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }

private:
    std::vector<uint8_t>& out_;
};

// Reads what ByteWriter writes. Reading past the end gives zeros and marks the reader
// failed; Done() holds when every read fitted and every byte was read.
class ByteReader {
public:
    explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    uint8_t U8();
    uint16_t U16();
    uint32_t U32();
    uint64_t U64();
    std::string Text();
    std::span<const uint8_t> Rest();
    bool Failed() const { return failed_; }
    bool Done() const { return !failed_ && at_ == bytes_.size(); }

private:
    bool Have(std::size_t count);
    std::span<const uint8_t> bytes_;
    std::size_t at_ = 0;
    bool failed_ = false;
};

} // namespace kalo::net
