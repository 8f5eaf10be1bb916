// The game on the real machine.
#include "assembly/run_real.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assembly/build_identity.h"
#include "assembly/file_hold.h"
#include "assembly/host_folders.h"
#include "assembly/net_match.h"
#include "assembly/recording_list.h"
#include "assembly/room_match.h"
#include "assembly/station.h"
#include "assembly/stop_signals.h"
#include "assembly/window_icon.h"
#include "common/printable.h"
#include "computer/computer_keys.h"
#include "platform/backend/machine_access.h"
#include "platform/process_end.h"
#include "platform/sdl/sdl_backend.h"
#include "replay/lockstep_session.h"
#include "replay/replay_backend.h"
#include "replay/replay_folder.h"
#include "replay/session_recording.h"
#include "replay/watch_session.h"

namespace kalo {

namespace {

namespace fs = std::filesystem;

// The audio device pulls from the machine: it is closed before the machine goes.
struct CloseBackend {
    platform::SdlBackend& backend;
    ~CloseBackend() { backend.Close(); }
};

// The installed data set lies where the install put it beside the program's folder
// (bin/../share/vornix), or at the install prefix named at configure time; a program in
// the build tree finds the set the build wrote.
fs::path DataFolder(const std::optional<fs::path>& given) {
    if (given) return *given;
    const fs::path program = ProgramFolder();
    std::vector<fs::path> candidates;
    if (!program.empty()) candidates.push_back((program / KALO_INSTALLED_DATA).lexically_normal());
    candidates.emplace_back(KALO_INSTALLED_DATA_PATH);
    if (!program.empty()) candidates.push_back((program / KALO_BUILT_DATA).lexically_normal());
    return FindDataFolder(candidates);
}

int Refuse(const char* program, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", program, text.c_str());
    return 2;
}

// A path as a message shows it.
std::string Shown(const fs::path& path) { return Printable(path.string()); }

// Where a recording named on the command line lies: a name without a folder part is in the
// "replays" folder of the player's folder.
fs::path RecordingPath(const fs::path& given, const fs::path& playerDir) {
    if (given.has_parent_path()) return given;
    return playerDir / "replays" / given;
}

// A name for a new recording from the local date and time ("2025-03-14-153005.vrp"), with
// "-2", "-3" … when one of that name is there already.
fs::path FreshRecordingName(const fs::path& folder) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &local);
    for (int n = 1;; ++n) {
        // Appended piece by piece: GCC 12 at -O3 warns falsely of overlap for "lit" + string.
        std::string name = stamp;
        if (n > 1) {
            name += '-';
            name += std::to_string(n);
        }
        name += ".vrp";
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(folder / name, ec))) return folder / name;
    }
}

