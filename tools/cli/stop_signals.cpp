#include "tools/cli/stop_signals.h"

#include <signal.h>

#include <atomic>

namespace vantrel {
namespace {

std::atomic<int> g_stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

void NoteStopSignal(int signalNumber) {
    int none = 0;
    g_stopSignal.compare_exchange_strong(none, signalNumber);
}

}  // namespace

void CatchStopSignals() {
    struct sigaction action {};
    action.sa_handler = &NoteStopSignal;
    sigemptyset(&action.sa_mask);
    // Waits and writes go on after the handler: the command in flight finishes.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int StopSignal() {
    return g_stopSignal.load();
}

int StopStatus(int signalNumber) {
    return 128 + signalNumber;
}

}  // namespace vantrel
