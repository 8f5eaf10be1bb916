// The envelope's reader and writer: what one writes the other reads back, and every way a
// message can be wrong is refused with its fault.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/wire.h"

namespace kalo::net {
namespace {

// Checks the wire format from both ends. AppendEnvelope packs messages one after another into a
// buffer and ReadEnvelopes splits it again into views that point into that buffer; an envelope is
// a version byte, a kind byte, a two-byte length and the payload. Hand-written bytes then try the
// ways this can be wrong, and the reader must name the fault and return no views. Below that,
// ByteWriter and ByteReader are tested as a pair, with a reader that reports running past the end
// through Failed rather than by throwing.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int v : values) out.push_back(static_cast<uint8_t>(v));
    return out;
}

TEST(Wire, EnvelopesOfOneMessageReadBackInOrder) {
    // The payloads cover the edges: none at all, 3000 bytes, which needs both bytes of the length
    // (0x0bb8), and the longest allowed.
    const std::vector<Message> sent = {
        {Kind::Hello, Bytes({0, 1})},
        {Kind::Start, std::vector<uint8_t>(3000, 0x5a)},
        {Kind::Promise, {}},
        {Kind::Keys, Bytes({1, 2, 3, 4, 5})},
        {Kind::Bye, std::vector<uint8_t>(kMaxPayloadBytes, 7)},
    };
    std::vector<uint8_t> wire;
    for (const Message& m : sent) ASSERT_TRUE(AppendEnvelope(wire, m.kind, m.payload));
    std::vector<EnvelopeView> views;
    ASSERT_FALSE(ReadEnvelopes(wire, views));
    ASSERT_EQ(views.size(), sent.size());
    // Running offset of the next envelope. Ending at the buffer's size shows that the views cover
    // it without gaps or leftovers.
    std::size_t at = 0;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(views[i].kind, sent[i].kind);
        EXPECT_EQ(std::vector<uint8_t>(views[i].payload.begin(), views[i].payload.end()), sent[i].payload);
        // The whole envelope is where the message holds it, and its length is read back.
        EXPECT_EQ(views[i].bytes.data(), wire.data() + at);
        EXPECT_EQ(EnvelopeLengthAt(views[i].bytes), views[i].bytes.size());
        at += views[i].bytes.size();
    }
    EXPECT_EQ(at, wire.size());
}

TEST(Wire, APayloadTooLongIsNotWritten) {
    // The 9 already in the buffer shows that a refused append leaves it untouched, with no
    // half-written header behind.
    std::vector<uint8_t> wire = Bytes({9});
    EXPECT_FALSE(AppendEnvelope(wire, Kind::Keys, std::vector<uint8_t>(kMaxPayloadBytes + 1)));
    EXPECT_EQ(wire, Bytes({9}));
}

TEST(Wire, BadMessagesAreRefusedWithTheirFault) {
    std::vector<uint8_t> good;
    AppendEnvelope(good, Kind::Promise, Bytes({1, 2}));
    // Copies the good envelope and adds the tail, so the fault lies in the second envelope and the
    // reader has already accepted the first.
    const auto after = [&good](std::vector<uint8_t> tail) {
        std::vector<uint8_t> out = good;
        out.insert(out.end(), tail.begin(), tail.end());
        return out;
    };
    // Each round adds 1004 bytes, a header of four and a payload of 1000. Every envelope is well
    // formed, so the total length is the one thing wrong.
    std::vector<uint8_t> tooLong;
    while (tooLong.size() <= kMaxWireMessageBytes) AppendEnvelope(tooLong, Kind::Keys, std::vector<uint8_t>(1000));
    // A header is four bytes, so three are Truncated. {1, 0x41, 0, 5, 1, 2, 3} promises five
    // payload bytes and has three. {1, 0x41, 0x40, 0x01} promises 16385 and has none, yet the
    // fault is PayloadTooLong: the limit has to be checked before the bytes that are there.
    const struct {
        const char* what;
        std::vector<uint8_t> wire;
        WireError error;
    } cases[] = {
        {"nothing", {}, WireError::Empty},
        {"a header cut short", Bytes({1, 0x80, 0}), WireError::Truncated},
        {"another version", Bytes({2, 0x80, 0, 0}), WireError::Version},
        {"version zero", Bytes({0, 0x80, 0, 0}), WireError::Version},
        {"kind zero", Bytes({1, 0x00, 0, 0}), WireError::UnknownKind},
        {"a control kind nobody names", Bytes({1, 0x3f, 0, 0}), WireError::UnknownKind},
        {"a record kind nobody names", Bytes({1, 0x4f, 0, 0}), WireError::UnknownKind},
        {"kind 0xff", Bytes({1, 0xff, 0, 0}), WireError::UnknownKind},
        {"a payload cut short", Bytes({1, 0x41, 0, 5, 1, 2, 3}), WireError::Truncated},
        {"a payload longer than an envelope holds", Bytes({1, 0x41, 0x40, 0x01}), WireError::PayloadTooLong},
        {"a good envelope, then a bad version", after(Bytes({7, 0x80, 0, 0})), WireError::Version},
        {"a good envelope, then a cut one", after(Bytes({1, 0x80, 0, 1})), WireError::Truncated},
        {"a good envelope, then a stray byte", after(Bytes({1})), WireError::Truncated},
        {"a message too long", tooLong, WireError::TooLong},
    };
    for (const auto& c : cases) {
        // The three entries put in beforehand must be gone after a failure, as must the view of a
        // good envelope read before the bad one, so a caller cannot act on part of a message.
        std::vector<EnvelopeView> views(3);
        const std::optional<WireError> error = ReadEnvelopes(c.wire, views);
        ASSERT_TRUE(error) << c.what;
        EXPECT_EQ(*error, c.error) << c.what;
        EXPECT_TRUE(views.empty()) << c.what;
        EXPECT_FALSE(WireErrorText(*error).empty());
    }
}

