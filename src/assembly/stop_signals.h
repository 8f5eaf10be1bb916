// SIGTERM, SIGINT and SIGHUP taken on a thread of their own instead of ending the process
// where it stands, so that a replay ends through its usual end and its scratch folder goes.
// No signal handler runs: the thread waits for the signals (sigwait) and only sets a flag.
#pragma once

#include <atomic>
#include <thread>

namespace kalo {

class StopSignals {
public:
    // Blocks the three signals in the calling thread, and so in every thread it starts from
    // now on (make this before any other thread), and waits for them on a thread of its own,
    // which sets `stop` when the first comes.
    explicit StopSignals(std::atomic<bool>& stop);
    // Ends the waiting thread. The signals stay blocked: the program is ending.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The first signal that came, or 0.
    int Received() const { return received_.load(); }
    // The exit status of a program a signal ended: 128 and the signal's number, as a shell
    // reports it.
    int Status() const { return 128 + Received(); }

private:
    std::atomic<int> received_{0};
    std::atomic<bool> ending_{false};
    std::thread thread_;
};

} // namespace kalo
