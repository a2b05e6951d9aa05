// Work spread over the threads of the process.
//
// The converter runs its loops over nodes, elements, records and
// sub-volumes on OpenMP threads: as many as OMP_NUM_THREADS says, every core
// by default.  Whatever the number, the output is the same bytes and the log
// the same records in the same order as with one thread:
//
//  - loops that compute something write each result to a place of its own
//    (an element's leaf, a sub-volume's run), or combine partial results in
//    the order of the shares they were computed from (first failures,
//    minima and maxima);
//  - loops that write files and messages run as ordered tasks
//    (run_ordered_tasks): every task's records are collected and appended
//    to the log in task order, and a failure stops the run as if the tasks
//    had run one after the other.
//
// Nothing inside a parallel loop logs directly or lets an exception out:
// stop_if_interrupted() (which throws) is called around the loops, and the
// tasks look at interrupt_signal() instead.
#pragma once

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>

#include "filter_status.h"

// Loops over fewer items than parallel_minimum() run on the calling thread:
// starting the threads would cost more than the loop.  The tests lower it to
// 1, so that their small data sets take the parallel paths too.
[[nodiscard]] int64_t parallel_minimum();
void set_parallel_minimum(int64_t items);

// The number of threads a parallel loop uses.
[[nodiscard]] inline int worker_threads() { return omp_get_max_threads(); }

// The share [begin, end) of n items that thread t of `threads` takes:
// contiguous shares in thread order, so that results combined share by share
// come out in item order.
inline void share_of(int64_t n, int t, int threads, int64_t& begin, int64_t& end) {
    begin = n * t / threads;
    end = n * (t + 1) / threads;
}

// The smallest i in [0, n) for which failed(i) holds, or -1 when none does:
// the answer a scan in order gives, found by every thread scanning a share.
template <typename Failed>
[[nodiscard]] int64_t first_index_where(int64_t n, Failed&& failed) {
    std::atomic<int64_t> first{n};
#pragma omp parallel if (n >= parallel_minimum())
    {
        int64_t begin = 0, end = 0;
        share_of(n, omp_get_thread_num(), omp_get_num_threads(), begin, end);
        for (int64_t i = begin; i < end && i < first.load(std::memory_order_relaxed); ++i)
            if (failed(i)) {
                int64_t seen = first.load(std::memory_order_relaxed);
                while (i < seen && !first.compare_exchange_weak(seen, i, std::memory_order_relaxed)) {
                }
                break;
            }
    }
    return first.load() < n ? first.load() : -1;
}

// Runs task(0) ... task(n - 1) on the threads, each task's messages captured
// and appended to the log in task order as soon as every task before it is
// done.  A task that fails (returns false or throws) stops the run: no task
// after it is started, and the records of the tasks after it are dropped,
// so the log reads as if the tasks had run in order up to the failure.  An
// exception of the first failing task is rethrown after the run; a signal
// recorded meanwhile stops the run and is reported by stop_if_interrupted()
// afterwards.  Tasks run in parallel only when there are at least
// `parallel_from` of them.
Status run_ordered_tasks(int64_t n, const std::function<Status(int64_t)>& task, int64_t parallel_from = 2);
