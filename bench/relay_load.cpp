// Load on one kalo-relay, all on 127.0.0.1: it starts the relay, fills it with rooms of two
// players each (WebSocket clients over Boost.Beast on a few threads of this program), then
// has every player send a promise-sized message every frame of the machine (1/70.086 s),
// each at its own moment of the frame, and measures for a few seconds: how long the relay
// took to pass each message on (from the sender's send to the other player's read), the
// relay's CPU (from /proc), its memory, and what this program itself used.
//
//   relay_load --relay PATH [--rooms N] [--threads T] [--warmup S] [--seconds S]
//   relay_load --floor     the kernel's own cost of one loopback TCP message (send + receive)
//
// Prints one line of name=value figures. Bounded: at most 20,000 rooms, 60 seconds.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <queue>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "net/room_protocol.h"
#include "net/wire.h"

// Drives a relay process through set-up, warm-up, measurement and shutdown, with main switching
// the phases through the atomic flags in Shared. Each Worker owns one io_context, one thread and
// both clients of each of its rooms, so its clients, counters and histogram need no locks. A room
// grows by events: the host connects, its room code creates the guest, and once both have joined
// they enter the queue of due sends. The send time travels inside the promise itself, so the
// receiving client computes the delay alone. Main reads the workers' results only after joining
// their threads. Floor is a separate path that uses neither relay nor workers.
extern char** environ;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using namespace kalo::net;

// About 14,268,184 ns, the fraction cut off.
constexpr int64_t kFrameNs = static_cast<int64_t>(1e9 / 70.086);
constexpr std::size_t kPromiseBytes = 16; // a machine time and a digest

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Delays in 5 us steps up to 50 ms, then in 1 ms steps up to 60 s.
class Histogram {
public:
    // 10,000 steps of 5 us reach 50 ms and 60,000 steps of 1 ms reach 60 s. Every histogram has
    // these same sizes, which Merge relies on.
    Histogram() : fine_(10000), coarse_(60000) {}
    // Takes nanoseconds but sorts by whole microseconds: 12,347,000 ns is 12,347 us and lands in
    // fine_[2469], which holds 12,345 to 12,349. A negative delay counts as 0, so the index stays
    // valid.
    void Add(int64_t ns) {
        const int64_t us = std::max<int64_t>(0, ns / 1000);
        if (us < 50000)
            ++fine_[static_cast<std::size_t>(us / 5)];
        else
            ++coarse_[static_cast<std::size_t>(std::min<int64_t>(us / 1000, 59999))];
        ++count_;
        max_ = std::max(max_, us);
    }
    void Merge(const Histogram& other) {
        for (std::size_t i = 0; i < fine_.size(); ++i) fine_[i] += other.fine_[i];
        for (std::size_t i = 0; i < coarse_.size(); ++i) coarse_[i] += other.coarse_[i];
        count_ += other.count_;
        max_ = std::max(max_, other.max_);
    }
    // The delay below which a share of them fell, in microseconds.
    double Quantile(double share) const {
        if (count_ == 0) return 0;
        const uint64_t target = static_cast<uint64_t>(share * static_cast<double>(count_));
        uint64_t seen = 0;
        for (std::size_t i = 0; i < fine_.size(); ++i)
            if ((seen += fine_[i]) > target) return static_cast<double>(i) * 5 + 2.5;
        for (std::size_t i = 0; i < coarse_.size(); ++i)
            if ((seen += coarse_[i]) > target) return static_cast<double>(i) * 1000 + 500;
        return static_cast<double>(max_);
    }
    uint64_t Count() const { return count_; }
    int64_t MaxUs() const { return max_; }

private:
    std::vector<uint64_t> fine_, coarse_;
    uint64_t count_ = 0;
    int64_t max_ = 0;
};

struct Worker;

// One player's connection. Its Worker holds it by unique_ptr and keeps it until the Worker itself
// goes, so the references in handlers and the partner pointers stay valid while the clients vector
// grows.
struct Client {
    Client(Worker& w, asio::io_context& io) : worker(w), ws(io) {}
    Worker& worker;
    // The false template argument leaves out WebSocket compression, so no deflate work enters the
    // figures.
    websocket::stream<tcp::socket, false> ws;
    beast::flat_buffer in;
    // New envelopes gather in pending while writing belongs to the write under way; that buffer
    // must not change or move until the write completes.
    std::vector<uint8_t> pending, writing;
    bool writingNow = false;
    bool host = false;
    bool paired = false;
    Client* partner = nullptr;
    RelayLobby lobby{RelayLobby::Want::Host};
    int64_t nextSendNs = 0;
    uint64_t sequence = 0;
};