TEST(Wire, EveryKindHasItsClassByRangeAndReadsBack) {
    const struct {
        Kind kind;
        KindClass kindClass;
    } cases[] = {
        {Kind::Hello, KindClass::Control},  {Kind::Refused, KindClass::Control},   {Kind::Watchers, KindClass::Control},
        {Kind::Start, KindClass::Record},   {Kind::Keys, KindClass::Record},       {Kind::End, KindClass::Record},
        {Kind::Ready, KindClass::Record},   {Kind::Promise, KindClass::Transient}, {Kind::Digest, KindClass::Transient},
        {Kind::Ping, KindClass::Transient}, {Kind::Pong, KindClass::Transient},    {Kind::Bye, KindClass::Transient},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ClassOf(c.kind), c.kindClass) << KindName(c.kind);
        EXPECT_EQ(KindFromByte(static_cast<uint8_t>(c.kind)), c.kind);
    }
    // Every byte that names a kind names it back, and no two kinds share a name.
    std::vector<std::string_view> names;
    // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
    for (int byte = 0; byte < 256; ++byte) {
        const std::optional<Kind> kind = KindFromByte(static_cast<uint8_t>(byte));
        if (!kind) continue;
        EXPECT_EQ(static_cast<int>(*kind), byte);
        EXPECT_NE(KindName(*kind), "unknown");
        // The name is compared with those of earlier kinds before it is added itself; the other
        // way round it would always match.
        for (std::string_view name : names) EXPECT_NE(name, KindName(*kind));
        names.push_back(KindName(*kind));
    }
}

TEST(Wire, NumbersAreBigEndianAndReadingPastTheEndFails) {
    // The numbers are chosen so that each byte after the first counts up from 1 to 14, which makes
    // a swapped byte order show at once. The text follows as its length 2 and its letters.
    std::vector<uint8_t> out;
    ByteWriter w(out);
    w.U8(0xab);
    w.U16(0x0102);
    w.U32(0x03040506);
    w.U64(0x0708090a0b0c0d0eULL);
    w.Text("hi");
    EXPECT_EQ(out, Bytes({0xab, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 2, 'h', 'i'}));

    ByteReader r(out);
    EXPECT_EQ(r.U8(), 0xab);
    EXPECT_EQ(r.U16(), 0x0102);
    EXPECT_EQ(r.U32(), 0x03040506u);
    EXPECT_EQ(r.U64(), 0x0708090a0b0c0d0eULL);
    EXPECT_FALSE(r.Done());
    EXPECT_EQ(r.Text(), "hi");
    EXPECT_TRUE(r.Done());
    // Reading past the end gives 0 and marks the reader as failed. Done is then false although no
    // bytes are left, so one call to Done at the end tells a complete read from a failed one.
    EXPECT_EQ(r.U8(), 0);
    EXPECT_TRUE(r.Failed());
    EXPECT_FALSE(r.Done());

    // A text whose length runs past the end, and a number cut short.
    const std::vector<uint8_t> cut = Bytes({5, 'a', 'b'});
    // The length byte says 5 but two characters follow, so the text comes back empty, not as "ab".
    ByteReader text(cut);
    EXPECT_EQ(text.Text(), "");
    EXPECT_TRUE(text.Failed());
    // A new reader starts at the first byte again. Three bytes are too few for a U32, and the
    // result is 0, not a number made from those three.
    ByteReader number(cut);
    EXPECT_EQ(number.U32(), 0u);
    EXPECT_TRUE(number.Failed());
}

TEST(Wire, ATextLongerThanItsLengthByteIsCut) {
    std::vector<uint8_t> out;
    // Of 300 characters 255 are kept, the most a length byte can state, which makes 256 bytes with
    // the length. Writing just the low byte of 300 would say 44 and leave the reader in the middle
    // of the text.
    ByteWriter(out).Text(std::string(300, 'x'));
    ASSERT_EQ(out.size(), 256u);
    ByteReader r(out);
    EXPECT_EQ(r.Text(), std::string(255, 'x'));
    EXPECT_TRUE(r.Done());
}

} // namespace
} // namespace kalo::net
