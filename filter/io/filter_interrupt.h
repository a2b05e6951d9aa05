// Interrupts: SIGINT and SIGTERM stop a conversion at the next record
// boundary instead of killing it in the middle of a write.
//
// The handlers only record the signal.  The readers and writers call
// stop_if_interrupted() between records; it throws FilterInterrupted, which
// unwinds through the one exception boundary of the conversion like any
// failure, so the unfinished summary is removed.  The entry point then ends
// the process by the same signal (end_by_signal), so that a shell or a batch
// system sees how the run ended.
#pragma once

#include <stdexcept>

struct FilterInterrupted : std::runtime_error {
    explicit FilterInterrupted(int sig);
    int signal;
};

// Records SIGINT and SIGTERM from now on (idempotent).
void install_interrupt_handlers();
// The signal received since the handlers were installed; 0 when none.
[[nodiscard]] int interrupt_signal();
// Forgets a recorded signal (tests).
void clear_interrupt();
// Throws FilterInterrupted when a signal was recorded.
void stop_if_interrupted();
// Restores the default action of sig and raises it; returns only if the
// signal does not end the process.
void end_by_signal(int sig);