std::optional<std::string> HostEnvironment(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

// Opens the recording a session was asked to keep, through open (handed the report of a
// write that fails later on); a recording that cannot be made is said, and the status to end
// with returned.
std::optional<int> OpenRecording(
    const char* program, const fs::path& recordPath, bool freshName,
    std::unique_ptr<platform::SessionRecorder>& recorder,
    const std::function<std::unique_ptr<platform::SessionRecorder>(platform::RecordingWriter::FailureReport)>& open) {
    try {
        recorder = open([program, recordPath](const std::string& why) {
            Refuse(program, "the recording " + Shown(recordPath) + " stopped short: " + why +
                                "; it ends with its last whole line and replays up to its last key");
        });
    } catch (const platform::RecordingError& e) {
        return Refuse(program, "cannot record into " + Shown(recordPath) + ": " + e.what());
    }
    if (freshName) {
        std::printf("%s: recording into %s\n", program, Shown(recordPath).c_str());
        std::fflush(stdout);
    }
    return std::nullopt;
}

// The same for a recording of a head made before (a match's, which every side records).
std::optional<int> OpenRecording(const char* program, const fs::path& recordPath, bool freshName,
                                 std::unique_ptr<platform::SessionRecorder>& recorder, platform::Machine& machine,
                                 const platform::Recording& head) {
    return OpenRecording(
        program, recordPath, freshName, recorder, [&](platform::RecordingWriter::FailureReport onFailure) {
            return std::make_unique<platform::SessionRecorder>(recordPath, machine, head, std::move(onFailure));
        });
}

// A network failure before the match: one line, status 1.
int MatchFailure(const char* program, const std::string& line) {
    std::fprintf(stderr, "%s: %s\n", program, Printable(line).c_str());
    return 1;
}

// The window's options as every session of the real program has them.
platform::SdlBackend::Options WindowOptions(const RealOptions& options, const ProgramIcon& icon,
                                            const std::atomic<bool>& interrupted) {
    platform::SdlBackend::Options o{options.audio, options.gamepads, icon.width, icon.height, icon.pixels};
    o.interrupted = &interrupted;
    o.program = options.program;
    o.eventLog = options.eventLog;
    o.trace = options.trace;
    o.presentDelay = options.presentDelay;
    o.textWindow = options.textWindow;
    return o;
}

// A match with a friend's machine: the host listens and sends its start, the guest checks it
// and plays the host's machine on a scratch folder of the host's files; both play the match
// in lockstep (replay/lockstep_session.h), each recording it when asked.
int RunMatch(std::unique_ptr<SoundSystem> sound, const RealOptions& options, const fs::path& dataDir,
             const fs::path& playerDir, const fs::path& recordPath, const std::atomic<bool>& interrupted,
             const StopSignals& signals) {
    const char* program = options.program;
    const auto stopped = [&interrupted] { return interrupted.load(); };
    auto say = [program](const std::string& line) {
        std::fprintf(stderr, "%s: %s\n", program, Printable(line).c_str());
        std::fflush(stderr);
    };
    NetWaker waker;
    SteadyHostClock clock;
    std::unique_ptr<PeerLink> peer;
    const bool hosting = options.host || !options.hostRoom.empty();
    const platform::Side side = hosting ? platform::Side::Host : platform::Side::Guest;
    // A room on a relay: its code is told in the terminal (one line on the standard output,
    // as a host's port is) and in the window's title.
    std::optional<RoomRequest> room;
    RoomLink* roomLink = nullptr;
    if (!options.hostRoom.empty() || !options.joinRoom.empty()) {
        const bool host = !options.hostRoom.empty();
        const std::string& text = host ? options.hostRoom : options.joinRoom;
        const RoomRequestParse parsed =
            ParseRoomRequest(host ? net::RelayLobby::Want::Host : net::RelayLobby::Want::Join, text);
        if (!parsed.request)
            return Refuse(program, (host ? "--host-room " : "--join-room ") + Printable(text) + ": " + parsed.error);
        room = parsed.request;
        const platform::RoomChannel::News news{
            [&say, relayText = room->relayText, program](const std::string& code) {
                std::printf("room %s\n", code.c_str());
                std::fflush(stdout);
                say(RoomInvitation(program, relayText, code));
            },
            [&say](int count) {
                say(std::to_string(count) + (count == 1 ? " spectator watches" : " spectators watch"));
            },
            say};
        std::string error;
        std::unique_ptr<RoomLink> link = EnterRoom(*room, waker, news, error);
        if (!link) return MatchFailure(program, error);
        roomLink = link.get();
        peer = std::move(link);
        if (host) {
            if (auto why = peer->AwaitOpen(std::nullopt, stopped)) {
                if (signals.Received()) return signals.Status();
                if (roomLink->Code().empty())
                    return MatchFailure(program, "cannot open a room on " + room->relayText + ": " + *why);
                return MatchFailure(program, "no guest came: " + *why);
            }
        } else if (auto why = peer->AwaitOpen(std::chrono::seconds(15), stopped)) {
            return signals.Received() ? signals.Status()
                                      : MatchFailure(program, "cannot join " + options.joinRoom + ": " + *why);
        }
    } else if (options.host) {
        const std::string bind = options.bind.empty() ? std::string(kDefaultMatchBind) : options.bind;
        PeerListen listening = ListenForPeer(bind, options.hostPort, waker);
        if (!listening.link) return MatchFailure(program, listening.error);
        peer = std::move(listening.link);
        std::printf("listening on %u\n", static_cast<unsigned>(peer->Port()));
        std::fflush(stdout);
        say(HostInvitation(program, bind, peer->Port()));
        if (auto why = peer->AwaitOpen(std::nullopt, stopped))
            return signals.Received() ? signals.Status() : MatchFailure(program, "no guest came: " + *why);
    } else {
        const net::EndpointParse parsed = net::ParseEndpoint(options.join, kDefaultMatchPort, false);
        if (!parsed.endpoint) return Refuse(program, "--join " + Printable(options.join) + ": " + parsed.error);
        std::string error;
        peer = ConnectToPeer(*parsed.endpoint, waker, error);
        if (!peer) return MatchFailure(program, error);
        if (auto why = peer->AwaitOpen(std::chrono::seconds(15), stopped))
            return signals.Received() ? signals.Status()
                                      : MatchFailure(program, "cannot join " + options.join + ": " + *why);
    }

    // The keys go to the session once there is one; the window is made for it.
    std::unique_ptr<platform::LockstepSession> session;
    const ProgramIcon icon = WindowIcon();
    platform::SdlBackend::Options backendOptions = WindowOptions(options, icon, interrupted);
    // The promises go out at every frame start, on time, however still the picture stands.
    backendOptions.frameStartsOnTime = true;
    backendOptions.keyTaker = [&session](platform::Machine& machine, const std::string& key, bool repeat,
                                         int64_t micros) {
        if (session) session->Typed(machine, key, micros, repeat);
    };

    platform::Recording head;
    std::unique_ptr<platform::ReplayFolder> folder;
    int64_t delay = 0, roundTrip = 0;
    std::optional<platform::SdlBackend> backend;
    if (hosting) {
        backend.emplace(backendOptions);
        try {
            head = platform::SessionHead(
                {program, backend->StartOfDayMicros(), dataDir, playerDir, kPlayerFiles, ThisBuild()},
                HostEnvironment("BLASTER"), options.computers);
        } catch (const platform::RecordingError& e) {
            return MatchFailure(program, std::string("cannot take the start of the match: ") + e.what());
        }
        const std::vector<net::Message> start = platform::WriteStart(platform::FormatRecordingHead(head));
        if (start.empty()) return MatchFailure(program, "the player's files are too large to send to a guest");
        for (const net::Message& m : start) peer->Send(m);
        auto ready = platform::AwaitGuest(*peer, clock);
        if (auto* failure = std::get_if<platform::OpeningFailure>(&ready)) return MatchFailure(program, failure->line);
        delay = std::get<platform::ReadyMessage>(ready).inputDelayMicros;
        roundTrip = std::get<platform::ReadyMessage>(ready).roundTripMicros;
        say("a player joined: you are player 1; " + DelayText(delay, roundTrip));
    } else {
        auto opening = platform::JoinHost(*peer, clock, kPlayerFiles, GuestCheck(program, dataDir, ThisBuild()));
        if (auto* failure = std::get_if<platform::OpeningFailure>(&opening))
            return MatchFailure(program, failure->refused ? "cannot join: " + failure->line : failure->line);
        auto& joined = std::get<platform::GuestOpening>(opening);
        head = std::move(joined.head);
        delay = joined.inputDelayMicros;
        roundTrip = joined.roundTripMicros;
        try {
            folder = std::make_unique<platform::ReplayFolder>(dataDir, head);
        } catch (const platform::RecordingError& e) {
            return MatchFailure(program, std::string("cannot make the match's folder: ") + e.what());
        }
        // The host's machine: without sound when the host plays without (kalons).
        if (head.program == "kalons") {
            sound = MakeSilentSound();
            backendOptions.audio = false;
        }
        backend.emplace(backendOptions);
        say("joined " + (room ? options.joinRoom : options.join) + ": you are player 2; " +
            DelayText(delay, roundTrip));
    }
    const std::string title = (room ? "Vornix - room " + roomLink->Code() : std::string("Vornix - network match")) +
                              ", player " + (hosting ? "1" : "2");
    backend->SetTitle(title);

    platform::LockstepOptions lockstep;
    lockstep.mine = side;
    lockstep.inputDelayMicros = delay;
    lockstep.notice = say;
    platform::SdlBackend& window = *backend;
    lockstep.waiting = [&window, title](std::optional<int64_t> waited) {
        if (!waited) return window.SetTitle(title);
        char text[96];
        std::snprintf(text, sizeof text, "Vornix - waiting for the other player (%.1f s)",
                      static_cast<double>(*waited) / 1e6);
        window.SetTitle(text);
    };
    session = std::make_unique<platform::LockstepSession>(*peer, clock, lockstep);
    platform::LockstepBackend matchBackend(*backend, *session, head.startOfDayMicros, head.blaster);
    waker.Set([&window] { window.Wake(); });
    Station station(matchBackend, folder ? platform::FileSystem(folder->Path()) : PlayerFileSystem(dataDir, playerDir),
                    std::move(sound));
    platform::Machine& machine = station.machine;
    platform::AttachKeySource(machine, *session);
    // The computer plays on both machines alike, on the seats of the host's start; its keys
    // never travel. It comes after the session, as on every machine of a match.
    machine.Seats().given = head.givenSeats;
    computer::ComputerKeys computerKeys;
    platform::AttachKeySource(machine, computerKeys);
    struct Detach {
        platform::Machine& machine;
        computer::ComputerKeys& keys;
        ~Detach() { platform::DetachKeySource(machine, keys); }
    } detach{machine, computerKeys};
    CloseBackend closeFirst{*backend};
    station.files.SetHoldPoint(FileHoldFromEnvironment());
    station.files.SetNotice([program](std::string_view line) {
        std::fprintf(stderr, "%s: %.*s\n", program, static_cast<int>(line.size()), line.data());
    });

    std::unique_ptr<platform::SessionRecorder> recorder;
    if (!recordPath.empty()) {
        head.side = std::string(platform::SideName(side));
        if (const auto refused = OpenRecording(program, recordPath, options.recordFreshName, recorder, machine, head))
            return *refused;
    }
    const platform::ProcessEnd end = station.Run();
    if (recorder) recorder->Finish(end);
    session->Ended(end, machine.NowMicros());
    waker.Set(nullptr);
    if (signals.Received()) return signals.Status();
    return end.status;
}

// A match watched in its room on a relay: the host's machine from the match's record (its
// start, every key so far) on a scratch folder of the host's files, caught up at once and
// then following the players a few frames behind them, live; the spectator's keys go
// nowhere (only the window's closing and full screen work).
int RunWatch(std::unique_ptr<SoundSystem> sound, const RealOptions& options, const fs::path& dataDir,
             const fs::path& recordPath, const std::atomic<bool>& interrupted, const StopSignals& signals) {
    const char* program = options.program;
    const auto stopped = [&interrupted] { return interrupted.load(); };
    auto say = [program](const std::string& line) {
        std::fprintf(stderr, "%s: %s\n", program, Printable(line).c_str());
        std::fflush(stderr);
    };
    const RoomRequestParse parsed = ParseRoomRequest(net::RelayLobby::Want::Watch, options.watch);
    if (!parsed.request) return Refuse(program, "--watch " + Printable(options.watch) + ": " + parsed.error);
    const RoomRequest& room = *parsed.request;
    NetWaker waker;
    SteadyHostClock clock;
    std::string error;
    std::unique_ptr<RoomLink> link = EnterRoom(room, waker, {nullptr, nullptr, say}, error);
    if (!link) return MatchFailure(program, error);
    if (auto why = link->AwaitOpen(std::chrono::seconds(15), stopped))
        return signals.Received() ? signals.Status()
                                  : MatchFailure(program, "cannot watch " + options.watch + ": " + *why);
    say("watching " + options.watch + ": waiting for the match to begin");
    auto opening = platform::WatchMatch(*link, kPlayerFiles, GuestCheck(program, dataDir, ThisBuild()), stopped);
    if (auto* failure = std::get_if<platform::OpeningFailure>(&opening))
        return signals.Received()
                   ? signals.Status()
                   : MatchFailure(program, failure->refused ? "cannot watch: " + failure->line : failure->line);
    platform::WatchOpening& watched = std::get<platform::WatchOpening>(opening);
    platform::Recording head = std::move(watched.head);
    std::unique_ptr<platform::ReplayFolder> folder;
    try {
        folder = std::make_unique<platform::ReplayFolder>(dataDir, head);
    } catch (const platform::RecordingError& e) {
        return MatchFailure(program, std::string("cannot make the match's folder: ") + e.what());
    }

    const ProgramIcon icon = WindowIcon();
    platform::SdlBackend::Options backendOptions = WindowOptions(options, icon, interrupted);
    backendOptions.playerKeys = false;
    backendOptions.gamepads = false;
    // The host's machine: without sound when the host plays without (kalons).
    if (head.program == "kalons") {
        sound = MakeSilentSound();
        backendOptions.audio = false;
    }
    const std::string title = "Vornix - watching room " + link->Code();
    backendOptions.title = title;
    platform::SdlBackend backend(backendOptions);
    say("the match has begun: following it");

    platform::WatchOptions watching;
    watching.inputDelayMicros = watched.inputDelayMicros;
    watching.notice = say;
    watching.waiting = [&backend, title](std::optional<int64_t> waited) {
        if (!waited) return backend.SetTitle(title);
        char text[96];
        std::snprintf(text, sizeof text, "Vornix - waiting for the players (%.1f s)",
                      static_cast<double>(*waited) / 1e6);
        backend.SetTitle(text);
    };
    // A few frames behind the players, so that their promises' jitter on the way does not
    // hold the picture every frame.
    watching.following = [&backend](int64_t players) {
        backend.Follow(std::max<int64_t>(0, players - platform::FrameStart(kWatchBehindFrames)));
    };
    platform::WatchSession session(*link, clock, watching);
    platform::WatchBackend watchBackend(backend, session, head.startOfDayMicros, head.blaster);
    waker.Set([&backend] { backend.Wake(); });
    Station station(watchBackend, platform::FileSystem(folder->Path()), std::move(sound));
    platform::Machine& machine = station.machine;
    platform::AttachKeySource(machine, session);
    // The computer plays here as on the players' machines, on the seats of the host's start,
    // after the session.
    machine.Seats().given = head.givenSeats;
    computer::ComputerKeys computerKeys;
    platform::AttachKeySource(machine, computerKeys);
    struct Detach {
        platform::Machine& machine;
        computer::ComputerKeys& keys;
        ~Detach() { platform::DetachKeySource(machine, keys); }
    } detach{machine, computerKeys};
    CloseBackend closeFirst{backend};
    station.files.SetHoldPoint(FileHoldFromEnvironment());

    std::unique_ptr<platform::SessionRecorder> recorder;
    if (!recordPath.empty()) {
        if (const auto refused = OpenRecording(program, recordPath, options.recordFreshName, recorder, machine, head))
            return *refused;
    }
    const platform::ProcessEnd end = station.Run();
    if (recorder) recorder->Finish(end);
    waker.Set(nullptr);
    if (signals.Received()) return signals.Status();
    return end.status;
}

} // namespace

