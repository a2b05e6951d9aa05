// The extremes of rows stored back to back (the box of the coordinates, the
// value ranges of the summary file) must be the very floats that a scan in
// row order finds, whatever the thread count: the same bits for signed
// zeros, NaNs and infinities as for ordinary values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "core/row_extremes.h"
#include "test_support.h"

namespace {

// The scan in order itself: strictly below replaces the minimum, strictly
// above the maximum.
void scan_in_order(const std::vector<float>& rows, int64_t n, int width, float* lo, float* hi) {
    for (int64_t i = 0; i < n; ++i)
        for (int j = 0; j < width; ++j) {
            const float v = rows[static_cast<size_t>(i * width + j)];
            if (v < lo[j]) lo[j] = v;
            if (v > hi[j]) hi[j] = v;
        }
}

enum class Fill { ordinary, signed_zeros, zeros_only, with_nans, nans_only, infinities };

std::vector<float> rows_of(Fill fill, int64_t n, int width, std::mt19937& random) {
    std::uniform_real_distribution<float> value(-100.0f, 100.0f);
    std::uniform_int_distribution<int> pick(0, 9);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    std::vector<float> rows(static_cast<size_t>(n * width));
    for (float& v : rows) {
        const int p = pick(random);
        switch (fill) {
            case Fill::ordinary: v = value(random); break;
            // Values of one sign at most and zeros of both: the extreme on
            // the zero side is whichever zero comes first.
            case Fill::signed_zeros: v = p < 3 ? 0.0f : p < 6 ? -0.0f : std::fabs(value(random)); break;
            case Fill::zeros_only: v = p < 5 ? 0.0f : -0.0f; break;
            case Fill::with_nans: v = p < 2 ? nan : value(random); break;
            case Fill::nans_only: v = nan; break;
            case Fill::infinities: v = p < 2 ? inf : p < 4 ? -inf : value(random); break;
        }
    }
    return rows;
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(RowExtremes, TheFloatsOfTheScanInRowOrderOnAnyThreadCount) {
    zt::ParallelLoops loops;
    std::mt19937 random(7);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (Fill fill : {Fill::ordinary, Fill::signed_zeros, Fill::zeros_only, Fill::with_nans, Fill::nans_only,
                      Fill::infinities})
        for (int width : {1, 2, 3, 4, 5, 7, 8, 9, 12})
            for (int64_t n : {int64_t{1}, int64_t{3}, int64_t{4}, int64_t{5}, int64_t{37}, int64_t{1001}}) {
                const std::vector<float> rows = rows_of(fill, n, width, random);
                // Starts as the callers have them: the infinities, the first
                // row, or the largest finite floats; a NaN start stays.
                for (int start = 0; start < 3; ++start) {
                    std::vector<float> lo0(static_cast<size_t>(width)), hi0(static_cast<size_t>(width));
                    for (int j = 0; j < width; ++j) {
                        lo0[j] = start == 0 ? inf : start == 1 ? rows[j] : (j == 0 ? nan : 3.0f);
                        hi0[j] = start == 0 ? -inf : start == 1 ? rows[j] : (j == 0 ? nan : -3.0f);
                    }
                    std::vector<float> lo_want = lo0, hi_want = hi0;
                    scan_in_order(rows, n, width, lo_want.data(), hi_want.data());
                    for (int threads : {1, 3, 4}) {
                        loops.threads(threads);
                        std::vector<float> lo = lo0, hi = hi0;
                        ordered_min_max_rows(rows.data(), n, width, lo.data(), hi.data());
                        EXPECT_TRUE(same_bits(lo, lo_want) && same_bits(hi, hi_want))
                            << "fill " << static_cast<int>(fill) << ", width " << width << ", rows " << n
                            << ", start " << start << ", threads " << threads;
                    }
                }
            }
}

}  // namespace
