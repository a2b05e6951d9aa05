// How long the converter's idle threads spin before they sleep.
//
// GCC's OpenMP runtime lets a thread that has run out of work spin for some
// 300,000 rounds -- milliseconds -- before it sleeps, in case more work
// comes soon.  The converter alternates parallel loops with stretches in
// which one thread works alone (system calls, file creation, the log), and
// through those the idle threads of the team spun on: on processors that
// run two threads a core they slowed the working thread down, on a shared
// machine they took the cores of other jobs.  A 1M-element conversion on 15
// threads spent seven times the CPU time of its work and ran 15-20 % longer
// than with short spinning.
//
// The runtime reads its environment once, when it is loaded, before main.
// So unless the user has chosen how threads wait (OMP_WAIT_POLICY or
// GOMP_SPINCOUNT is set), the executables start themselves once more, at
// the very beginning of main, with GOMP_SPINCOUNT=20000 (a few tenths of a
// millisecond: longer than the gap between two loops that follow each
// other, short against the stretches of one thread).  That costs the
// loading of the executable again, about 2 ms.  Should the new start fail,
// the conversion goes on with the runtime's default.
#pragma once

// Called first thing in main, before any thread, signal handler or file.
void choose_thread_waiting(char** argv);
