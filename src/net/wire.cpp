// The envelope's reader and writer, and the payloads' numbers and texts.
#include "net/wire.h"

#include <algorithm>
#include <array>

namespace kalo::net {
namespace {

struct KindEntry {
    Kind kind;
    std::string_view name;
};

// This table decides which bytes count as kinds. A value added to the enum but not here would be
// turned away by KindFromByte, so ReadEnvelopes would refuse its messages as UnknownKind.
constexpr std::array kKinds{
    KindEntry{Kind::Hello, "hello"},        KindEntry{Kind::Welcome, "welcome"},
    KindEntry{Kind::HostRoom, "host-room"}, KindEntry{Kind::Room, "room"},
    KindEntry{Kind::JoinRoom, "join-room"}, KindEntry{Kind::Watch, "watch"},
    KindEntry{Kind::Joined, "joined"},      KindEntry{Kind::PeerJoined, "peer-joined"},
    KindEntry{Kind::PeerLeft, "peer-left"}, KindEntry{Kind::Refused, "refused"},
    KindEntry{Kind::Watchers, "watchers"},  KindEntry{Kind::Start, "start"},
    KindEntry{Kind::Keys, "keys"},          KindEntry{Kind::End, "end"},
    KindEntry{Kind::Ready, "ready"},        KindEntry{Kind::Promise, "promise"},
    KindEntry{Kind::Digest, "digest"},      KindEntry{Kind::Ping, "ping"},
    KindEntry{Kind::Pong, "pong"},          KindEntry{Kind::Bye, "bye"},
};

} // namespace

std::optional<Kind> KindFromByte(uint8_t byte) {
    for (const KindEntry& entry : kKinds)
        if (static_cast<uint8_t>(entry.kind) == byte) return entry.kind;
    return std::nullopt;
}

// The class comes from the numeric range alone, highest bound first: Ready, 0x43, fails the 0x80
// test and passes the 0x40 one, so it is Record. A new kind must be numbered inside the range of
// its class.
KindClass ClassOf(Kind kind) {
    const auto byte = static_cast<uint8_t>(kind);
    if (byte >= 0x80) return KindClass::Transient;
    if (byte >= 0x40) return KindClass::Record;
    return KindClass::Control;
}

std::string_view KindName(Kind kind) {
    for (const KindEntry& entry : kKinds)
        if (entry.kind == kind) return entry.name;
    return "unknown";
}

std::string_view WireErrorText(WireError error) {
    switch (error) {
    case WireError::Empty: return "an empty message";
    case WireError::TooLong: return "a message too long";
    case WireError::Truncated: return "a message cut short";
    case WireError::Version: return "a message of another version";
    case WireError::UnknownKind: return "a message of no known kind";
    case WireError::PayloadTooLong: return "a message with a payload too long";
    }
    return "a bad message";
}

std::optional<WireError> ReadEnvelopes(std::span<const uint8_t> wire, std::vector<EnvelopeView>& out) {
    out.clear();
    // Envelopes read before the fault are dropped too, so a caller never acts on the front half of
    // a bad message.
    const auto fail = [&out](WireError error) {
        out.clear();
        return error;
    };
    if (wire.empty()) return fail(WireError::Empty);
    if (wire.size() > kMaxWireMessageBytes) return fail(WireError::TooLong);
    std::size_t at = 0;
    while (at < wire.size()) {
        // The loop condition keeps at below the size, so the subtraction cannot wrap. This must
        // come before the header bytes are indexed.
        if (wire.size() - at < kEnvelopeHeaderBytes) return fail(WireError::Truncated);
        if (wire[at] != kWireVersion) return fail(WireError::Version);
        const std::optional<Kind> kind = KindFromByte(wire[at + 1]);
        if (!kind) return fail(WireError::UnknownKind);
        // Most significant byte first: 0x01 then 0x2c gives 300.
        const std::size_t length = std::size_t{wire[at + 2]} << 8 | wire[at + 3];
        // Tested before the bytes are counted, so an oversized length is reported as
        // PayloadTooLong even when the message also ends early.
        if (length > kMaxPayloadBytes) return fail(WireError::PayloadTooLong);
        // At least a header remains here, so this cannot wrap either. A length of zero passes and
        // gives an empty payload.
        if (wire.size() - at - kEnvelopeHeaderBytes < length) return fail(WireError::Truncated);
        // Both spans point into wire, so the caller must keep those bytes alive and in place while
        // it uses out.
        out.push_back(
            {*kind, wire.subspan(at + kEnvelopeHeaderBytes, length), wire.subspan(at, kEnvelopeHeaderBytes + length)});
        at += kEnvelopeHeaderBytes + length;
    }
    return std::nullopt;
}

// The size is checked before anything is written, which leaves wire untouched on false and also
// guarantees that the length fits the header's two bytes. The payload must not be a view into wire
// itself, since the first insert may move its storage.
bool AppendEnvelope(std::vector<uint8_t>& wire, Kind kind, std::span<const uint8_t> payload) {
    if (payload.size() > kMaxPayloadBytes) return false;
    const uint8_t header[kEnvelopeHeaderBytes] = {kWireVersion, static_cast<uint8_t>(kind),
                                                  static_cast<uint8_t>(payload.size() >> 8),
                                                  static_cast<uint8_t>(payload.size() & 0xff)};
    wire.insert(wire.end(), std::begin(header), std::end(header));
    wire.insert(wire.end(), payload.begin(), payload.end());
    return true;
}

// Nothing is checked here: bytes must hold at least a full header. A length field of 300 gives
// 304.
std::size_t EnvelopeLengthAt(std::span<const uint8_t> bytes) {
    return kEnvelopeHeaderBytes + (std::size_t{bytes[2]} << 8 | bytes[3]);
}

void ByteWriter::U16(uint16_t value) {
    U8(static_cast<uint8_t>(value >> 8));
    U8(static_cast<uint8_t>(value));
}

// Each wider number is written as two halves, high half first, down to single bytes: 0x12345678
// goes out as 12 34 56 78.
void ByteWriter::U32(uint32_t value) {
    U16(static_cast<uint16_t>(value >> 16));
    U16(static_cast<uint16_t>(value));
}

void ByteWriter::U64(uint64_t value) {
    U32(static_cast<uint32_t>(value >> 32));
    U32(static_cast<uint32_t>(value));
}

void ByteWriter::Text(std::string_view text) {
    // The cap lets the length fit its single byte; it counts bytes, not characters.
    const std::size_t length = std::min<std::size_t>(text.size(), 255);
    U8(static_cast<uint8_t>(length));
    out_.insert(out_.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length));
}