// The only state that main and the worker threads share while they run. The port is plain because
// it is set before any thread starts; the rest is atomic.
struct Shared {
    uint16_t port = 0;
    std::atomic<bool> sending{false};
    std::atomic<bool> measuring{false};
    std::atomic<bool> stop{false};
    std::atomic<int> paired{0};
    std::atomic<int> failed{0};
};

// Everything here except shared belongs to the worker's own thread while that runs, so handlers
// touch clients, due and views one at a time. The io context is declared before the timer and the
// clients because they must be destroyed before it.
struct Worker {
    Worker(Shared& s, int rooms) : shared(s), roomsToMake(rooms) {}
    Shared& shared;
    asio::io_context io{1};
    asio::steady_timer tick{io};
    std::vector<std::unique_ptr<Client>> clients;
    int roomsToMake;
    int roomsStarted = 0;
    int settingUp = 0;
    Histogram delays;
    uint64_t sent = 0, received = 0, queued = 0;
    uint64_t phases = 0;
    using Due = std::pair<int64_t, Client*>;
    // With greater as its order the queue has the earliest due time on top.
    std::priority_queue<Due, std::vector<Due>, std::greater<>> due;
    std::vector<EnvelopeView> views;
    std::thread thread;

    // At most 64 rooms are being set up at first; each one that pairs or fails starts the next, so
    // the relay isn't met with all connections at once. The timer armed by Tick keeps io.run from
    // returning before stop.
    void Run() {
        for (int i = 0; i < 64; ++i) StartRoom();
        Tick();
        io.run();
    }

    // Creates only the host; the guest can't connect before the relay has given the room's code,
    // so Take creates it.
    void StartRoom() {
        if (roomsStarted >= roomsToMake) return;
        ++roomsStarted;
        ++settingUp;
        auto& host = *clients.emplace_back(std::make_unique<Client>(*this, io));
        host.host = true;
        Connect(host);
    }

