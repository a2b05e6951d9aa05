#include "io/filter_interrupt.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <string>

namespace {

volatile std::sig_atomic_t g_received = 0;
void (*volatile g_hook)() = nullptr;

// The paths the handler removes, kept where a handler can read them without
// allocating: one block of NUL-terminated paths, swapped in whole.
constexpr size_t kCleanupBytes = 1 << 16;
struct Cleanup {
    char paths[kCleanupBytes];  // path\0path\0...\0 (an empty path ends the list)
    char error_file[4096];
};
Cleanup g_cleanups[2];
std::atomic<Cleanup*> g_cleanup{nullptr};

void write_text(int fd, const char* text) {
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t w = write(fd, text, left);
        if (w <= 0) return;
        text += w;
        left -= static_cast<size_t>(w);
    }
}

// sig as decimal digits into out (at least 12 bytes).
void decimal(int sig, char* out) {
    char digits[12];
    int n = 0;
    unsigned v = static_cast<unsigned>(sig);
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v > 0 && n < 11);
    for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    out[n] = '\0';
}

// The end of an interrupted run that did not stop by itself: only
// async-signal-safe calls.
[[noreturn]] void end_now(int sig) {
    if (const Cleanup* c = g_cleanup.load()) {
        for (const char* p = c->paths; *p; p += std::strlen(p) + 1) unlink(p);
        char number[12];
        decimal(sig, number);
        if (c->error_file[0]) {
            const int fd = open(c->error_file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
            if (fd >= 0) {
                write_text(fd, " the conversion was stopped by signal ");
                write_text(fd, number);
                write_text(fd, " and did not end by itself; its unfinished summaries and its lock were removed.\n");
                close(fd);
            }
        }
        write_text(2, "zolk_filter: stopped by signal ");
        write_text(2, number);
        write_text(2, "; no summary file was written\n");
    }
    end_by_signal(sig);
    _exit(128 + sig);
}

extern "C" void record_signal(int sig) {
    if (g_received != 0) end_now(sig);  // the second signal
    g_received = sig;
    if (void (*hook)() = g_hook) hook();
    alarm(kInterruptGraceSeconds);
}

extern "C" void grace_over(int) {
    if (g_received != 0) end_now(g_received);
}

}  // namespace

FilterInterrupted::FilterInterrupted(int sig)
    : std::runtime_error("interrupted by signal " + std::to_string(sig)), signal(sig) {}

void install_interrupt_handlers() {
    struct sigaction action {};
    action.sa_handler = record_signal;
    sigemptyset(&action.sa_mask);
    // The other interrupt and the grace period's end wait while a handler
    // runs: the first signal's work is done before the second's.
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaddset(&action.sa_mask, SIGALRM);
    action.sa_flags = 0;  // no SA_RESTART: a blocked wait returns to look at the flag
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    action.sa_handler = grace_over;
    sigaction(SIGALRM, &action, nullptr);
}

int interrupt_signal() { return g_received; }

void clear_interrupt() {
    alarm(0);
    g_received = 0;
}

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
    raise(sig);  // async-signal-safe, as every call here: the grace period's end uses it too
}

void set_interrupt_hook(void (*hook)()) { g_hook = hook; }

void set_interrupt_cleanup(const std::vector<std::string>& paths, const std::string& error_file) {
    // The block not in use is filled, then swapped in.
    Cleanup* next = g_cleanup.load() == &g_cleanups[0] ? &g_cleanups[1] : &g_cleanups[0];
    size_t at = 0;
    for (const std::string& p : paths) {
        if (p.empty() || at + p.size() + 2 > sizeof next->paths) continue;
        std::memcpy(next->paths + at, p.c_str(), p.size() + 1);
        at += p.size() + 1;
    }
    next->paths[at] = '\0';
    const size_t n = std::min(error_file.size(), sizeof next->error_file - 1);
    std::memcpy(next->error_file, error_file.data(), n);
    next->error_file[n] = '\0';
    g_cleanup.store(next);
}
