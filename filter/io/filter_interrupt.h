// Interrupts: SIGINT and SIGTERM stop a conversion at the next record
// boundary instead of killing it in the middle of a write, and end it within
// a grace period whatever it is doing.
//
// The handlers record the signal, and run the hook that stops the work
// done outside this process at once (the VTK reading server is killed, and
// its workers with it).  The readers and writers call stop_if_interrupted()
// between records, and waits look at the flag at least ten times a second;
// it throws FilterInterrupted, which unwinds through the one exception
// boundary of the conversion like any failure, so the unfinished summary is
// removed.  The entry point then ends the process by the same signal
// (end_by_signal), so that a shell or a batch system sees how the run ended.
//
// Some work can not look at the flag: a read inside the VTK library in this
// process (vtk_isolation=0), a long loop.  So the first signal also starts
// the grace period (kInterruptGraceSeconds): when it ends before the
// process does, or when a second SIGINT or SIGTERM comes, the handler
// itself removes the files prepared for it (the unfinished summaries and
// the output lock, named in advance with set_interrupt_cleanup), notes the
// interrupt in the error file and ends the process by the signal, with
// async-signal-safe calls only.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

struct FilterInterrupted : std::runtime_error {
    explicit FilterInterrupted(int sig);
    int signal;
};

// How long an interrupted conversion may take to stop by itself.
inline constexpr unsigned kInterruptGraceSeconds = 3;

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

// The function the handler calls at the first signal; it must be
// async-signal-safe.
void set_interrupt_hook(void (*hook)());
// The files removed when the grace period ends first, and the error file
// that is told so (replacing those set before; empty paths are left out).
void set_interrupt_cleanup(const std::vector<std::string>& paths, const std::string& error_file);
