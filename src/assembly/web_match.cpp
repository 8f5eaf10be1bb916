// A match through a relay's room, played in the page.
#include "assembly/web_match.h"

#include <emscripten.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <exception>
#include <memory>
#include <string_view>
#include <variant>
#include <vector>

#include "assembly/build_identity.h"
#include "assembly/net_match.h"
#include "assembly/room_match.h"
#include "assembly/station.h"
#include "common/printable.h"
#include "computer/computer_keys.h"
#include "net/room_code.h"
#include "net/wire.h"
#include "platform/backend/machine_access.h"
#include "replay/lockstep_messages.h"
#include "replay/lockstep_session.h"
#include "replay/paced_channel.h"
#include "replay/recording.h"
#include "replay/replay_folder.h"
#include "replay/room_channel.h"
#include "replay/session_recording.h"
#include "replay/watch_session.h"
#include "sound/card_sound.h"
#include "sound/sound.h"

// The page's side (kalo_web.js): the room asked for, and the WebSocket the page holds.
extern "C" {
// The caller owns the returned text: PageRoom frees it with std::free, so the page's side must
// allocate it with malloc. Null means no room is asked for; otherwise the text holds the want, the
// relay's address and the code, parted by newlines.
char* kalo_web_room_request();
void kalo_web_socket_open(const char* url);
// Returns 0 when the message was not taken, which Send passes on as false.
int kalo_web_socket_send(const uint8_t* bytes, int length);
// The length in bytes of the next waiting message, or a negative number when none waits. A length
// of 0 is a message too, so the two must stay apart.
int kalo_web_socket_next();
// Copies the waiting message out and returns its length; Fill treats a result other than the
// length it asked room for as nothing read.
int kalo_web_socket_take(uint8_t* out, int capacity);
// The state 2 means closed here; PageSocket counts every other value as open, a socket still
// connecting included.
int kalo_web_socket_state();
void kalo_web_socket_reason(char* out, int capacity);
void kalo_web_socket_close();
void kalo_web_room_news(const char* kind, const char* text);
void kalo_web_sleep(int milliseconds);
}

namespace kalo {

namespace {

using Want = net::RelayLobby::Want;

// Where the match's recording is kept in the page's memory (the page offers it to save).
constexpr const char* kRecordingPath = "/tmp/match.vrp";
// How long a guest or a spectator waits for the relay to let it into the room.
constexpr int64_t kRoomAnswerMicros = 15'000'000;

// The views need not end in a zero byte, so both are copied into strings first. The copies die
// when the call returns, so the page must read the text during the call.
void News(std::string_view kind, std::string_view text = {}) {
    kalo_web_room_news(std::string(kind).c_str(), std::string(text).c_str());
}

// The page's clock, in microseconds.
class PageClock final : public platform::HostClock {
public:
    // emscripten_get_now counts milliseconds with a fraction, so 12.3456 ms becomes 12345
    // microseconds, the rest cut off.
    int64_t Micros() override { return static_cast<int64_t>(emscripten_get_now() * 1000.0); }
};

// The page's WebSocket as the channel to the relay: each binary message the relay sends
// is read as envelopes (one that reads as none closes it), and each message sent goes out as
// one envelope. Until the socket opens, the page keeps what is sent and sends it then.
class PageSocket final : public platform::MatchChannel {
public:
    explicit PageSocket(const std::string& url) { kalo_web_socket_open(url.c_str()); }
    ~PageSocket() override { kalo_web_socket_close(); }
    PageSocket(const PageSocket&) = delete;
    PageSocket& operator=(const PageSocket&) = delete;

    // False when the socket is closed or faulted, when the message does not fit an envelope, or
    // when the page does not take the bytes. True says that the page took them, not that the relay
    // has them.
    bool Send(const net::Message& message) override {
        if (!Open()) return false;
        std::vector<uint8_t> wire;
        if (!net::AppendEnvelope(wire, message.kind, message.payload)) return false;
        return kalo_web_socket_send(wire.data(), static_cast<int>(wire.size())) != 0;
    }

    // Hands out one message at a time in the order of arrival. Fill asks the page for more just
    // when the inbox is empty, so the envelopes of one socket message are all taken before the
    // next is read.
    std::optional<net::Message> Take() override {
        Fill();
        if (inbox_.empty()) return std::nullopt;
        net::Message message = std::move(inbox_.front());
        inbox_.pop_front();
        return message;
    }

