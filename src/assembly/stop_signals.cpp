// The stop signals, taken on a thread of their own.
#include "assembly/stop_signals.h"

#include <pthread.h>
#include <signal.h>

namespace kalo {

namespace {

sigset_t StopSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

StopSignals::StopSignals(std::atomic<bool>& stop) {
    const sigset_t set = StopSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    thread_ = std::thread([this, set, &stop] {
        for (;;) {
            int signal = 0;
            if (sigwait(&set, &signal) != 0) continue;
            if (ending_.load()) return;
            int none = 0;
            if (received_.compare_exchange_strong(none, signal)) stop.store(true);
        }
    });
}

StopSignals::~StopSignals() {
    ending_.store(true);
    // A signal of the set sent to the waiting thread alone wakes it, to see that it may go.
    pthread_kill(thread_.native_handle(), SIGHUP);
    thread_.join();
}

} // namespace kalo
