// Fuzz target: any bytes as one wire message of a match's other side. Each envelope that
// reads as a lockstep message is exactly the bytes its writer writes again; then the whole
// message goes to a guest's opening and to a host's session in the middle of a match, which
// take it or close with a fault, and never let a machine run past what was promised.
#include <cstdlib>
#include <deque>
#include <vector>

#include "platform/backend/machine_access.h"
#include "platform/machine.h"
#include "platform/sim/sim_backend.h"
#include "replay/lockstep_messages.h"
#include "replay/lockstep_session.h"

namespace {

using namespace kalo;
using namespace kalo::platform;
using net::Kind;
using net::Message;

class Clock final : public HostClock {
public:
    int64_t now = 0;
    int64_t Micros() override { return now; }
};

// The messages of the input, one after the other; what is sent is dropped.
class Channel final : public MatchChannel {
public:
    Channel(Clock& clock, const std::vector<Message>& messages)
        : clock_(clock), inbound_(messages.begin(), messages.end()) {}
    bool Send(const Message&) override { return open_; }
    std::optional<Message> Take() override {
        if (inbound_.empty()) return std::nullopt;
        Message m = std::move(inbound_.front());
        inbound_.pop_front();
        return m;
    }
    void Wait(std::chrono::microseconds atMost) override { clock_.now += atMost.count(); }
    bool Open() const override { return open_; }
    std::string Reason() const override { return "gone"; }
    void Close() override { open_ = false; }

private:
    Clock& clock_;
    std::deque<Message> inbound_;
    bool open_ = true;
};

void Same(const Message& written, const Message& read) {
    if (written.kind != read.kind || written.payload != read.payload) std::abort();
}

// A reader's message written again is the very bytes read.
void CheckRoundTrip(const Message& m) {
    switch (m.kind) {
    case Kind::Keys:
        if (auto v = ReadKey(m.payload)) Same(WriteKey(*v), m);
        break;
    case Kind::Promise:
        if (auto v = ReadPromise(m.payload)) Same(WritePromise(*v), m);
        break;
    case Kind::Digest:
        if (auto v = ReadDigest(m.payload)) Same(WriteDigest(*v), m);
        break;
    case Kind::End:
        if (auto v = ReadEnd(m.payload)) Same(WriteEnd(*v), m);
        break;
    case Kind::Ready:
        if (auto v = ReadReady(m.payload)) Same(WriteReady(*v), m);
        break;
    case Kind::Ping:
    case Kind::Pong:
        if (auto v = ReadPing(m.payload)) Same(WritePing(*v, m.kind == Kind::Pong), m);
        break;
    case Kind::Bye:
        if (auto v = ReadBye(m.payload)) Same(WriteBye(*v), m);
        break;
    case Kind::Start:
        if (auto v = ReadStartPart(m.payload)) {
            std::vector<uint8_t> again{v->index, v->count};
            again.insert(again.end(), v->bytes.begin(), v->bytes.end());
            if (again != m.payload) std::abort();
        }
        break;
    default: break;
    }
}

constexpr std::string_view kFiles[] = {"system/sound.txt"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<net::EnvelopeView> views;
    if (net::ReadEnvelopes(std::span<const uint8_t>(data, size), views)) return 0;
    std::vector<Message> messages;
    for (const net::EnvelopeView& v : views) {
        messages.push_back(Message{v.kind, {v.payload.begin(), v.payload.end()}});
        CheckRoundTrip(messages.back());
    }
    {
        Clock clock;
        Channel channel(clock, messages);
        auto opened = JoinHost(
            channel, clock, kFiles, [](const Recording&) { return std::nullopt; }, 1'000'000);
        if (auto* opening = std::get_if<GuestOpening>(&opened))
            if (FormatRecordingHead(opening->head) != opening->headText) std::abort();
    }
    Clock clock;
    Channel channel(clock, messages);
    LockstepOptions options;
    options.mine = Side::Host;
    options.inputDelayMicros = InputDelayMicros(2);
    LockstepSession session(channel, clock, options);
    SimBackend sim{SimBackend::Options{}};
    LockstepBackend backend(sim, session, 0, std::nullopt);
    Machine machine(backend);
    AttachKeySource(machine, session);
    int64_t promised = -1;
    for (int round = 0; round < 4 && !session.Stop(); ++round) {
        session.Poll(machine);
        // What the other side promised never goes back while it is there.
        if (!session.Alone()) {
            if (session.PromisedUntil() < promised) std::abort();
            promised = session.PromisedUntil();
        }
        const int64_t until = std::min<int64_t>(session.PromisedUntil(), machine.NowMicros() + 200'000);
        if (until > machine.NowMicros()) AdvanceClock(machine, until);
        while (const std::optional<int64_t> at = session.NextKeyAt(machine)) {
            if (*at > session.PromisedUntil() && !session.Alone()) break;
            session.TakeKey(machine);
        }
    }
    return 0;
}