    // The page wakes the game's sleep when a message comes or the socket closes.
    void Wait(std::chrono::microseconds atMost) override {
        // Reads what the page already holds before sleeping; otherwise a message that came before
        // this call could lie there for the whole sleep. A closed socket returns at once, so the
        // caller sees the end without delay.
        Fill();
        if (!inbox_.empty() || !Open()) return;
        // Rounded up to whole milliseconds and kept from 1 to 1000: 1500 microseconds sleep 2 ms,
        // 0 sleeps 1 ms, and 5 seconds sleep 1000 ms, after which the caller has to ask again.
        const int64_t millis = std::clamp<int64_t>((atMost.count() + 999) / 1000, 1, 1000);
        kalo_web_sleep(static_cast<int>(millis));
    }

    bool Open() const override { return !fault_ && kalo_web_socket_state() != 2; }

    std::string Reason() const override {
        // The fault goes first because Fill closes the socket itself after one, and the page's own
        // reason would then tell of that close instead of the bad message.
        if (fault_) return *fault_;
        char line[256] = {};
        kalo_web_socket_reason(line, sizeof line);
        return line;
    }

    void Close() override { kalo_web_socket_close(); }

private:
    // Moves waiting socket messages into the inbox until it holds something, nothing waits, or a
    // message proves unreadable. The loop goes round again after a message that held no envelopes,
    // so an empty one does not hide those behind it.
    void Fill() {
        while (inbox_.empty() && !fault_) {
            const int length = kalo_web_socket_next();
            if (length < 0) return;
            std::vector<uint8_t> bytes(static_cast<std::size_t>(length));
            if (kalo_web_socket_take(bytes.data(), length) != length) return;
            std::vector<net::EnvelopeView> envelopes;
            // The whole message is read before any of it is queued, so one bad envelope drops the
            // good ones beside it too. The fault is not cleared again: from then on Open is false
            // and Fill reads nothing.
            if (const std::optional<net::WireError> error = net::ReadEnvelopes(bytes, envelopes)) {
                fault_ =
                    "the relay sent a message that reads as none (" + std::string(net::WireErrorText(*error)) + ")";
                kalo_web_socket_close();
                return;
            }
            // The envelopes are views into bytes, which goes at the end of this round, so each
            // payload is copied.
            for (const net::EnvelopeView& e : envelopes)
                inbox_.push_back({e.kind, std::vector<uint8_t>(e.payload.begin(), e.payload.end())});
        }
    }