    void Connect(Client& c) {
        c.ws.next_layer().async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), shared.port),
                                        [this, &c](error_code ec) {
                                            if (ec) return Fail();
                                            // Without this, TCP could hold back a small message
                                            // while earlier data is unacknowledged, and that wait
                                            // would be measured as the relay's.
                                            c.ws.next_layer().set_option(tcp::no_delay(true));
                                            // Clients must mask every frame they send; the faster
                                            // generator for the masks keeps this program's own CPU
                                            // use down.
                                            c.ws.secure_prng(false);
                                            c.ws.binary(true);
                                            c.ws.auto_fragment(false);
                                            c.ws.async_handshake("127.0.0.1", "/", [this, &c](error_code e) {
                                                if (e) return Fail();
                                                // The lobby's opening messages are gathered first
                                                // and leave as one WebSocket message.
                                                for (const Message& m : c.lobby.Opening())
                                                    AppendEnvelope(c.pending, m.kind, m.payload);
                                                Flush(c);
                                                Read(c);
                                            });
                                        });
    }

    // A failed room is counted and not tried again: StartRoom moves on to the next one of this
    // worker's share. Counting it also lets main's wait for set-up end without it.
    void Fail() {
        ++shared.failed;
        --settingUp;
        StartRoom();
    }

    void Read(Client& c) {
        c.ws.async_read(c.in, [this, &c](error_code ec, std::size_t) {
            // An error, such as the socket closed at stop, ends this client's chain of reads
            // without counting as a failed room.
            if (ec) return;
            const auto* data = static_cast<const uint8_t*>(c.in.data().data());
            if (!ReadEnvelopes({data, c.in.size()}, views)) {
                // One time for all envelopes of the message, taken before any is handled, so the
                // work on the first doesn't lengthen the delay of the next.
                const int64_t now = NowNs();
                for (const EnvelopeView& v : views) Take(c, v, now);
            }
            // Beast appends to the buffer, so it must be emptied for the next read to hold one
            // message alone.
            c.in.consume(c.in.size());
            Read(c);
        });
    }

    // Promises are measured here; any other kind goes to the client's lobby, whose events carry
    // the room through set-up.
    void Take(Client& c, const EnvelopeView& v, int64_t now) {
        if (v.kind == Kind::Promise) {
            ++received;
            // The first eight bytes are the sender's NowNs. Both ends run in this process on the
            // same steady clock, so the difference is the true delay. The moment of arrival
            // decides whether a promise is measured, not the moment of sending.
            if (shared.measuring) delays.Add(now - static_cast<int64_t>(ByteReader(v.payload).U64()));
            return;
        }
        const RelayLobby::Event event = c.lobby.Take(Message{v.kind, {v.payload.begin(), v.payload.end()}});
        using Type = RelayLobby::Event::Type;
        if (event.type == Type::RoomCode) {
            // The guest joins the same worker as its host, so the two can read each other's paired
            // flag without a lock.
            auto& guest = *clients.emplace_back(std::make_unique<Client>(*this, io));
            guest.lobby = RelayLobby(RelayLobby::Want::Join, event.code);
            guest.partner = &c;
            c.partner = &guest;
            Connect(guest);
        } else if ((event.type == Type::PeerJoined && c.host) || (event.type == Type::Joined && !c.host)) {
            c.paired = true;
            // The two sides learn of the pairing in either order. The first finds its partner not
            // yet paired and does nothing more; the second counts the room and schedules both.
            if (c.partner && c.partner->paired) {
                ++shared.paired;
                --settingUp;
                // Each player sends at its own moment of the frame.
                const int64_t start = NowNs();
                for (Client* p : {&c, c.partner}) {
                    // The fractional parts of multiples of the golden ratio spread evenly however
                    // many there are: the first three are 0.618, 0.236 and 0.854, so the first
                    // player sends about 8.8 ms into the frame and the second about 3.4 ms.
                    const double phase = static_cast<double>(++phases) * 0.6180339887;
                    p->nextSendNs = start + static_cast<int64_t>((phase - std::floor(phase)) * kFrameNs);
                    due.push({p->nextSendNs, p});
                }
                StartRoom();
            }
        } else if (event.type == Type::Refused || event.type == Type::Fault) {
            Fail();
        }
    }

    // Keeps at most one write under way per stream, as Beast requires. What gathers meanwhile is
    // sent by the completion handler as one message: three promises appended during a write leave
    // together, and Read splits them again.
    void Flush(Client& c) {
        if (c.writingNow || c.pending.empty()) return;
        // Swapping rather than copying lets the two vectors trade their storage, so a steady flow
        // needs few allocations.
        c.writing.swap(c.pending);
        c.pending.clear();
        c.writingNow = true;
        c.ws.async_write(asio::buffer(c.writing), [this, &c](error_code ec, std::size_t) {
            c.writingNow = false;
            c.writing.clear();
            if (!ec) Flush(c);
        });
    }

    // Wakes about every half millisecond and sends everything due by then. A send can thus come
    // late, but its stamp is taken at the send, so the lateness isn't counted as delay.
    void Tick() {
        tick.expires_after(std::chrono::microseconds(500));
        tick.async_wait([this](error_code ec) {
            if (ec) return;
            if (shared.stop) {
                // Closing the sockets fails the outstanding reads, and returning without a new
                // wait leaves the io context to run out of work, which ends Run.
                for (auto& c : clients) {
                    error_code ignored;
                    c->ws.next_layer().close(ignored);
                }
                return;
            }
            if (shared.sending) {
                const int64_t now = NowNs();
                while (!due.empty() && due.top().first <= now) {
                    Client& c = *due.top().second;
                    due.pop();
                    std::vector<uint8_t> promise;
                    ByteWriter w(promise);
                    // The clock is read anew for each promise, because the sends before it in this
                    // same pass take time that isn't the relay's.
                    w.U64(static_cast<uint64_t>(NowNs()));
                    w.U64(c.sequence++);
                    // Counts promises that must wait for the client's earlier write; that wait is
                    // part of their measured delay, since the stamp is already taken.
                    if (c.writingNow) ++queued;
                    AppendEnvelope(c.pending, Kind::Promise, promise);
                    ++sent;
                    Flush(c);
                    c.nextSendNs += kFrameNs;
                    // A sender that fell behind by more than a frame skips what it missed.
                    if (c.nextSendNs < now) c.nextSendNs += (now - c.nextSendNs) / kFrameNs * kFrameNs + kFrameNs;
                    due.push({c.nextSendNs, &c});
                }
            }
            Tick();
        });
    }
};

