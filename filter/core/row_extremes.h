// The minima and maxima of rows of floats stored back to back: the box of
// the node coordinates, the ranges of a step's node values.
#pragma once

#include <cstdint>

#include "core/in_place_array.h"

// What ordered_min_max (parallel_work.h) finds for rows 0 ... n - 1 of
// `width` floats, row i at rows + i * width, with no value passed over:
// starting from lo[j] and hi[j], a value replaces the minimum when it is
// strictly below it and the maximum when strictly above it, so the result is
// the very float of a scan in order (no NaN the start did not hold, of +0.0
// and -0.0 the one met first).  The threads scan shares, four rows at a time
// as vector instructions where the processor has them.  The rows may lie at
// any address (a record of an input file used in place).
void ordered_min_max_rows(const PackedFloat* rows, int64_t n, int width, float* lo, float* hi);
inline void ordered_min_max_rows(const float* rows, int64_t n, int width, float* lo, float* hi) {
    ordered_min_max_rows(reinterpret_cast<const PackedFloat*>(rows), n, width, lo, hi);
}

// The same scan on the calling thread alone, with lo[j] = +inf and
// hi[j] = -inf on entry: for rows that the caller's threads already share
// out (a piece of a file each).  Extremes of consecutive stretches, each
// scanned this way, merged in order by the rule above give the scan of the
// whole.
void min_max_rows_on_this_thread(const PackedFloat* rows, int64_t n, int width, float* lo, float* hi);
inline void min_max_rows_on_this_thread(const float* rows, int64_t n, int width, float* lo, float* hi) {
    min_max_rows_on_this_thread(reinterpret_cast<const PackedFloat*>(rows), n, width, lo, hi);
}
