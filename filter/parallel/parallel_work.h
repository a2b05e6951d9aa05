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
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "core/filter_status.h"
#include "core/unrolled_count.h"
#include "parallel/thread_team.h"

// The smallest i in [0, n) for which failed(i) holds, or -1 when none does:
// the answer a scan in order gives, found by every thread scanning a share.
// The shares are scanned a block at a time, every index of a block, so that
// the compiler can turn the usual simple tests into vector instructions;
// failed(i) must therefore have no side effects and be safe for every i
// in [0, n).  A block holding a failure is scanned again for the first.
template <typename Failed>
[[nodiscard]] int64_t first_index_where(int64_t n, Failed&& failed) {
    constexpr int64_t kBlock = 2048;
    std::atomic<int64_t> first{n};
    const int team = team_for(n);
#pragma omp parallel num_threads(team) if (team > 1)
    {
        int64_t begin = 0, end = 0;
        share_of(n, omp_get_thread_num(), omp_get_num_threads(), begin, end);
        for (int64_t b = begin; b < end && b < first.load(std::memory_order_relaxed); b += kBlock) {
            const int64_t stop = std::min(end, b + kBlock);
            bool any = false;
            for (int64_t i = b; i < stop; ++i) any |= static_cast<bool>(failed(i));
            if (!any) continue;
            int64_t i = b;
            while (!failed(i)) ++i;
            int64_t seen = first.load(std::memory_order_relaxed);
            while (i < seen && !first.compare_exchange_weak(seen, i, std::memory_order_relaxed)) {
            }
            break;
        }
    }
    return first.load() < n ? first.load() : -1;
}

// The minima and maxima that a scan in order over rows 0 ... n - 1 of
// `width` series (the axes of node coordinates, the kinds of node values)
// finds: starting from lo[j] and hi[j], a value replaces the minimum when
// it is strictly below it and the maximum when strictly above it; values
// for which skip(j, v) holds are passed over.  row(i) points at row i's
// `width` floats (float, or PackedFloat for rows at any address).  The
// threads scan shares starting from infinities and their results are
// combined share after share by the same rule, which gives the very floats
// of the scan in order: the first value equal to the extreme, never a NaN
// that the start did not hold, 0.0 or -0.0 as the scan meets them first.
namespace parallel_detail {

// One share of ordered_min_max, the running extremes in locals (the
// compiler keeps them in registers for the usual small widths).
template <int Width, typename Row, typename Skip>
void scan_min_max(int64_t begin, int64_t end, Row& row, Skip& skip, float* lo, float* hi) {
    float l[Width], h[Width];
    for (int j = 0; j < Width; ++j) {
        l[j] = lo[j];
        h[j] = hi[j];
    }
    for (int64_t i = begin; i < end; ++i) {
        const auto* r = row(i);
        for (int j = 0; j < Width; ++j) {
            const float v = r[j];
            if (skip(static_cast<size_t>(j), v)) continue;
            l[j] = v < l[j] ? v : l[j];
            h[j] = v > h[j] ? v : h[j];
        }
    }
    for (int j = 0; j < Width; ++j) {
        lo[j] = l[j];
        hi[j] = h[j];
    }
}

template <typename Row, typename Skip>
void scan_min_max_wide(int64_t begin, int64_t end, size_t width, Row& row, Skip& skip, float* __restrict lo,
                       float* __restrict hi) {
    for (int64_t i = begin; i < end; ++i) {
        const auto* r = row(i);
        for (size_t j = 0; j < width; ++j) {
            const float v = r[j];
            if (skip(j, v)) continue;
            lo[j] = v < lo[j] ? v : lo[j];
            hi[j] = v > hi[j] ? v : hi[j];
        }
    }
}

template <typename Row, typename Skip>
void scan_share(int64_t begin, int64_t end, int width, Row& row, Skip& skip, float* lo, float* hi) {
    with_unrolled_count(
        static_cast<size_t>(width),
        [&](auto w) { scan_min_max<static_cast<int>(decltype(w)::value)>(begin, end, row, skip, lo, hi); },
        [&] { scan_min_max_wide(begin, end, static_cast<size_t>(width), row, skip, lo, hi); });
}

}  // namespace parallel_detail

// The frame of the extremes' scans: n rows shared among the threads, each
// share scanned by scan(begin, end, lo, hi) from the infinities, and the
// shares' extremes merged share after share by the scan's rule, which keeps
// the order of the rows.
template <typename ScanShare>
void min_max_over_shares(int64_t n, int width, ScanShare&& scan, float* lo, float* hi) {
    const int threads = team_for(n);
    const size_t w = static_cast<size_t>(width);
    std::vector<float> partial(2 * w * static_cast<size_t>(threads));
    for (int t = 0; t < threads; ++t) {
        std::fill_n(partial.begin() + static_cast<std::ptrdiff_t>(2 * w * t), w, std::numeric_limits<float>::infinity());
        std::fill_n(partial.begin() + static_cast<std::ptrdiff_t>(2 * w * t + w), w, -std::numeric_limits<float>::infinity());
    }
#pragma omp parallel num_threads(threads) if (threads > 1)
    {
        int64_t begin = 0, end = 0;
        share_of(n, omp_get_thread_num(), omp_get_num_threads(), begin, end);
        float* l = partial.data() + 2 * w * static_cast<size_t>(omp_get_thread_num());
        scan(begin, end, l, l + w);
    }
    for (int t = 0; t < threads; ++t) {
        const float* l = partial.data() + 2 * w * static_cast<size_t>(t);
        const float* h = l + w;
        for (size_t j = 0; j < w; ++j) {
            if (l[j] < lo[j]) lo[j] = l[j];
            if (h[j] > hi[j]) hi[j] = h[j];
        }
    }
}

template <typename Row, typename Skip>
void ordered_min_max(int64_t n, int width, Row&& row, Skip&& skip, float* lo, float* hi) {
    min_max_over_shares(
        n, width,
        [&](int64_t begin, int64_t end, float* l, float* h) {
            parallel_detail::scan_share(begin, end, width, row, skip, l, h);
        },
        lo, hi);
}

// Runs task(0) ... task(n - 1) on the threads, each task's messages captured
// and appended to the log in task order as soon as every task before it is
// done.  A task that fails (returns false or throws) stops the run: no task
// after it is started, and the records of the tasks after it are dropped,
// so the log reads as if the tasks had run in order up to the failure.  An
// exception of the first failing task is rethrown after the run; a signal
// recorded meanwhile stops the run and is reported by stop_if_interrupted()
// afterwards.  At most `threads` threads run the tasks (1: in order on the
// calling thread).
Status run_ordered_tasks(int64_t n, const std::function<Status(int64_t)>& task, int threads);