// Failure sticks: after one read that does not fit, even a smaller one that would fit is refused.
// Because at_ never passes the end, the subtraction cannot wrap.
bool ByteReader::Have(std::size_t count) {
    if (failed_ || bytes_.size() - at_ < count) {
        failed_ = true;
        return false;
    }
    return true;
}

uint8_t ByteReader::U8() { return Have(1) ? bytes_[at_++] : 0; }

uint16_t ByteReader::U16() {
    if (!Have(2)) return 0;
    const uint16_t value = static_cast<uint16_t>(bytes_[at_] << 8 | bytes_[at_ + 1]);
    at_ += 2;
    return value;
}

uint32_t ByteReader::U32() {
    // Checking the whole width first means a short read consumes nothing, and the two U16 calls
    // below cannot fail.
    if (!Have(4)) return 0;
    // Read in a statement of its own because the operands of | have no fixed order of evaluation,
    // and the high half must be taken first.
    const uint32_t high = U16();
    return high << 16 | U16();
}

uint64_t ByteReader::U64() {
    if (!Have(8)) return 0;
    const uint64_t high = U32();
    return high << 32 | U32();
}

std::string ByteReader::Text() {
    const std::size_t length = U8();
    // If the length byte itself was missing, length is 0 but the reader is already failed, so this
    // still returns an empty text.
    if (!Have(length)) return {};
    std::string text(reinterpret_cast<const char*>(bytes_.data() + at_), length);
    at_ += length;
    return text;
}

// After a failure the result is empty and Done() stays false. Otherwise it is a view into the
// reader's input, not a copy, and leaves the reader at its end.
std::span<const uint8_t> ByteReader::Rest() {
    const std::span<const uint8_t> rest = failed_ ? std::span<const uint8_t>{} : bytes_.subspan(at_);
    at_ = bytes_.size();
    return rest;
}

} // namespace kalo::net
