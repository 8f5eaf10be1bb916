// kalo-sim: the game on the simulated machine, driven by a script of timed commands, or
// replaying a recorded session.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>

#include "assembly/build_identity.h"
#include "assembly/file_hold.h"
#include "assembly/net_match.h"
#include "assembly/room_match.h"
#include "assembly/sim_session.h"
#include "assembly/stop_signals.h"
#include "common/printable.h"
#include "replay/lockstep_session.h"
#include "replay/replay_folder.h"
#include "replay/session_recording.h"
#include "replay/watch_session.h"

namespace {

// Returns 2 so that main can write "return Usage()": the same status as Refuse gives for input it
// cannot take, where NetFailure gives 1.
int Usage() {
    std::cerr
        << "usage: kalo-sim [--nosound] [--data DIR] [--user DIR] [--out DIR] [--start HH:MM:SS[.ffffff]] "
           "[--max-seconds N] "
           "[--audio FILE.wav] [--env NAME=VALUE]... [--computer N[=STRENGTH]]... [--record FILE] "
           "[--host PORT [--bind ADDRESS] | --host-room RELAY] SCRIPT\n"
           "       kalo-sim [--data DIR] [--out DIR] [--max-seconds N] [--audio FILE.wav] [--record FILE] (--join "
           "HOST:PORT | --join-room RELAY/CODE) SCRIPT\n"
           "       kalo-sim [--data DIR] [--out DIR] [--max-seconds N] [--audio FILE.wav] [--record FILE] --watch "
           "RELAY/CODE [SCRIPT]\n"
           "       kalo-sim [--data DIR] [--out DIR] [--max-seconds N] [--audio FILE.wav] --replay FILE [SCRIPT]\n";
    return 2;
}

// A network match's failure before or after the game: one line, status 1.
int NetFailure(const std::string& line) {
    std::cerr << "kalo-sim: " << line << "\n";
    return 1;
}

// How long a host waits for its guest to connect.
constexpr std::chrono::seconds kGuestWait{60};
// How long a guest waits for the host to answer.
constexpr std::chrono::seconds kHostAnswer{15};

// Returns 2 for main to hand on. Some callers want just the line told and drop the status: a
// recording that stopped short, a replay of another build, a failed copy of the player's files.
int Refuse(const std::string& what, const std::string& why) {
    std::cerr << "kalo-sim: " << kalo::Printable(what) << ": " << why << "\n";
    return 2;
}

// False means that the file could not be opened, and text is then left as it was. "-" reads the
// standard input to its end. An empty source gives an empty text: inserting an empty buffer sets
// the stream's fail bit, which str() does not look at.
bool ReadScript(const std::string& path, std::string& text) {
    std::stringstream script;
    if (path == "-") {
        script << std::cin.rdbuf();
    } else {
        std::ifstream in(path, std::ios::binary);
        if (!in) return false;
        script << in.rdbuf();
    }
    text = script.str();
    return true;
}

} // namespace