// CPU time of every thread of a process so far, in seconds (the scheduler's own count).
double ProcessCpuSeconds(pid_t pid) {
    double total = 0;
    std::error_code ec;
    // With the error code a process that can't be read gives 0 instead of an exception. Threads
    // that have ended are no longer listed, so their time drops out of the sum.
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream stat(task.path() / "schedstat");
        uint64_t ns = 0;
        if (stat >> ns) total += static_cast<double>(ns) / 1e9;
    }
    return total;
}

// User and system CPU of a process so far, in seconds (clock ticks of /proc/PID/stat).
std::pair<double, double> UserAndSystemSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The program's name stands in parentheses and may itself hold spaces or parentheses, so
    // fields are counted from the last one. The text after it starts at field 3, and user and
    // system time are fields 14 and 15.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return {0, 0};
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double user = 0, system = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) user = std::stod(field);
        if (i == 15) {
            system = std::stod(field);
            break;
        }
    }
    const double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
    return {user / hz, system / hz};
}

// Covers all threads of this program, user and system time together.
double SelfCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double ResidentMiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            double kib = 0;
            status >> kib;
            return kib / 1024;
        }
        // Skips the rest of a line whose key isn't wanted, so the next word read is again a key.
        status.ignore(1 << 10, '\n');
    }
    return 0;
}

