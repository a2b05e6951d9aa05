#include "core/row_extremes.h"

#include <limits>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "core/unrolled_count.h"
#include "parallel/parallel_work.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// The scan's rule: v replaces the running extreme only when strictly beyond
// it, so a NaN never does and of equal values the first stays.
inline void take(float v, float& lo, float& hi) {
    lo = v < lo ? v : lo;
    hi = v > hi ? v : hi;
}

void scan_rows_plain(const PackedFloat* rows, int64_t begin, int64_t end, int width, float* lo, float* hi) {
    const int64_t w = width;
    for (int64_t i = begin; i < end; ++i)
        for (int j = 0; j < width; ++j) take(rows[i * w + j], lo[j], hi[j]);
}

// Rows [begin, end) from lo = +inf and hi = -inf.  Four rows are `Width`
// vectors of four floats; lane c of vector t always holds axis (4 t + c) mod
// Width, and each lane follows the scan's rule over its own values
// (_mm_min_ps(v, m) is v < m ? v : m, and _mm_max_ps alike).  Merging the
// lanes gives the extremes' values; only the sign of a zero can depend on
// which lane met it first, so an extreme that is a zero is the axis's first
// zero in row order, looked up afterwards.
template <int Width>
void scan_rows(const PackedFloat* rows, int64_t begin, int64_t end, float* lo, float* hi) {
    int64_t i = begin;
#if defined(__SSE__)
    __m128 vlo[Width], vhi[Width];
    for (int t = 0; t < Width; ++t) {
        vlo[t] = _mm_set1_ps(kInf);
        vhi[t] = _mm_set1_ps(-kInf);
    }
    for (; i + 4 <= end; i += 4) {
        const PackedFloat* f = rows + i * Width;
        for (int t = 0; t < Width; ++t) {
            const __m128 v = load_packed4(f + 4 * t);
            vlo[t] = _mm_min_ps(v, vlo[t]);
            vhi[t] = _mm_max_ps(v, vhi[t]);
        }
    }
    for (int t = 0; t < Width; ++t) {
        float l[4], h[4];
        _mm_storeu_ps(l, vlo[t]);
        _mm_storeu_ps(h, vhi[t]);
        for (int c = 0; c < 4; ++c) {
            const int axis = (4 * t + c) % Width;
            lo[axis] = l[c] < lo[axis] ? l[c] : lo[axis];
            hi[axis] = h[c] > hi[axis] ? h[c] : hi[axis];
        }
    }
#endif
    scan_rows_plain(rows, i, end, Width, lo, hi);
    for (int j = 0; j < Width; ++j) {
        if (lo[j] != 0.0f && hi[j] != 0.0f) continue;
        int64_t r = begin;
        while (float{rows[r * Width + j]} != 0.0f) ++r;  // a zero is there: an extreme is one
        const float first_zero = rows[r * Width + j];
        if (lo[j] == 0.0f) lo[j] = first_zero;
        if (hi[j] == 0.0f) hi[j] = first_zero;
    }
}

void scan_share(const PackedFloat* rows, int64_t begin, int64_t end, int width, float* lo, float* hi) {
    with_unrolled_count(
        static_cast<size_t>(width),
        [&](auto w) { scan_rows<static_cast<int>(decltype(w)::value)>(rows, begin, end, lo, hi); },
        [&] { scan_rows_plain(rows, begin, end, width, lo, hi); });
}

}  // namespace

void ordered_min_max_rows(const PackedFloat* rows, int64_t n, int width, float* lo, float* hi) {
    if (n <= 0 || width <= 0) return;
    min_max_over_shares(
        n, width, [&](int64_t begin, int64_t end, float* l, float* h) { scan_share(rows, begin, end, width, l, h); },
        lo, hi);
}

void min_max_rows_on_this_thread(const PackedFloat* rows, int64_t n, int width, float* lo, float* hi) {
    if (n > 0 && width > 0) scan_share(rows, 0, n, width, lo, hi);
}