// Works in stages whose order matters: the options are parsed and checked against each other, the
// script is read, a recording is opened or the other machine is met, and then one SimSession is
// built from options and run. Replaying, hosting, joining and watching differ in how they fill
// options before that. What options points to (interrupted, match, watch) is declared before the
// session and so outlives it.
int main(int argc, char** argv) {
    kalo::SimOptions options;
    options.log = &std::cout;
    std::string scriptPath, recordPath, replayPath, hostPort, joinAddress, bindAddress, hostRoom, joinRoom, watchRoom;
    bool noSound = false, startGiven = false, maxGiven = false, envGiven = false, computerGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Moves i on to the value, so the loop does not take it for an argument of its own: after
        // "--host 5000" the next turn starts behind 5000. Null when the command line ends first.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--nosound") {
            noSound = true;
        } else if (arg == "--data" || arg == "--user" || arg == "--out" || arg == "--start" || arg == "--max-seconds" ||
                   arg == "--audio" || arg == "--env" || arg == "--record" || arg == "--replay" || arg == "--host" ||
                   arg == "--join" || arg == "--bind" || arg == "--computer" || arg == "--host-room" ||
                   arg == "--join-room" || arg == "--watch") {
            const char* v = value();
            if (!v) return Usage();
            if (arg == "--env") {
                const std::string setting = v;
                const std::size_t equals = setting.find('=');
                // Splits at the first "=": A=B=C sets A to "B=C", A= sets it to an empty text, and
                // =B has no name and is refused.
                if (equals == std::string::npos || equals == 0) return Usage();
                options.environment.emplace_back(setting.substr(0, equals), setting.substr(equals + 1));
                envGiven = true;
            }
            if (arg == "--computer") {
                const auto given = kalo::platform::ParseGivenSeat(v);
                if (!given) return Usage();
                // The player is the index, so a second --computer for the same player replaces the
                // first.
                options.computers[static_cast<std::size_t>(given->player)] = given->seat;
                computerGiven = true;
            }
            if (arg == "--data") options.dataDir = v;
            if (arg == "--user") options.userDir = v;
            if (arg == "--out") options.outDir = v;
            if (arg == "--audio") options.audioPath = v;
            if (arg == "--record") recordPath = v;
            if (arg == "--replay") replayPath = v;
            if (arg == "--host") hostPort = v;
            if (arg == "--join") joinAddress = v;
            if (arg == "--bind") bindAddress = v;
            if (arg == "--host-room") hostRoom = v;
            if (arg == "--join-room") joinRoom = v;
            if (arg == "--watch") watchRoom = v;
            if (arg == "--start") {
                auto t = kalo::ParseTimeOfDay(v);
                if (!t) return Usage();
                options.startOfDayMicros = *t;
                startGiven = true;
            }
            if (arg == "--max-seconds") {
                char* end = nullptr;
                options.maxSeconds = std::strtod(v, &end);
                // Text after the number, as in 10s, leaves *end at the s. The negated comparison
                // refuses NaN along with zero and less, since a comparison with NaN is false; an
                // empty value parses as 0 and goes the same way.
                if (*end != '\0' || !(options.maxSeconds > 0) || options.maxSeconds > kalo::kMaxSimSeconds)
                    return Usage();
                // Remembered because a replay works out its own limit from the recording when none
                // was asked for.
                maxGiven = true;
            }
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            // A lone "-" does not come here: it goes on as the script's path, which ReadScript
            // takes as the standard input.
            return Usage();
        } else if (scriptPath.empty()) {
            scriptPath = arg;
        } else {
            return Usage();
        }
    }
    // The modes are told from the texts themselves, so an option given an empty value counts as
    // not given.
    const bool replaying = !replayPath.empty();
    const bool hosting = !hostPort.empty() || !hostRoom.empty(), joining = !joinAddress.empty() || !joinRoom.empty();
    const bool watching = !watchRoom.empty();
    // A replay's start, environment, player's files and computer players come from its
    // recording; a guest's and a spectator's from the host.
    if (replaying && (!recordPath.empty() || startGiven || envGiven || !options.userDir.empty() || computerGiven))
        return Usage();
    // A replay and a spectator need no script, since theirs starts out as "until-end" below.
    if (scriptPath.empty() && !replaying && !watching) return Usage();
    // At most one of the six ways to play with something other than the script: --replay with
    // --join adds up to 2 and is refused, and a sum of 0 is the game on its own.
    if (int(!hostPort.empty()) + int(!hostRoom.empty()) + int(!joinAddress.empty()) + int(!joinRoom.empty()) +
            int(watching) + int(replaying) >
        1)
        return Usage();
    // A guest's --computer is not refused here but put to MatchComputerRefusal below; a
    // spectator's is refused by the next line.
    if ((joining || watching) && (startGiven || envGiven || !options.userDir.empty() || noSound)) return Usage();
    if (watching && computerGiven) return Usage();
    // Only --host listens at an address of this machine. A room is entered through its relay, so
    // --bind would have nothing to act on there.
    if (!bindAddress.empty() && hostPort.empty()) return Usage();
    if (hosting || joining) {
        const auto side = hosting ? kalo::platform::Side::Host : kalo::platform::Side::Guest;
        // The side is known from the options alone, so seats that do not fit it are refused before
        // any connection is made.
        if (auto why = kalo::MatchComputerRefusal(side, options.computers)) {
            std::cerr << "kalo-sim: " << *why << "\n";
            return 2;
        }
    }
    uint16_t listenPort = 0;
    std::optional<kalo::RoomRequest> room;
    if (!hostRoom.empty() || !joinRoom.empty() || watching) {
        using Want = kalo::net::RelayLobby::Want;
        // The sum above left at most one of the three texts filled, so these tests just find which
        // one it is; what is neither hosted nor joined here is watched.
        const Want want = !hostRoom.empty() ? Want::Host : !joinRoom.empty() ? Want::Join : Want::Watch;
        const std::string& text = !hostRoom.empty() ? hostRoom : !joinRoom.empty() ? joinRoom : watchRoom;
        const kalo::RoomRequestParse parsed = kalo::ParseRoomRequest(want, text);
        if (!parsed.request)
            return Refuse((want == Want::Host   ? "--host-room "
                           : want == Want::Join ? "--join-room "
                                                : "--watch ") +
                              text,
                          parsed.error);
        // Filled for rooms only. Later code asks whether room is set to choose between the relay
        // and a direct connection.
        room = parsed.request;
    }
    if (!hostPort.empty()) {
        char* end = nullptr;
        const long port = std::strtol(hostPort.c_str(), &end, 10);
        // The whole text must be a number: 80x stops strtol at the x. 0 is let through, and the
        // port really in use is then asked of the link.
        if (*end != '\0' || hostPort.empty() || port < 0 || port > 65535) return Usage();
        listenPort = static_cast<uint16_t>(port);
        // Filled in only now, after the check above has used an empty bindAddress to tell that
        // --bind was not given.
        if (bindAddress.empty()) bindAddress = kalo::kDefaultMatchBind;
    }
    std::optional<kalo::net::Endpoint> hostAddress;
    if (!joinAddress.empty()) {
        const kalo::net::EndpointParse parsed = kalo::net::ParseEndpoint(joinAddress, kalo::kDefaultMatchPort, false);
        if (!parsed.endpoint) return Refuse("--join " + joinAddress, parsed.error);
        hostAddress = parsed.endpoint;
    }

    // Everything is checked before anything is written or played.
    std::string script = replaying || watching ? "until-end\n" : "";
    if (!scriptPath.empty()) {
        if (!ReadScript(scriptPath, script)) return Refuse("cannot read " + scriptPath, "no such file");
        try {
            // Parsed here for its errors and its key lines only; the session is later given the
            // text itself, not this result.
            const kalo::platform::Script parsed = kalo::platform::ParseScript(script);
            if (replaying || watching)
                for (const auto& command : parsed.commands)
                    if (command.kind == kalo::platform::Script::Kind::Key)
                        return Refuse(scriptPath, "line " + std::to_string(command.line) +
                                                      (replaying ? ": a replay takes its keys from the recording, not "
                                                                   "from key or type lines"
                                                                 : ": a spectator gives no keys, not from key or type "
                                                                   "lines either"));
        } catch (const kalo::platform::ScriptError& e) {
            return Refuse(scriptPath, e.what());
        }
    }
    // Declared out here because the end of main compares the run with recording.end.
    kalo::platform::Recording recording;
    // A signal ends a replay through its usual end, which removes the scratch folder: the
    // signals are taken before the folder is made, and kept until it has gone.
    std::atomic<bool> interrupted{false};
    std::optional<kalo::StopSignals> signals;
    if (replaying || hosting || joining || watching) {
        // A plain run of a script does not come here, so signals stays empty and has to be tested
        // before use at the end.
        signals.emplace(interrupted);
        options.interrupted = &interrupted;
    }
    std::unique_ptr<kalo::platform::ReplayFolder> folder;
    options.noSound = noSound;
    if (replaying) {
        try {
            recording = kalo::platform::ReadRecordingFile(replayPath, kalo::kPlayerFiles);
            // Asks the command line's noSound, as options.noSound is about to be set from the
            // recording. For a recording by kalons the option changes nothing and is let through.
            if (noSound && recording.program == "kalo")
                throw kalo::platform::RecordingError("recorded by kalo: replay it without --nosound");
            // Checked against the data folder the user named. The scratch folder is made from that
            // folder too, so options.dataDir may change only after both.
            kalo::platform::CheckReplay(recording, recording.program, options.dataDir);
            folder = std::make_unique<kalo::platform::ReplayFolder>(options.dataDir, recording);
        } catch (const kalo::platform::RecordingError& e) {
            return Refuse(replayPath, e.what());
        }
        options.noSound = recording.program == "kalons";
        options.startOfDayMicros = recording.startOfDayMicros;
        options.dataDir = folder->Path();
        // A limit the user gave stands. Without one, a recording that has its end sets the limit
        // from its length, and one without an end keeps the default.
        if (!maxGiven && recording.end)
            options.maxSeconds = kalo::ReplayTimeLimit(recording.end->micros, options.maxSeconds);
    }

    // A network match: the other machine, the opening, and the session the game plays on.
    kalo::NetWaker waker;
    // Locals are destroyed in reverse order, so the match goes before the peer and the clock it
    // was built on, and the peer before the waker. Keep these declarations in this order.
    kalo::SteadyHostClock clock;
    std::unique_ptr<kalo::PeerLink> peer;
    std::unique_ptr<kalo::platform::LockstepSession> match;
    // A host fills this from its own options and files, a guest or a spectator with what the host
    // sent. A recording of the match starts from it.
    kalo::platform::Recording matchHead;
    auto tell = [](const std::string& line) { std::cerr << "kalo-sim: " << kalo::Printable(line) << std::endl; };
    // A room's code is told on the standard output as one line, so a test can read it.
    const kalo::platform::RoomChannel::News news{
        [&tell, &room](const std::string& code) {
            std::cout << "room " << code << std::endl;
            // Reads room by reference when a code arrives. That is after EnterRoom was called with
            // *room, so it is set by then.
            tell(kalo::RoomInvitation("kalo-sim", room->relayText, code));
        },
        [&tell](int count) { tell(std::to_string(count) + (count == 1 ? " spectator watches" : " spectators watch")); },
        tell};
    // Does not own the link, which peer does. It stays null for a direct connection, so it has to
    // be tested before it is asked for a code.
    kalo::RoomLink* roomLink = nullptr;
    auto enterRoom = [&]() -> std::unique_ptr<kalo::PeerLink> {
        std::string error;
        std::unique_ptr<kalo::RoomLink> link = kalo::EnterRoom(*room, waker, news, error);
        // The reason is told here, so a caller that gets null returns 1 without a line of its own.
        if (!link) tell(error);
        // Taken before link is handed on as a plain PeerLink, which has lost the room's own calls
        // such as Code().
        roomLink = link.get();
        return link;
    };
    // A guest or a spectator plays the host's machine (matchHead) on a scratch folder of the
    // host's files, and the computer plays there on the seats of the host's start, as on the
    // host's machine.
    auto playTheHostsMachine = [&]() -> std::optional<int> {
        try {
            // Needs both the user's own data folder and the head the host sent, so matchHead must
            // be filled before this is called and dataDir replaced after it.
            folder = std::make_unique<kalo::platform::ReplayFolder>(options.dataDir, matchHead);
        } catch (const kalo::platform::RecordingError& e) {
            return NetFailure(std::string("cannot make the match's folder: ") + e.what());
        }
        options.dataDir = folder->Path();
        options.noSound = matchHead.program == "kalons";
        options.startOfDayMicros = matchHead.startOfDayMicros;
        options.matchBlaster = matchHead.blaster;
        // Replaces whatever options held, so that the same seats are played by the computer on
        // both machines.
        options.computers = matchHead.givenSeats;
        // Nothing to return means that all is set up; a value is the status main has to end with.
        return std::nullopt;
    };
    if (hosting || joining) {
        const auto stopped = [&interrupted] { return interrupted.load(); };
        kalo::platform::Side side = kalo::platform::Side::Host;
        int64_t delay = 0, roundTrip = 0;
        if (hosting) {
            try {
                // Stays empty when no BLASTER was given, which differs from a BLASTER set to an
                // empty text. Of several, the last one counts.
                std::optional<std::string> blaster;
                for (const auto& [name, value] : options.environment)
                    if (name == "BLASTER") blaster = value;
                const kalo::platform::SessionRecorder::Start start{
                    options.noSound ? "kalons" : "kalo",
                    options.startOfDayMicros,
                    options.dataDir,
                    options.userDir.empty() ? options.dataDir : options.userDir,
                    kalo::kPlayerFiles,
                    kalo::ThisBuild()};
                matchHead = kalo::platform::SessionHead(start, blaster, options.computers);
                options.matchBlaster = blaster;
            } catch (const kalo::platform::RecordingError& e) {
                return NetFailure(std::string("cannot take the start of the match: ") + e.what());
            }
            // Made before anyone is waited for, so files that are too large are refused before a
            // guest has come. An empty list is how WriteStart says so.
            const std::vector<kalo::net::Message> startMessages =
                kalo::platform::WriteStart(kalo::platform::FormatRecordingHead(matchHead));
            if (startMessages.empty()) return NetFailure("the player's files are too large to send to a guest");
            if (room) {
                peer = enterRoom();
                if (!peer) return 1;
            } else {
                kalo::PeerListen listening = kalo::ListenForPeer(bindAddress, listenPort, waker);
                if (!listening.link) return NetFailure(listening.error);
                peer = std::move(listening.link);
                // Told on the standard output and flushed at once, so a script that started this
                // program can read the port while the host still waits. The port comes from the
                // link because --host 0 names none.
                std::cout << "listening on " << peer->Port() << std::endl;
                tell(kalo::HostInvitation("kalo-sim", bindAddress, peer->Port()));
            }
            if (auto why = peer->AwaitOpen(kGuestWait, stopped)) {
                // A signal ends the wait with a reason as well, so it is asked about first:
                // otherwise an interrupted host would report that no guest came, with status 1.
                if (signals->Received()) return signals->Status();
                // Without a code the room was not opened, so the fault lies with the relay; with
                // one, the room stood open and nobody came.
                if (roomLink && roomLink->Code().empty())
                    return NetFailure("cannot open a room on " + kalo::Printable(room->relayText) + ": " + *why);
                return NetFailure("no guest came: " + *why);
            }
            // Sent before the wait for the answer, since the guest needs the start to get ready.
            // Its answer brings the input delay and the round trip that the host then uses.
            for (const kalo::net::Message& m : startMessages) peer->Send(m);
            auto ready = kalo::platform::AwaitGuest(*peer, clock);
            if (auto* failure = std::get_if<kalo::platform::OpeningFailure>(&ready)) return NetFailure(failure->line);
            delay = std::get<kalo::platform::ReadyMessage>(ready).inputDelayMicros;
            roundTrip = std::get<kalo::platform::ReadyMessage>(ready).roundTripMicros;
            tell("a player joined: this is the host, player 1; " + kalo::DelayText(delay, roundTrip));
        } else {
            std::string error;
            peer = room ? enterRoom() : kalo::ConnectToPeer(*hostAddress, waker, error);
            // enterRoom has told its reason already; ConnectToPeer leaves it in error, to be told
            // here.
            if (!peer) return room ? 1 : NetFailure(error);
            if (auto why = peer->AwaitOpen(kHostAnswer, stopped))
                return signals->Received()
                           ? signals->Status()
                           : NetFailure("cannot join " + kalo::Printable(room ? joinRoom : joinAddress) + ": " + *why);
            auto opening = kalo::platform::JoinHost(*peer, clock, kalo::kPlayerFiles,
                                                    kalo::GuestCheck("kalo", options.dataDir, kalo::ThisBuild()));
            if (auto* failure = std::get_if<kalo::platform::OpeningFailure>(&opening))
                return NetFailure(failure->refused ? "cannot join: " + failure->line : failure->line);
            auto& joined = std::get<kalo::platform::GuestOpening>(opening);
            // Moved into matchHead before playTheHostsMachine, which builds the folder and the
            // options from it.
            matchHead = std::move(joined.head);
            delay = joined.inputDelayMicros;
            roundTrip = joined.roundTripMicros;
            side = kalo::platform::Side::Guest;
            if (const auto failed = playTheHostsMachine()) return *failed;
            tell("joined " + (room ? joinRoom : joinAddress) + ": this is the guest, player 2; " +
                 kalo::DelayText(delay, roundTrip));
        }
        kalo::platform::LockstepOptions lockstep;
        lockstep.mine = side;
        lockstep.inputDelayMicros = delay;
        lockstep.notice = tell;
        match = std::make_unique<kalo::platform::LockstepSession>(*peer, clock, lockstep);
        // A plain pointer: match keeps the session and lives until main returns, after the
        // SimSession that plays on it.
        options.match = match.get();
        // A match is watched as it goes: its events are told at once.
        options.flushLog = true;
        // Set after a host has formatted and sent the head, so the name of the side goes into this
        // machine's own recording and not to the guest.
        matchHead.side = std::string(kalo::platform::SideName(side));
    }
    // A match watched: the host's machine from the match's record, on a scratch folder of
    // the host's files, following both players.
    std::unique_ptr<kalo::platform::WatchSession> watch;
    if (watching) {
        const auto stopped = [&interrupted] { return interrupted.load(); };
        peer = enterRoom();
        if (!peer) return 1;
        if (auto why = peer->AwaitOpen(kHostAnswer, stopped))
            return signals->Received() ? signals->Status()
                                       : NetFailure("cannot watch " + kalo::Printable(watchRoom) + ": " + *why);
        tell("watching " + watchRoom + ": waiting for the match to begin");
        // Takes stopped along, because the match may begin much later. A signal comes back as an
        // opening failure, which is why signals are asked about before the failure's line is told.
        auto opening = kalo::platform::WatchMatch(
            *peer, kalo::kPlayerFiles, kalo::GuestCheck("kalo", options.dataDir, kalo::ThisBuild()), stopped);
        if (auto* failure = std::get_if<kalo::platform::OpeningFailure>(&opening))
            return signals->Received()
                       ? signals->Status()
                       : NetFailure(failure->refused ? "cannot watch: " + failure->line : failure->line);
        auto& watched = std::get<kalo::platform::WatchOpening>(opening);
        matchHead = std::move(watched.head);
        if (const auto failed = playTheHostsMachine()) return *failed;
        kalo::platform::WatchOptions watchOptions;
        watchOptions.inputDelayMicros = watched.inputDelayMicros;
        watchOptions.notice = tell;
        watch = std::make_unique<kalo::platform::WatchSession>(*peer, clock, watchOptions);
        // Set after playTheHostsMachine has settled the rest of options; match stays null for a
        // spectator.
        options.watch = watch.get();
        tell("the match has begun: following it");
    }

    // The shots and text dumps go into the output folder: make it, parents and all.
    std::error_code made;
    // A folder that is there already is no error. is_directory then catches a path taken by
    // something else when made holds no error.
    std::filesystem::create_directories(options.outDir, made);
    if (made || !std::filesystem::is_directory(options.outDir))
        return Refuse("cannot create " + options.outDir.string(), made ? made.message() : "not a folder");
    // Built from options, so the folder, sound, start, time limit and the match or watch pointer
    // must have their last values by now. The recording, the replay and the script are handed over
    // after this and before Run.
    kalo::SimSession session(options);
    session.Files().SetHoldPoint(kalo::FileHoldFromEnvironment());
    session.Files().SetNotice([](std::string_view line) { std::cerr << "kalo-sim: " << line << "\n"; });
    if (session.AudioFailed())
        return Refuse("cannot write " + options.audioPath.string(), "no such folder or no access");
    if (!recordPath.empty()) {
        try {
            // Only tells the line; the status Refuse returns is dropped, so a recording that
            // breaks off does not set the program's status.
            const auto stoppedShort = [&recordPath](const std::string& why) {
                Refuse("the recording " + recordPath + " stopped short",
                       why + "; it ends with its last whole line and replays up to its last key");
            };
            // A match is recorded from the head both machines share; a game alone or against the
            // script has none, and the session takes its start from its own options.
            if (match || watch)
                session.StartRecording(recordPath, matchHead, stoppedShort);
            else
                session.StartRecording(recordPath, stoppedShort);
        } catch (const kalo::platform::RecordingError& e) {
            return Refuse("cannot record into " + recordPath, e.what());
        }
    }
    if (replaying) {
        // Another build is a warning and no refusal: the line is told and the replay goes on.
        if (auto other = kalo::platform::BuildDifference(recording, kalo::ThisBuild())) Refuse(replayPath, *other);
        session.LoadReplay(recording);
    }
    session.LoadScript(script);
    int status = session.Run();
    std::cout.flush();
    // An interrupted run leaves here with the signal's status, so its end is not compared with the
    // recording's and the player's files are not copied out.
    if (signals && signals->Received()) return signals->Status();
    // A replay that came to its end (or that the program ended) ends as its recording did,
    // or says how not; a script or a time limit that stopped it first tells nothing of that.
    using Reason = kalo::platform::ProcessEnd::Reason;
    if (replaying && recording.end && (session.EndReason() == Reason::Program || session.ReplayStopped())) {
        const bool byProgram = session.EndReason() == Reason::Program;
        // A replay that stopped without the program ending has no exit status of its own, so the
        // recorded one is put in and cannot count as a difference.
        const kalo::platform::RecordedEnd replayed{byProgram, byProgram ? status : recording.end->status,
                                                   session.EndMicros()};
        if (auto how = kalo::platform::EndDifference(*recording.end, replayed, session.ReplayOverran())) {
            Refuse(replayPath, *how);
            // Takes the place of the game's own status, so a caller sees the difference even if
            // the program ended with 0.
            status = kalo::platform::kReplayWentAnotherWay;
        }
    }
    // Set for a replay, a guest and a spectator. The copy has to be made while the folder object
    // lives; if it fails, that is told and the status stays the game's.
    if (folder) {
        try {
            folder->CopyPlayerFilesTo(options.outDir / "player");
        } catch (const std::filesystem::filesystem_error& e) {
            Refuse("cannot copy the replay's player's files into " + (options.outDir / "player").string(),
                   e.code().message());
        }
    }
    return status;
}
