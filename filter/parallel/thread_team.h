// How many threads a loop runs on, and which share of the items each one
// takes: all that the headers with loops on threads need (the loops
// themselves are OpenMP pragmas), without the OpenMP interface itself,
// which parallel_work.h brings to the files that call it.
#pragma once

#include <cstdint>

// Loops over fewer items than parallel_minimum() run on the calling thread:
// starting the threads would cost more than the loop.  The tests lower it to
// 1, so that their small data sets take the parallel paths too.
[[nodiscard]] int64_t parallel_minimum();
void set_parallel_minimum(int64_t items);

// The number of threads the parallel loops may use (OMP_NUM_THREADS).
[[nodiscard]] int worker_threads();

// The team of a loop over `items` items of which each thread should take
// at least `per_thread` (parallel_minimum() by default): 1 (the calling
// thread alone) for a loop too small for two, else all worker_threads().
// Never a team in between: GCC's OpenMP runtime ends the threads that a
// smaller team leaves out and starts them anew for the next larger one,
// which costs more than a millisecond each time.  A loop with fewer items
// than threads leaves the others idle instead, and a task that should run
// on fewer threads (file creation) limits its workers within the team.
[[nodiscard]] inline int team_for(int64_t items, int64_t per_thread = -1) {
    if (per_thread < 0) per_thread = parallel_minimum();
    const int64_t useful = per_thread > 0 ? items / per_thread : items;
    return useful >= 2 ? worker_threads() : 1;
}

// The share [begin, end) of n items that thread t of `threads` takes:
// contiguous shares in thread order, so that results combined share by share
// come out in item order.
inline void share_of(int64_t n, int t, int threads, int64_t& begin, int64_t& end) {
    begin = n * t / threads;
    end = n * (t + 1) / threads;
}
