// What the programs share of a network match, with or without the network's link.
#include <cstdio>

#include "assembly/net_match.h"
#include "common/printable.h"
#include "replay/replay_folder.h"

namespace kalo {

void NetWaker::Set(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
}

void NetWaker::Wake() {
    // The function runs with the lock held, so once Set returns the earlier one is no longer
    // running. It must not call Set or Wake on this object itself, as the mutex is not recursive.
    std::lock_guard lock(mutex_);
    if (wake_) wake_();
}

// The clock's zero point is arbitrary, so only differences between readings on the same computer
// mean anything.
int64_t SteadyHostClock::Micros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

platform::StartCheck GuestCheck(std::string_view program, const std::filesystem::path& dataDir,
                                const platform::BuildIdentity& build) {
    // The check outlives this call, so it keeps its own copies of the name, folder and build.
    return [program = std::string(program), dataDir,
            build](const platform::Recording& head) -> std::optional<std::string> {
        // Asked before the build, so that the player learns which program to join with. The other
        // way round, kalo joining a kalons host, passes this test.
        if (head.program == "kalo" && program == "kalons")
            return "the host plays with sound (kalo), which kalons cannot play in step: join with kalo";
        // A start that names no build is refused too, and shows as "?".
        if (!head.build || *head.build != build) {
            const std::string theirs = head.build ? head.build->version + " " + head.build->sources.substr(0, 8) : "?";
            return "the host runs another build of the game (the host's " + theirs + ", this is " + build.version +
                   " " + build.sources.substr(0, 8) + "): both need the same build to play in step";
        }
        // The data set is summarized when the check runs, not when it is made, so it is compared
        // as it is at that moment.
        const platform::DataSetSummary here = platform::SummarizeDataSet(dataDir);
        if (head.dataSet != here.digest) {
            const std::string difference = platform::DataSetDifference(head, here);
            // Only what follows the first ")" of the difference is added. Without one, npos + 1
            // wraps to 0 and the whole text is added.
            return "the host has another data set (the host's " + head.dataSet.substr(0, 8) + ", this one's " +
                   here.digest.substr(0, 8) + ")" + difference.substr(difference.find(')') + 1);
        }
        return std::nullopt;
    };
}

std::optional<std::string> MatchComputerRefusal(platform::Side side,
                                                const std::array<std::optional<platform::Seat>, 3>& computers) {
    const bool first = computers[1].has_value(), second = computers[2].has_value();
    // Comes first so that a guest gets this reason for either seat.
    if (side == platform::Side::Guest && (first || second))
        return "--computer: a guest plays the host's machine, and its seats are the host's";
    // Only the host gets here, and its --computer 1 is allowed.
    if (second) return "--computer 2: in a network match player 2 is the guest's";
    return std::nullopt;
}

std::string HostInvitation(std::string_view program, std::string_view bindAddress, uint16_t port) {
    const std::string p(program), number = std::to_string(port);
    if (bindAddress == kDefaultMatchBind)
        return "waiting for a player on this computer only: they start `" + p + " --join 127.0.0.1:" + number +
               "`. To play with a friend on another computer, start with --bind 0.0.0.0 (see the README, \"Playing "
               "with a friend\")";
    return "waiting for a player on " + Printable(bindAddress) + " port " + number +
           ": on the same network they start `" + p + " --join THIS-COMPUTER'S-ADDRESS:" + number +
           "`; across the internet, forward TCP port " + number +
           " of your router to this computer and give them your public address";
}

std::string DelayText(int64_t inputDelayMicros, int64_t roundTripMicros) {
    char text[128];
    std::snprintf(text, sizeof text, "input delay %d frames (%.0f ms), round trip %.0f ms",
                  static_cast<int>(platform::FrameIndex(inputDelayMicros + 1)),
                  static_cast<double>(inputDelayMicros) / 1000, static_cast<double>(roundTripMicros) / 1000);
    return text;
}

} // namespace kalo