RealOptions RealOptionsFromEnvironment(RealOptions options, const EnvironmentLookup& environment) {
    auto text = [&](std::string_view name) { return environment(name).value_or(""); };
    if (const std::string log = text("KALO_EVENT_LOG"); !log.empty()) options.eventLog = log;
    if (const std::string trace = text("KALO_TRACE"); !trace.empty()) options.trace = trace;
    // A whole number of milliseconds from 1 to 1000; anything else leaves presents as they are.
    const std::string delay = text("KALO_PRESENT_DELAY_MS");
    char* end = nullptr;
    const long ms = delay.empty() ? 0 : std::strtol(delay.c_str(), &end, 10);
    if (!delay.empty() && *end == '\0' && ms > 0 && ms <= 1000) options.presentDelay = std::chrono::milliseconds(ms);
    const std::string noDialog = text("KALO_NO_DIALOG");
    options.textWindow = noDialog.empty() || noDialog == "0";
    return options;
}

std::optional<RealOptions> ParseRealArguments(std::span<const char* const> arguments, RealOptions defaults) {
    std::string why;
    return ParseRealArguments(arguments, std::move(defaults), why);
}

std::optional<RealOptions> ParseRealArguments(std::span<const char* const> arguments, RealOptions defaults,
                                              std::string& why) {
    RealOptions options = defaults;
    bool speedGiven = false, computerGiven = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (argument == "--no-gamepads") {
            options.gamepads = false;
            continue;
        }
        if (argument == "--recordings") {
            options.listRecordings = true;
            continue;
        }
        // --host alone listens on the usual port; a number after it names another.
        if (argument == "--host") {
            options.host = true;
            if (i + 1 < arguments.size()) {
                const std::string_view next = arguments[i + 1];
                if (!next.empty() && next.size() <= 5 &&
                    std::all_of(next.begin(), next.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                    const long port = std::strtol(std::string(next).c_str(), nullptr, 10);
                    if (port > 65535) {
                        why = "--host " + Printable(next) + ": a port is a number from 0 to 65535";
                        return std::nullopt;
                    }
                    options.hostPort = static_cast<uint16_t>(port);
                    ++i;
                }
            }
            continue;
        }
        // --record alone (or before another option) picks a fresh name.
        if (argument == "--record" &&
            (i + 1 >= arguments.size() || std::string_view(arguments[i + 1]).substr(0, 2) == "--")) {
            options.recordFreshName = true;
            continue;
        }
        if (argument != "--data" && argument != "--user" && argument != "--record" && argument != "--replay" &&
            argument != "--speed" && argument != "--bind" && argument != "--join" && argument != "--computer" &&
            argument != "--host-room" && argument != "--join-room" && argument != "--watch")
            return std::nullopt;
        if (i + 1 >= arguments.size() || !*arguments[i + 1]) return std::nullopt;
        const std::string_view value = arguments[++i];
        if (argument == "--data") options.data = fs::path(value);
        if (argument == "--user") options.user = fs::path(value);
        if (argument == "--record") options.record = value;
        if (argument == "--replay") options.replay = value;
        if (argument == "--bind") options.bind = value;
        if (argument == "--join") options.join = value;
        if (argument == "--host-room") options.hostRoom = value;
        if (argument == "--join-room") options.joinRoom = value;
        if (argument == "--watch") options.watch = value;
        if (argument == "--computer") {
            const std::optional<platform::GivenSeat> given = platform::ParseGivenSeat(value);
            if (!given) {
                why = "--computer " + Printable(value) + ": the player (1 or 2), then =easy, =normal or =hard";
                return std::nullopt;
            }
            options.computers[static_cast<std::size_t>(given->player)] = given->seat;
            computerGiven = true;
        }
        if (argument == "--speed") {
            if (value.size() != 1 || value[0] < '1' || value[0] > '8') {
                why = "--speed " + Printable(value) + ": the speed is a whole number from 1 to 8";
                return std::nullopt;
            }
            options.speed = value[0] - '0';
            speedGiven = true;
        }
    }
    // One session is either played (and maybe recorded) or watched; a list plays nothing.
    const bool recording = !options.record.empty() || options.recordFreshName;
    if (recording && !options.replay.empty()) return std::nullopt;
    if (!options.record.empty() && options.recordFreshName) return std::nullopt;
    if (options.listRecordings && (recording || !options.replay.empty())) return std::nullopt;
    if (speedGiven && options.replay.empty()) return std::nullopt;
    // A replay's computer players are its recording's, and so are a watched match's (the
    // host's start).
    if (computerGiven && (!options.replay.empty() || !options.watch.empty())) return std::nullopt;
    // A match is played (or watched in its room): not replayed, not listed; one side each.
    const int sides = int(options.host) + int(!options.join.empty()) + int(!options.hostRoom.empty()) +
                      int(!options.joinRoom.empty()) + int(!options.watch.empty());
    if (sides > 0 && (!options.replay.empty() || options.listRecordings)) return std::nullopt;
    if (sides > 1) return std::nullopt;
    const bool hosting = options.host || !options.hostRoom.empty();
    const bool match = hosting || !options.join.empty() || !options.joinRoom.empty();
    if (!options.bind.empty() && !options.host) return std::nullopt;
    if (match) {
        if (auto refused =
                MatchComputerRefusal(hosting ? platform::Side::Host : platform::Side::Guest, options.computers)) {
            why = *refused;
            return std::nullopt;
        }
    }
    return options;
}

