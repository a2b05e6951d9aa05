#include "io/filter_interrupt.h"

#include <csignal>
#include <string>

namespace {

volatile std::sig_atomic_t g_received = 0;

extern "C" void record_signal(int sig) { g_received = sig; }

}  // namespace

FilterInterrupted::FilterInterrupted(int sig)
    : std::runtime_error("interrupted by signal " + std::to_string(sig)), signal(sig) {}

void install_interrupt_handlers() {
    struct sigaction action {};
    action.sa_handler = record_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked wait returns to look at the flag
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int interrupt_signal() { return g_received; }

void clear_interrupt() { g_received = 0; }

void stop_if_interrupted() {
    if (g_received != 0) throw FilterInterrupted(g_received);
}

void end_by_signal(int sig) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(sig);
}
