// What the programs share of a network match: the other machine reached over the network's
// Link (as the lockstep session's channel), the guest's check of the host's start, and the
// lines that tell the player how to play with a friend.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "net/address.h"
#include "platform/player_seats.h"
#include "replay/lockstep_session.h"
#include "replay/recording.h"

namespace kalo {

// The port a host listens on unless told otherwise.
inline constexpr uint16_t kDefaultMatchPort = 7087;
// Where a host listens unless told otherwise: this computer only.
inline constexpr std::string_view kDefaultMatchBind = "127.0.0.1";

// Passes the link's news on to whoever waits for them (the window's backend, once it is
// made); set and called from any thread.
class NetWaker {
public:
    void Set(std::function<void()> wake);
    void Wake();

private:
    std::mutex mutex_;
    std::function<void()> wake_;
};

// The steady clock of this computer.
class SteadyHostClock final : public platform::HostClock {
public:
    int64_t Micros() override;
};

// A connection to the other machine of a match.
class PeerLink : public platform::MatchChannel {
public:
    // The port it listens on (a host's).
    virtual uint16_t Port() const = 0;
    // Waits until the other machine is there (a guest has connected, the host answered), the
    // time has passed (none: for ever) or `stopped` says so (a signal came); why not, as one
    // line.
    virtual std::optional<std::string> AwaitOpen(std::optional<std::chrono::milliseconds> atMost,
                                                 const std::function<bool()>& stopped = {}) = 0;
};

struct PeerListen {
    std::unique_ptr<PeerLink> link;
    std::string error; // why nothing listens, as one line
};
// Listens for one guest on the address and port (0 picks a free one).
PeerListen ListenForPeer(const std::string& bindAddress, uint16_t port, NetWaker& waker);
// Starts connecting to a host; AwaitOpen tells whether it answered. Nothing, with the line
// why, when this build has no network.
std::unique_ptr<PeerLink> ConnectToPeer(const net::Endpoint& host, NetWaker& waker, std::string& error);
// Starts connecting to a relay (whose spectators take a whole match's record at once); the
// same otherwise.
std::unique_ptr<PeerLink> ConnectToRelay(const net::Endpoint& relay, NetWaker& waker, std::string& error);

// The guest's check of the host's start, for a program of this name on this data set and
// build: another data set or build is refused (a game of other rules would not stay in
// step), and so is a machine with sound for a program without its card (kalons).
platform::StartCheck GuestCheck(std::string_view program, const std::filesystem::path& dataDir,
                                const platform::BuildIdentity& build);

// The computer in a network match: both machines run it on the seats of the host's start
// (its --computer, its player's files), so it may take the host's own snake; player 2 is the
// guest's, and the guest plays the host's machine, seats and all. Why the seats given on this
// side's command line cannot be, as one line, or nothing.
std::optional<std::string> MatchComputerRefusal(platform::Side side,
                                                const std::array<std::optional<platform::Seat>, 3>& computers);

// What the host tells once it listens (one line, after the program's name): how a friend
// joins, here or through a forwarded port.
std::string HostInvitation(std::string_view program, std::string_view bindAddress, uint16_t port);
// The input delay and round trip, for the player.
std::string DelayText(int64_t inputDelayMicros, int64_t roundTripMicros);

} // namespace kalo