int RunRealProgram(int argc, const char* const* argv, std::unique_ptr<SoundSystem> sound, RealOptions defaults) {
    const std::span<const char* const> all(argv, static_cast<std::size_t>(argc));
    std::string why;
    const std::optional<RealOptions> options = ParseRealArguments(all.subspan(argc > 0 ? 1 : 0), defaults, why);
    if (!options) {
        const char* name = argc > 0 ? argv[0] : "kalo";
        if (!why.empty()) std::fprintf(stderr, "%s: %s\n", defaults.program, why.c_str());
        std::fprintf(stderr,
                     "usage: %s [--no-gamepads] [--data DIR] [--user DIR] [--computer N[=STRENGTH]]...\n"
                     "          [--record [FILE] | --replay FILE [--speed N]]\n"
                     "       %s [--no-gamepads] [--data DIR] [--user DIR] [--computer 1[=STRENGTH]] [--record [FILE]]\n"
                     "          (--host [PORT] [--bind ADDRESS] | --join HOST[:PORT] | --host-room RELAY |\n"
                     "           --join-room RELAY/CODE)\n"
                     "       %s [--data DIR] [--user DIR] [--record [FILE]] --watch RELAY/CODE\n"
                     "       %s [--user DIR] --recordings\n"
                     "  --data DIR     the game's data set (default: the installed one)\n"
                     "  --user DIR     the player's folder for the settings, keys and best scores\n"
                     "                 (default: $XDG_DATA_HOME/vornix or ~/.local/share/vornix)\n"
                     "  --record FILE  record the session into a new file (a plain name goes into the player's\n"
                     "                 folder's replays/; without a name, one from the date and time)\n"
                     "  --replay FILE  watch a recording, N (1 to 8) times as fast with --speed N\n"
                     "  --recordings   list the recordings in the player's folder's replays/\n"
                     "  --computer N[=STRENGTH]  the computer plays player N (1 or 2) at easy, normal\n"
                     "                 (the default) or hard; in a network match only the host's player 1\n"
                     "  --host [PORT]  play a match with a friend on another computer: wait for them on PORT\n"
                     "                 (default 7087), on this computer only unless --bind 0.0.0.0 (every network)\n"
                     "  --join HOST[:PORT]  join the match of a friend who started --host there\n"
                     "  --host-room RELAY   play a match through a relay: open a room there and tell its code\n"
                     "  --join-room RELAY/CODE  join a friend's room on the relay by its code\n"
                     "  --watch RELAY/CODE  watch the match in that room, from its start, live\n",
                     name, name, name, name);
        return 2;
    }
    return RunOnRealMachine(std::move(sound), RealOptionsFromEnvironment(*options, HostEnvironment));
}

