// The messages of a match in lockstep.
#include "replay/lockstep_messages.h"

#include <algorithm>

namespace kalo::platform {

namespace {

using net::ByteReader;
using net::ByteWriter;
using net::Kind;
using net::Message;

// Matches the byte against the two known sides before it becomes a Side, so no other value gets
// into the enum.
std::optional<Side> SideOf(uint8_t byte) {
    if (byte == static_cast<uint8_t>(Side::Host)) return Side::Host;
    if (byte == static_cast<uint8_t>(Side::Guest)) return Side::Guest;
    return std::nullopt;
}

// A machine time as a message carries it: never past what a recording holds.
std::optional<int64_t> MachineTime(uint64_t value) {
    // Compared while still unsigned: a negative time, written as a huge U64, fails here instead of
    // turning negative again in the cast.
    if (value > static_cast<uint64_t>(kMaxRecordedMicros)) return std::nullopt;
    return static_cast<int64_t>(value);
}

Message Made(Kind kind, std::vector<uint8_t> payload) { return Message{kind, std::move(payload)}; }

} // namespace

std::vector<Message> WriteStart(std::string_view head) {
    // Rounds up, so a head one byte longer than kStartPartBytes makes two parts, the second with
    // one byte. The max gives an empty head one empty part, so that the guest still gets a start.
    const std::size_t parts = std::max<std::size_t>(1, (head.size() + kStartPartBytes - 1) / kStartPartBytes);
    // An empty list is the only sign that the head was too long, since even an empty head gives
    // one message.
    if (parts > kMaxStartParts) return {};
    std::vector<Message> out;
    for (std::size_t i = 0; i < parts; ++i) {
        std::vector<uint8_t> payload;
        ByteWriter w(payload);
        // Index and count both fit a byte, as parts is at most kMaxStartParts, 16.
        w.U8(static_cast<uint8_t>(i));
        w.U8(static_cast<uint8_t>(parts));
        // substr throws when it starts past the end, hence the min; the last piece is simply cut
        // short at the head's end.
        const std::string_view piece = head.substr(std::min(head.size(), i * kStartPartBytes), kStartPartBytes);
        w.Bytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(piece.data()), piece.size()));
        out.push_back(Made(Kind::Start, std::move(payload)));
    }
    return out;
}

std::optional<StartPart> ReadStartPart(std::span<const uint8_t> payload) {
    ByteReader r(payload);
    StartPart part;
    part.index = r.U8();
    part.count = r.U8();
    // The bytes have no length field: they run to the payload's end, so their size is checked
    // below.
    const std::span<const uint8_t> bytes = r.Rest();
    if (r.Failed() || part.count == 0 || part.count > kMaxStartParts || part.index >= part.count ||
        bytes.size() > kStartPartBytes)
        return std::nullopt;
    // Every part but the last is full.
    if (part.index + 1 < part.count && bytes.size() != kStartPartBytes) return std::nullopt;
    part.bytes.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return part;
}

// Takes parts strictly in order and changes nothing when it refuses one. Parts 0, 1 and 2 of 3
// bring next_ to 3, which equals count_ and makes it complete; part 1 sent again while next_ is 2
// is refused. It relies on ReadStartPart for a count that is not zero.
std::optional<std::string> StartAssembly::Add(const StartPart& part) {
    if (Complete()) return "sent its start twice";
    // A count_ of 0 means that no part has come yet, so the first part sets the count and the
    // later ones must agree with it.
    if (part.index != next_ || (count_ != 0 && part.count != count_)) return "sent its start out of order";
    count_ = part.count;
    ++next_;
    head_ += part.bytes;
    return std::nullopt;
}

Message WriteReady(const ReadyMessage& ready) {
    std::vector<uint8_t> payload;
    ByteWriter w(payload);
    w.U64(static_cast<uint64_t>(ready.inputDelayMicros));
    w.U64(static_cast<uint64_t>(ready.roundTripMicros));
    return Made(Kind::Ready, std::move(payload));
}

// The delay must lie between one frame and kMaxInputDelayFrames frames, both ends included, and
// the round trip may be at most 60 seconds. A negative value from the sender arrives as a huge
// unsigned one and fails the same upper bounds.
std::optional<ReadyMessage> ReadReady(std::span<const uint8_t> payload) {
    ByteReader r(payload);
    const uint64_t delay = r.U64();
    const uint64_t roundTrip = r.U64();
    if (!r.Done() || delay < static_cast<uint64_t>(InputDelayMicros(1)) ||
        delay > static_cast<uint64_t>(InputDelayMicros(kMaxInputDelayFrames)) || roundTrip > 60'000'000)
        return std::nullopt;
    return ReadyMessage{static_cast<int64_t>(delay), static_cast<int64_t>(roundTrip)};
}

Message WriteKey(const MatchKey& key) {
    std::vector<uint8_t> payload;
    ByteWriter w(payload);
    w.U8(static_cast<uint8_t>(key.side));
    w.U64(static_cast<uint64_t>(key.micros));
    // The key goes last because it has no length of its own; ReadKey takes whatever follows the
    // time as the key.
    w.Bytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(key.key.data()), key.key.size()));
    return Made(Kind::Keys, std::move(payload));
}