    std::deque<net::Message> inbox_;
    std::optional<std::string> fault_;
};

// The page's line for a wait of the machine for the other side.
std::function<void(std::optional<int64_t>)> WaitingLine(platform::WebBackend& backend, std::string who) {
    // Holds the backend by reference, so the backend must outlive the session that is given this
    // function. No value means the wait is over and clears the line; otherwise whole seconds are
    // shown, so 1,999,999 microseconds read as 1 s.
    return [&backend, who = std::move(who)](std::optional<int64_t> waited) {
        if (!waited) return backend.Notice("");
        backend.Notice("Waiting for " + who + "\u2026 " + std::to_string(*waited / 1'000'000) + " s");
    };
}

// The page gives up on the room with this line.
int Failed(platform::WebBackend& backend, const std::string& line) {
    // The line goes both to the backend's notice and to the page's script as news. The result 1 is
    // the program's status, so callers can return this call directly.
    backend.Notice(line);
    News("failed", line);
    return 1;
}

// The page's machine in the match: the station on the match's backend, the page's keys to
// the match (a spectator's to nobody), the match's recording, and the run to its end.
struct PageRun {
    // The three references are to objects of the caller, which must live until Run returns. The
    // callers fill this struct by position, so a member added or moved here changes what their
    // braces mean.
    platform::WebBackend& backend;
    platform::Backend& machineBackend;
    platform::KeySource& source;
    platform::Recording head;
    platform::FileSystem files;
    bool sound = true;
    bool playersOwnFiles = false;
    // Left empty for a spectator; Run then puts in a function that drops the keys.
    std::function<void(platform::Machine&, const std::string&, bool, int64_t)> typed;
    // Tells the session how and at what machine time the program ended; empty for a spectator.
    std::function<void(const platform::ProcessEnd&, int64_t)> ended;
};

// The order matters: observers, key sources, the backend's hold on the machine and the recorder
// are all in place before the station starts, so the game's first write and first key already pass
// through them. The station takes the files out of run, which must not be used for them
// afterwards.
int Run(PageRun run) {
    Station station(run.machineBackend, std::move(run.files), run.sound ? MakeCardSound() : MakeSilentSound());
    platform::WebBackend& backend = run.backend;
    if (run.playersOwnFiles) {
        // The host plays on the player's own files, kept in the browser's storage.
        station.files.SetWriteObserver([&](std::string_view path) { backend.FileWritten(station.machine, path); });
        station.files.SetSeedObserver([&](std::string_view path) { backend.FileSeeded(path); });
    } else {
        // The host's files, in a scratch folder: what the game writes stays there.
        station.files.SetWriteObserver(
            [&](std::string_view path) { station.machine.Event("write " + std::string(path)); });
    }
    platform::AttachKeySource(station.machine, run.source);
    // The computer plays on every machine of the match alike, on the seats of the host's
    // start; its keys never travel. It comes after the session, as on every machine.
    station.machine.Seats().given = run.head.givenSeats;
    computer::ComputerKeys computerKeys;
    platform::AttachKeySource(station.machine, computerKeys);
    // Locals go in reverse order, so this one, declared last of the three, detaches the keys while
    // both they and the machine still exist. As a destructor it also does so when an exception
    // leaves the function.
    struct Detach {
        platform::Machine& machine;
        computer::ComputerKeys& keys;
        ~Detach() { platform::DetachKeySource(machine, keys); }
    } detach{station.machine, computerKeys};
    backend.TakeKeysInto(run.typed ? run.typed : [](platform::Machine&, const std::string&, bool, int64_t) {});
    backend.Attach(station.machine);
    std::unique_ptr<platform::SessionRecorder> recorder;
    try {
        // A recording that cannot be opened does not stop the match: the recorder stays null, the
        // player is told, and play goes on.
        recorder = std::make_unique<platform::SessionRecorder>(kRecordingPath, station.machine, run.head);
        News("recording", kRecordingPath);
    } catch (const platform::RecordingError& e) {
        backend.Notice(std::string("The match is not recorded: ") + e.what());
    }
    News("begun");
    // Started without jumpers, so the sound card sits where the BLASTER of the match's machine
    // says.
    const platform::ProcessEnd end = station.Run();
    // The recording is finished before the page hears that the match is over, so the file is
    // closed off by the time that news arrives.
    if (recorder) recorder->Finish(end);
    if (run.ended) run.ended(end, station.machine.NowMicros());
    News("over", std::to_string(end.status));
    return end.status;
}

// Binds the comparison with the host's game to the page's own data set and build; a joining page
// and a watching one use the same check.
platform::StartCheck PageCheck(const PageFolders& folders) { return GuestCheck("kalo", folders.shipped, ThisBuild()); }

// Builds the whole start before waiting for anyone, so a refused seat, unreadable files or records
// too large to send fail at once and not after a friend has come. Then it sends the start, waits
// for the guest's answer, and runs the match with the delay that answer names.
int Host(platform::WebBackend& backend, platform::RoomChannel& room, platform::MatchChannel& match, PageClock& clock,
         const PageFolders& folders) {
    const std::array<std::optional<platform::Seat>, 3> seats = backend.GivenSeats();
    if (auto why = MatchComputerRefusal(platform::Side::Host, seats))
        return Failed(backend, "The address\u2019s computer= is refused: " + *why);
    platform::Recording head;
    try {
        const platform::SessionRecorder::Start start{
            "kalo", backend.StartOfDayMicros(), folders.shipped, folders.player, kPlayerFiles, ThisBuild()};
        head = platform::SessionHead(start, std::nullopt, seats);
    } catch (const platform::RecordingError& e) {
        return Failed(backend, std::string("The match cannot start: ") + e.what());
    }
    const std::vector<net::Message> startMessages = platform::WriteStart(platform::FormatRecordingHead(head));
    // An empty list is how WriteStart says that the head does not fit; a start that fits has at
    // least one message.
    if (startMessages.empty()) return Failed(backend, "Your records are too large to send to a friend.");
    // No time limit, since a friend may take any time to come; a guest or a spectator gives up
    // after kRoomAnswerMicros.
    if (auto why = room.AwaitRoom(clock, std::nullopt)) return Failed(backend, "No friend came: " + *why);
    for (const net::Message& m : startMessages) match.Send(m);
    backend.Notice("A friend joined; starting the match\u2026");
    auto answer = platform::AwaitGuest(match, clock);
    if (auto* failure = std::get_if<platform::OpeningFailure>(&answer))
        return Failed(backend, "The match did not start: " + failure->line);
    const platform::ReadyMessage ready = std::get<platform::ReadyMessage>(answer);
    platform::LockstepOptions options;
    options.mine = platform::Side::Host;
    options.inputDelayMicros = ready.inputDelayMicros;
    options.notice = [](const std::string& line) { emscripten_log(EM_LOG_CONSOLE, "%s", line.c_str()); };
    options.waiting = WaitingLine(backend, "your friend");
    platform::LockstepSession session(match, clock, options);
    // Takes the start time from the head the guest was sent, so both machines begin at the same
    // time of day.
    platform::LockstepBackend matchBackend(backend, session, head.startOfDayMicros, std::nullopt);
    backend.Notice("You are player 1 (the host); " + DelayText(ready.inputDelayMicros, ready.roundTripMicros) + ".");
    // Set after the start has gone out, so this mark is for the host's own recording; Join marks
    // its copy as the guest's.
    head.side = std::string(platform::SideName(platform::Side::Host));
    PageRun run{backend, matchBackend, session, head, PlayerFileSystem(folders.shipped, folders.player),
                true,    true,         {},      {}};
    // Holding the session by reference is sound because Run plays the match to its end before this
    // function's locals go.
    run.typed = [&session](platform::Machine& m, const std::string& key, bool repeat, int64_t micros) {
        session.Typed(m, key, micros, repeat);
    };
    run.ended = [&session](const platform::ProcessEnd& end, int64_t micros) { session.Ended(end, micros); };
    return Run(std::move(run));
}

// The mirror of Host: the start time, BLASTER, player's files and input delay all come from the
// host's start, and nothing of this page's own player is used.
int Join(platform::WebBackend& backend, platform::RoomChannel& room, platform::MatchChannel& match, PageClock& clock,
         const PageFolders& folders) {
    if (auto why = MatchComputerRefusal(platform::Side::Guest, backend.GivenSeats()))
        return Failed(backend, "The address\u2019s computer= is refused: " + *why);
    if (auto why = room.AwaitRoom(clock, kRoomAnswerMicros))
        return Failed(backend, "Cannot join room " + room.Code() + ": " + *why);
    backend.Notice("In room " + room.Code() + "; starting the match\u2026");
    auto opening = platform::JoinHost(match, clock, kPlayerFiles, PageCheck(folders));
    if (auto* failure = std::get_if<platform::OpeningFailure>(&opening))
        return Failed(backend,
                      (failure->refused ? "This page cannot play the host's game: " : "The match did not start: ") +
                          failure->line);
    // A reference into opening, not a copy, so opening must stay as it is while joined is used.
    platform::GuestOpening& joined = std::get<platform::GuestOpening>(opening);
    // Made through a pointer so that its failure can be caught here while the folder itself lasts
    // until the match has ended.
    std::unique_ptr<platform::ReplayFolder> folder;
    try {
        folder = std::make_unique<platform::ReplayFolder>(folders.shipped, joined.head);
    } catch (const std::exception& e) {
        return Failed(backend, std::string("Cannot make the match's folder: ") + e.what());
    }
    platform::LockstepOptions options;
    options.mine = platform::Side::Guest;
    options.inputDelayMicros = joined.inputDelayMicros;
    options.notice = [](const std::string& line) { emscripten_log(EM_LOG_CONSOLE, "%s", line.c_str()); };
    options.waiting = WaitingLine(backend, "the host");
    platform::LockstepSession session(match, clock, options);
    platform::LockstepBackend matchBackend(backend, session, joined.head.startOfDayMicros, joined.head.blaster);
    backend.Notice("You are player 2 (the guest); " + DelayText(joined.inputDelayMicros, joined.roundTripMicros) + ".");
    platform::Recording head = joined.head;
    head.side = std::string(platform::SideName(platform::Side::Guest));
    const std::string path = folder->Path().string();
    // The same folder serves as data set and player's folder, so the game reads the host's files
    // and its writes stay away from this player's own. A match of kalons runs silent.
    PageRun run{backend, matchBackend, session, head, PlayerFileSystem(path, path), head.program != "kalons",
                false,   {},           {}};
    run.typed = [&session](platform::Machine& m, const std::string& key, bool repeat, int64_t micros) {
        session.Typed(m, key, micros, repeat);
    };
    run.ended = [&session](const platform::ProcessEnd& end, int64_t micros) { session.Ended(end, micros); };
    return Run(std::move(run));
}

// Goes the way of Join, but the spectator's session takes no typed keys and is not told of the
// program's end.
int Watch(platform::WebBackend& backend, platform::RoomChannel& room, platform::MatchChannel& match, PageClock& clock,
          const PageFolders& folders) {
    for (const std::optional<platform::Seat>& seat : backend.GivenSeats())
        if (seat)
            return Failed(backend,
                          "A spectator gives the computer no seat: the address's computer= is left to the host.");
    if (auto why = room.AwaitRoom(clock, kRoomAnswerMicros))
        return Failed(backend, "Cannot watch room " + room.Code() + ": " + *why);
    backend.Notice("Watching room " + room.Code() + ": waiting for the match to begin\u2026");
    auto opening = platform::WatchMatch(match, kPlayerFiles, PageCheck(folders));
    if (auto* failure = std::get_if<platform::OpeningFailure>(&opening))
        return Failed(backend, (failure->refused ? "This page cannot show the host's game: " : "") + failure->line);
    platform::WatchOpening& watched = std::get<platform::WatchOpening>(opening);
    std::unique_ptr<platform::ReplayFolder> folder;
    try {
        folder = std::make_unique<platform::ReplayFolder>(folders.shipped, watched.head);
    } catch (const std::exception& e) {
        return Failed(backend, std::string("Cannot make the match's folder: ") + e.what());
    }
    platform::WatchOptions options;
    options.inputDelayMicros = watched.inputDelayMicros;
    options.notice = [](const std::string& line) { emscripten_log(EM_LOG_CONSOLE, "%s", line.c_str()); };
    options.waiting = WaitingLine(backend, "the players");
    // A few frames behind the players (caught up at once when it came late), so that their
    // promises' jitter on the way does not hold the picture every frame.
    options.following = [&backend](int64_t players) {
        // Aims the picture a fixed number of frames behind the players and not before the start.
        // Were that lead 100,000 microseconds, players at 500,000 would give 400,000, and players
        // at 40,000 would give 0.
        backend.Follow(std::max<int64_t>(0, players - platform::FrameStart(kWatchBehindFrames)));
    };
    platform::WatchSession session(match, clock, options);
    platform::WatchBackend matchBackend(backend, session, watched.head.startOfDayMicros, watched.head.blaster);
    backend.Notice("Watching room " + room.Code() + ".");
    const std::string path = folder->Path().string();
    PageRun run{
        backend, matchBackend, session, watched.head, PlayerFileSystem(path, path), watched.head.program != "kalons",
        false,   {},           {}};
    return Run(std::move(run));
}

} // namespace

// Cuts the text at its first two newlines. With "join", a six-letter address and a code, the
// newlines stand at 4 and 11, and the address has 11 - 4 - 1 = 6 letters. Text with fewer than two
// newlines counts as no request.
std::optional<PageRoomRequest> PageRoom() {
    std::unique_ptr<char, decltype(&std::free)> text(kalo_web_room_request(), &std::free);
    if (!text) return std::nullopt;
    const std::string_view lines(text.get());
    const std::size_t first = lines.find('\n');
    const std::size_t second = first == std::string_view::npos ? first : lines.find('\n', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const std::string_view want = lines.substr(0, first);
    PageRoomRequest request;
    // Any word but join and watch means hosting.
    request.want = want == "join" ? Want::Join : want == "watch" ? Want::Watch : Want::Host;
    request.url = std::string(lines.substr(first + 1, second - first - 1));
    // Everything after the second newline, which is empty when a host's text ends there.
    request.code = std::string(lines.substr(second + 1));
    return request;
}

// Checks the address and the code before a socket is opened, so a typing mistake is told at once
// and without the relay. A host's code is not looked at.
int PlayRoomOnPage(platform::WebBackend& backend, const PageRoomRequest& request, const PageFolders& folders) {
    if (request.url.empty())
        return Failed(backend,
                      "The relay\u2019s address is none this page can reach: ws://, wss:// or HOST[:PORT][/PATH].");
    if (request.want != Want::Host && !net::NormalizeRoomCode(request.code))
        return Failed(backend, "\u201c" + Printable(request.code) +
                                   "\u201d is no room code: six letters, as the host's page shows them.");
    // The clock, socket, room and paced channel are built in this order because the later ones
    // work on the earlier; going in reverse, none outlives what it uses.
    PageClock clock;
    PageSocket socket(request.url);
    const platform::RoomChannel::News news{
        [&backend](const std::string& code) {
            News("room", code);
            backend.Notice("Your room is " + code + ": send a friend the link, or the code.");
        },
        [](int count) { News("watchers", std::to_string(count)); },
        [](const std::string& line) { emscripten_log(EM_LOG_CONSOLE, "%s", line.c_str()); }};
    platform::RoomChannel room(socket, request.want, request.code, news);
    room.Begin();
    // A player's promises kept within what the relay lets one connection send.
    platform::PacedChannel match(room, clock);
    backend.Notice("Reaching the relay\u2026");
    switch (request.want) {
    case Want::Host: return Host(backend, room, match, clock, folders);
    case Want::Join: return Join(backend, room, match, clock, folders);
    case Want::Watch: return Watch(backend, room, match, clock, folders);
    }
    // Reached just when want holds none of the three values.
    return 1;
}

} // namespace kalo