// Tries to lift the hard limit too, which needs privilege. If that is refused, it reads the real
// limits back and takes the soft limit up to the hard one. A soft limit already above the wanted
// number is kept.
void RaiseDescriptors(rlim_t wanted) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_max < wanted) limit.rlim_max = wanted; // as root; otherwise the next call fails
    limit.rlim_cur = std::max(limit.rlim_cur, std::min(wanted, limit.rlim_max));
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// The kernel's cost of one small message over loopback TCP, sent and received, with no
// library in the way: the least a relay pays for each message it passes on.
int Floor() {
    constexpr int kPairs = 1000, kRounds = 100;
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener, kPairs);
    socklen_t length = sizeof address;
    // The address was bound with port 0, so the kernel chose the port; it is read back here for
    // the connects.
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::vector<int> senders, receivers;
    for (int i = 0; i < kPairs; ++i) {
        senders.push_back(socket(AF_INET, SOCK_STREAM, 0));
        if (connect(senders.back(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 1;
        // Accepting right after each connect keeps one connection waiting at a time, so the
        // backlog can't fill.
        receivers.push_back(accept(listener, nullptr, nullptr));
        const int one = 1;
        setsockopt(senders.back(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    uint8_t message[20] = {};
    const double before = SelfCpuSeconds();
    for (int round = 0; round < kRounds; ++round) {
        for (int s : senders) send(s, message, sizeof message, 0);
        for (int r : receivers) recv(r, message, sizeof message, 0);
    }
    const double used = SelfCpuSeconds() - before;
    std::printf("floor_us=%.2f\n", used * 1e6 / (kPairs * kRounds));
    for (int s : senders) close(s);
    for (int r : receivers) close(r);
    close(listener);
    return 0;
}

} // namespace

// Options come as name and value pairs, except --floor, which runs at once and ignores what
// follows. Numbers outside their range are pulled to its nearest end; an unknown name or a missing
// value returns 2.
int main(int argc, char** argv) {
    std::string relayPath;
    int rooms = 1000, threads = 4;
    double warmup = 2, seconds = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--floor") return Floor();
        if (i + 1 >= argc) return 2;
        const std::string value = argv[++i];
        if (arg == "--relay")
            relayPath = value;
        else if (arg == "--rooms")
            rooms = std::clamp(std::stoi(value), 1, 20000);
        else if (arg == "--threads")
            threads = std::clamp(std::stoi(value), 1, 64);
        else if (arg == "--warmup")
            warmup = std::clamp(std::stod(value), 0.0, 30.0);
        else if (arg == "--seconds")
            seconds = std::clamp(std::stod(value), 0.5, 60.0);
        else
            return 2;
    }
    if (relayPath.empty()) {
        std::cerr << "usage: relay_load --relay PATH [--rooms N] [--threads T] [--warmup S] [--seconds S]\n";
        return 2;
    }
    // Each room is two sockets here and two in the relay, which inherits the limit.
    RaiseDescriptors(static_cast<rlim_t>(rooms) * 2 + 1024);

    int out[2];
    // Close-on-exec keeps both pipe ends out of the relay; the copy that adddup2 puts on its
    // standard output doesn't carry the flag and stays open.
    if (pipe2(out, O_CLOEXEC) != 0) return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    char* relayArgv[] = {relayPath.data(), const_cast<char*>("--port"), const_cast<char*>("0"), nullptr};
    pid_t relay = 0;
    if (posix_spawn(&relay, relayPath.c_str(), &actions, nullptr, relayArgv, environ) != 0) return 1;
    // With this copy closed, a relay that dies before printing a line ends the read loop below
    // instead of leaving it waiting for ever.
    close(out[1]);
    std::string line;
    for (char c = 0; read(out[0], &c, 1) == 1 && c != '\n';) line.push_back(c);
    if (!line.starts_with("listening on ")) {
        std::cerr << "relay_load: the relay did not start\n";
        return 1;
    }
    Shared shared;
    // The prefix is 13 characters long, so "listening on 40123" gives port 40123.
    shared.port = static_cast<uint16_t>(std::stoi(line.substr(13)));

    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<Worker>> workers;
    for (int t = 0; t < threads; ++t) {
        // The first workers take the remainder: 10 rooms on 4 threads become 3, 3, 2 and 2.
        const int mine = rooms / threads + (t < rooms % threads ? 1 : 0);
        workers.push_back(std::make_unique<Worker>(shared, mine));
    }
    // Each thread refers to its element of the vector, so all workers are added before the first
    // thread starts and none after.
    for (auto& w : workers) w->thread = std::thread([&w] { w->Run(); });
    // Setting up: until every room is paired, or 60 seconds.
    while (shared.paired + shared.failed < rooms && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double setup = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Memory with the rooms set up but before any promise was sent, to set against the figure
    // under load.
    const double idleRss = ResidentMiB(relay);

    shared.sending = true;
    // The warm-up also lets pass the burst of players whose first send was already overdue when
    // sending was switched on.
    std::this_thread::sleep_for(std::chrono::duration<double>(warmup));
    // CPU is read as a difference over the measured window, so set-up and warm-up don't count.
    const double relayBefore = ProcessCpuSeconds(relay), selfBefore = SelfCpuSeconds();
    const auto splitBefore = UserAndSystemSeconds(relay);
    const auto m0 = std::chrono::steady_clock::now();
    shared.measuring = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    shared.measuring = false;
    const double window = std::chrono::duration<double>(std::chrono::steady_clock::now() - m0).count();
    const double relayCpu = ProcessCpuSeconds(relay) - relayBefore, selfCpu = SelfCpuSeconds() - selfBefore;
    const auto splitAfter = UserAndSystemSeconds(relay);
    const double relayUser = splitAfter.first - splitBefore.first, relaySystem = splitAfter.second - splitBefore.second;
    const double loadRss = ResidentMiB(relay);
    shared.sending = false;
    shared.stop = true;
    // The workers' histograms and counters have no locks; joining is what makes them readable
    // here.
    for (auto& w : workers) w->thread.join();

    Histogram all;
    uint64_t sent = 0, received = 0, queued = 0;
    for (auto& w : workers) {
        all.Merge(w->delays);
        sent += w->sent;
        received += w->received;
        queued += w->queued;
    }
    kill(relay, SIGTERM);
    int status = 0;
    waitpid(relay, &status, 0);
    // The measured count and the rate cover only the window, while sent, received and queued cover
    // the whole run, warm-up included. 1,000 paired rooms sending at full pace give about 140,172
    // messages a second. CPU percentages are of one core, so several threads can pass 100. The
    // kernel share is 0 when the clock ticks show no CPU time at all.
    std::printf(
        "rooms=%d paired=%d failed=%d setup_s=%.1f measured=%llu messages_per_s=%.0f median_us=%.0f p99_us=%.0f "
        "max_us=%lld relay_cpu_pct=%.1f relay_kernel_share_pct=%.0f relay_rss_mib=%.1f relay_idle_rss_mib=%.1f "
        "load_cpu_pct=%.1f sent=%llu "
        "received=%llu queued=%llu\n",
        rooms, shared.paired.load(), shared.failed.load(), setup, static_cast<unsigned long long>(all.Count()),
        static_cast<double>(all.Count()) / window, all.Quantile(0.5), all.Quantile(0.99),
        static_cast<long long>(all.MaxUs()), 100 * relayCpu / window,
        relayUser + relaySystem > 0 ? 100 * relaySystem / (relayUser + relaySystem) : 0, loadRss, idleRss,
        100 * selfCpu / window, static_cast<unsigned long long>(sent), static_cast<unsigned long long>(received),
        static_cast<unsigned long long>(queued));
    return 0;
}