int RunOnRealMachine(std::unique_ptr<SoundSystem> sound, RealOptions options) {
    const char* program = options.program;
    const fs::path dataDir = DataFolder(options.data);
    const fs::path playerDir = options.user ? *options.user : DefaultUserFolder(HostEnvironment);

    if (options.listRecordings) {
        if (playerDir.empty()) return Refuse(program, "no player's folder is known (HOME is not set)");
        const std::string list = ListRecordings(playerDir / "replays");
        std::fwrite(list.data(), 1, list.size(), stdout);
        return 0;
    }

    // A signal ends a replay through its usual end, which removes the scratch folder: the
    // signals are taken before any other thread starts, and kept until the folder has gone.
    std::atomic<bool> interrupted{false};
    std::optional<StopSignals> signals;
    const bool match = options.host || !options.join.empty() || !options.hostRoom.empty() || !options.joinRoom.empty();
    const bool watching = !options.watch.empty();
    if (!options.replay.empty() || match || watching) signals.emplace(interrupted);

    // A replay is checked whole before the window opens, and runs on a scratch folder that
    // holds the recording's player's files: the player's own are never touched.
    std::optional<platform::Recording> replay;
    std::unique_ptr<platform::ReplayFolder> replayFolder;
    fs::path replayPath;
    if (!options.replay.empty()) {
        replayPath = RecordingPath(options.replay, playerDir);
        try {
            std::error_code ec;
            // A plain name is looked for in replays/ only; one lying here is named as ./NAME.
            if (!options.replay.has_parent_path() && !fs::exists(fs::symlink_status(replayPath, ec)) &&
                fs::exists(options.replay, ec))
                throw platform::RecordingError(
                    "no such file (a plain name is looked for in replays/; for the one "
                    "in this folder, give ./" +
                    Shown(options.replay) + ")");
            replay = platform::ReadRecordingFile(replayPath, kPlayerFiles);
            platform::CheckReplay(*replay, program, dataDir);
            replayFolder = std::make_unique<platform::ReplayFolder>(dataDir, *replay);
        } catch (const platform::RecordingError& e) {
            return Refuse(program, Shown(replayPath) + ": " + e.what());
        }
        if (auto other = platform::BuildDifference(*replay, ThisBuild()))
            Refuse(program, Shown(replayPath) + ": " + *other);
    }

    // A recording goes into a new file; a plain name (or none) into replays/, which is made,
    // as the player's folder is, for its owner alone.
    fs::path recordPath;
    if (!options.record.empty() || options.recordFreshName) {
        // The recording keeps the player's files: without a player's folder there are none.
        if (playerDir.empty()) return Refuse(program, "cannot record: no player's folder is known (HOME is not set)");
        if (options.recordFreshName || !options.record.has_parent_path()) {
            if (const std::error_code ec = MakePrivateFolders(playerDir / "replays"))
                return Refuse(program, "cannot make " + Shown(playerDir / "replays") + ": " + ec.message());
        }
        recordPath = options.recordFreshName ? FreshRecordingName(playerDir / "replays")
                                             : RecordingPath(options.record, playerDir);
    }

    if (match) return RunMatch(std::move(sound), options, dataDir, playerDir, recordPath, interrupted, *signals);
    if (watching) return RunWatch(std::move(sound), options, dataDir, recordPath, interrupted, *signals);

    const ProgramIcon icon = WindowIcon();
    platform::SdlBackend::Options backendOptions{options.audio, options.gamepads, icon.width, icon.height, icon.pixels};
    // A replay leaves the player's keys and controllers out; faster than the machine ran,
    // the sound would not be the game's, so a fast replay is silent.
    backendOptions.audio = options.audio && options.speed == 1;
    backendOptions.gamepads = options.gamepads && !replay;
    backendOptions.playerKeys = !replay;
    backendOptions.speed = options.speed;
    if (replay) backendOptions.title = "Vornix - replay at speed " + std::to_string(options.speed);
    backendOptions.interrupted = &interrupted;
    backendOptions.program = program;
    backendOptions.eventLog = options.eventLog;
    backendOptions.trace = options.trace;
    backendOptions.presentDelay = options.presentDelay;
    backendOptions.textWindow = options.textWindow;
    platform::SdlBackend backend(backendOptions);
    std::optional<platform::ReplayBackend> replayer;
    if (replay) replayer.emplace(backend, *replay);
    Station station(replayer ? static_cast<platform::Backend&>(*replayer) : backend,
                    replayFolder ? platform::FileSystem(replayFolder->Path()) : PlayerFileSystem(dataDir, playerDir),
                    std::move(sound));
    platform::Machine& machine = station.machine;
    if (replayer) platform::AttachKeySource(machine, replayer->Keys());
    // The computer plays the seats the game gives it, beside the keyboard; a replay's keys are
    // the recording's alone, so there it plays nothing.
    machine.Seats().given = replay ? replay->givenSeats : options.computers;
    computer::ComputerKeys computerKeys;
    if (!replay) platform::AttachKeySource(machine, computerKeys);
    struct Detach {
        platform::Machine& machine;
        computer::ComputerKeys& keys;
        bool attached;
        ~Detach() {
            if (attached) platform::DetachKeySource(machine, keys);
        }
    } detach{machine, computerKeys, !replay};
    CloseBackend closeFirst{backend};
    station.files.SetHoldPoint(FileHoldFromEnvironment());
    station.files.SetNotice([program](std::string_view line) {
        std::fprintf(stderr, "%s: %.*s\n", program, static_cast<int>(line.size()), line.data());
    });

    std::unique_ptr<platform::SessionRecorder> recorder;
    if (!recordPath.empty()) {
        if (const auto refused = OpenRecording(program, recordPath, options.recordFreshName, recorder,
                                               [&](platform::RecordingWriter::FailureReport onFailure) {
                                                   return std::make_unique<platform::SessionRecorder>(
                                                       recordPath, machine,
                                                       platform::SessionRecorder::Start{
                                                           program, backend.StartOfDayMicros(), dataDir, playerDir,
                                                           kPlayerFiles, ThisBuild(), std::move(onFailure)});
                                               }))
            return *refused;
    }
    const platform::ProcessEnd end = station.Run();
    if (recorder) recorder->Finish(end);
    int status = end.status;
    const platform::ProcessEnd::Reason reason = end.reason;
    if (signals && signals->Received()) return signals->Status();
    // A replay that came to its recording's end (or that the program ended) ends as the
    // recording did, or says how not; one whose window was closed tells nothing of that.
    if (replayer && replay->end && (reason == platform::ProcessEnd::Reason::Program || replayer->Stopped())) {
        const bool byProgram = reason == platform::ProcessEnd::Reason::Program;
        const platform::RecordedEnd replayed{byProgram, byProgram ? status : replay->end->status, machine.NowMicros()};
        if (auto how = platform::EndDifference(*replay->end, replayed, replayer->Overran())) {
            Refuse(program, Shown(replayPath) + ": " + *how);
            status = platform::kReplayWentAnotherWay;
        }
    }
    return status;
}

} // namespace kalo