std::optional<MatchKey> ReadKey(std::span<const uint8_t> payload) {
    ByteReader r(payload);
    const std::optional<Side> side = SideOf(r.U8());
    const std::optional<int64_t> micros = MachineTime(r.U64());
    const std::span<const uint8_t> key = r.Rest();
    // The fields are read first and judged together here, before either optional is opened. An
    // empty key or one of three bytes gives nothing.
    if (r.Failed() || !side || !micros || key.empty() || key.size() > 2) return std::nullopt;
    return MatchKey{*side, *micros, std::string(reinterpret_cast<const char*>(key.data()), key.size())};
}

Message WriteEnd(const EndMessage& end) {
    std::vector<uint8_t> payload;
    ByteWriter w(payload);
    w.U8(static_cast<uint8_t>(end.side));
    w.U8(end.end.byProgram ? 1 : 0);
    w.U8(static_cast<uint8_t>(end.end.status));
    w.U64(static_cast<uint64_t>(end.end.micros));
    return Made(Kind::End, std::move(payload));
}

std::optional<EndMessage> ReadEnd(std::span<const uint8_t> payload) {
    ByteReader r(payload);
    const std::optional<Side> side = SideOf(r.U8());
    const uint8_t how = r.U8();
    const uint8_t status = r.U8();
    const std::optional<int64_t> micros = MachineTime(r.U64());
    // Without the bound on how, a byte of 2 would pass as a stop, since only 1 counts as an exit
    // below.
    if (!r.Done() || !side || how > 1 || !micros) return std::nullopt;
    return EndMessage{*side, RecordedEnd{how == 1, status, *micros}};
}

Message WritePromise(const PromiseMessage& promise) {
    std::vector<uint8_t> payload;
    ByteWriter w(payload);
    w.U8(static_cast<uint8_t>(promise.side));
    w.U64(static_cast<uint64_t>(promise.micros));
    return Made(Kind::Promise, std::move(payload));
}

// The time is held to the same range as a key's in ReadKey, so the two can be compared directly.
std::optional<PromiseMessage> ReadPromise(std::span<const uint8_t> payload) {
    ByteReader r(payload);
    const std::optional<Side> side = SideOf(r.U8());
    const std::optional<int64_t> micros = MachineTime(r.U64());
    if (!r.Done() || !side || !micros) return std::nullopt;
    return PromiseMessage{*side, *micros};
}

Message WriteDigest(const DigestMessage& digest) {
    std::vector<uint8_t> payload;
    ByteWriter w(payload);
    w.U8(static_cast<uint8_t>(digest.side));
    w.U32(static_cast<uint32_t>(digest.second));
    w.Bytes(digest.digest);
    return Made(Kind::Digest, std::move(payload));
}

std::optional<DigestMessage> ReadDigest(std::span<const uint8_t> payload) {
    ByteReader r(payload);
    DigestMessage digest;
    const std::optional<Side> side = SideOf(r.U8());
    digest.second = r.U32();
    const std::span<const uint8_t> bytes = r.Rest();
    // The size must match exactly: the copy below writes as many bytes as came into an array of
    // fixed size.
    if (r.Failed() || !side || bytes.size() != digest.digest.size()) return std::nullopt;
    digest.side = *side;
    std::copy(bytes.begin(), bytes.end(), digest.digest.begin());
    return digest;
}

// Ping and pong have the same payload and differ only in their kind, so whoever calls ReadPing
// must tell them apart by the message's kind.
Message WritePing(const PingMessage& ping, bool pong) {
    std::vector<uint8_t> payload;
    ByteWriter w(payload);
    w.U32(ping.number);
    w.U64(ping.stamp);
    return Made(pong ? Kind::Pong : Kind::Ping, std::move(payload));
}

std::optional<PingMessage> ReadPing(std::span<const uint8_t> payload) {
    ByteReader r(payload);
    PingMessage ping;
    ping.number = r.U32();
    ping.stamp = r.U64();
    // Every number and stamp is allowed, so only the payload's length can make this fail.
    if (!r.Done()) return std::nullopt;
    return ping;
}

Message WriteBye(const ByeMessage& bye) {
    std::vector<uint8_t> payload;
    ByteWriter w(payload);
    w.U8(static_cast<uint8_t>(bye.reason));
    w.Text(bye.text);
    return Made(Kind::Bye, std::move(payload));
}

std::optional<ByeMessage> ReadBye(std::span<const uint8_t> payload) {
    ByteReader r(payload);
    const uint8_t reason = r.U8();
    std::string text = r.Text();
    // The range test holds only while the ByeReason values run without a gap from Leaving, 1, to
    // Fault, 4; 0 and 5 are refused. A reason added after Fault needs this bound moved, or its
    // messages are turned away.
    if (!r.Done() || reason < static_cast<uint8_t>(ByeReason::Leaving) ||
        reason > static_cast<uint8_t>(ByeReason::Fault))
        return std::nullopt;
    return ByeMessage{static_cast<ByeReason>(reason), std::move(text)};
}

} // namespace kalo::platform
