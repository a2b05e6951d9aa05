/*
 * Works out the smallest and largest value of each kind in a step and keeps them, with the null
 * settings, in flat tables that hold one run of kinds per step row. The functions that fill the
 * tables index them unchecked, so the tables must already be allocated and cover the row; separate
 * functions here limit their size, allocate them and test that they reach a given row. The step's
 * values lie node by node, all kinds of one node together.
 */
#include "core/step_values.h"

#include <algorithm>

#include "core/row_extremes.h"
#include "io/binary_records.h"
#include "io/filter_log.h"
#include "io/filter_util.h"
#include "parallel/parallel_work.h"

// With n of zero or less, lo and hi keep what the caller put there. If every value equals the null
// value, the range comes back reversed, FLT_MAX to -FLT_MAX. Without a null value, a NaN in the
// first place stays, since no comparison replaces it.
void kind_range(const float* values, int64_t n, int64_t stride, bool has_null, float null_value, float& lo,
                float& hi) {
    if (n <= 0) return;
    float l = has_null ? FLT_MAX : values[0];
    float h = has_null ? -FLT_MAX : values[0];
    ordered_min_max(
        n, 1, [&](int64_t i) { return values + i * stride; },
        [&](size_t, float v) { return has_null && v == null_value; }, &l, &h);
    lo = l;
    hi = h;
}

void store_kind_range(ConvertState& s, int64_t row, int64_t kind, float lo, float hi) {
    // With 3 kinds, row 2 and kind 1 land at 2 * 3 + 1 = 7.
    const size_t at = static_cast<size_t>(row * s.m_nkinds + kind);
    s.m_value_min[at] = lo;
    s.m_value_max[at] = hi;
}

void record_step_ranges(ConvertState& s, int64_t row) {
    const int64_t kinds = s.m_nkinds;
    if (kinds <= 0) return;
    const size_t K = static_cast<size_t>(kinds);
    const int64_t rows = row_count(s);
    std::vector<uint8_t> has_null(K);
    std::vector<float> null_value(K), lo(K), hi(K);
    bool any_null = false;
    for (size_t k = 0; k < K; ++k) {
        // Kinds past the end of the null arrays count as having no null value.
        has_null[k] = k < s.m_nullflag.size() && s.m_nullflag[k];
        null_value[k] = k < s.m_nulldata.size() ? s.m_nulldata[k] : 0.0f;
        any_null = any_null || has_null[k];
        // As kind_range starts: from the largest finite floats when the kind
        // has a null value, else from the first node's value.
        const float first = rows > 0 ? s.m_values[k] : 0.0f;
        lo[k] = has_null[k] ? FLT_MAX : first;
        hi[k] = has_null[k] ? -FLT_MAX : first;
    }
    if (rows > 0) {
        // One pass over the rows for all kinds at once.
        const PackedFloat* values = s.m_values.data();
        // Inside this block the name row means this function and hides the step row.
        auto row = [&](int64_t i) { return values + static_cast<size_t>(i) * K; };
        // The faster scan passes over no value, so it serves only when no kind has a null value.
        if (any_null)
            ordered_min_max(rows, static_cast<int>(kinds), row,
                            [&](size_t k, float v) { return has_null[k] && v == null_value[k]; }, lo.data(), hi.data());
        else
            ordered_min_max_rows(values, rows, static_cast<int>(kinds), lo.data(), hi.data());
    }
    for (int64_t k = 0; k < kinds; ++k) {
        const size_t i = static_cast<size_t>(k);
        // No nodes: the range stays 0 to 0.
        if (rows > 0)
            store_kind_range(s, row, k, lo[i], hi[i]);
        else
            store_kind_range(s, row, k, 0.0f, 0.0f);
        s.mt_nullflag[static_cast<size_t>(row * kinds + k)] = has_null[i] ? s.m_nullflag[i] : 0;
        s.mt_nulldata[static_cast<size_t>(row * kinds + k)] = null_value[i];
    }
}

bool step_tables_hold(const ConvertState& s, int64_t row, const char* reader, bool values) {
    const int64_t kinds = s.m_nkinds;
    const size_t needed = values ? static_cast<size_t>(row_count(s) * kinds) : 0;
    // Entries up to the end of this row: row 2 of 3 kinds needs 9.
    const size_t stats = static_cast<size_t>((row + 1) * kinds);
    if (row >= 0 && s.m_values.size() >= needed && s.m_value_min.size() >= stats && s.m_value_max.size() >= stats &&
        s.mt_nullflag.size() >= stats && s.mt_nulldata.size() >= stats)
        return true;
    log_message(LOG_ERROR, "%s: the value arrays are not set up for step row %lld.\n", reader,
                static_cast<long long>(row));
    return false;
}

bool step_tables_fit(int64_t steps, int64_t kinds) {
    // Zero kinds count as one, so the number of steps stays bounded, and a product too large for
    // 64 bits still fails the test.
    if (kinds <= kMaxKinds && saturating_mul(steps, std::max<int64_t>(kinds, 1)) <= kMaxStepTableEntries) return true;
    log_message(LOG_ERROR,
                "%lld steps of %lld value kinds are more than one conversion holds (at most %d kinds and %lld "
                "step-kind entries); convert the steps in shorter ranges.\n",
                static_cast<long long>(steps), static_cast<long long>(kinds), kMaxKinds,
                static_cast<long long>(kMaxStepTableEntries));
    return false;
}

bool allocate_per_step_tables(ConvertState& s) {
    const int64_t entries = int64_t{s.m_nsteps} * s.m_nkinds;
    return allocate_array(s.m_value_max, entries, "m_value_min") &&
           allocate_array(s.m_value_min, entries, "m_value_min") &&
           allocate_array(s.mt_nulldata, entries, "mt_nulldata") &&
           allocate_array(s.mt_nullflag, entries, "mt_nullflag");
}

bool own_step_values(ConvertState& s) {
    const int64_t needed = row_count(s) * s.m_nkinds;
    // Storage that is large enough keeps its numbers; a mapped array is always replaced, and its
    // numbers are lost.
    if (!s.m_values.mapped() && static_cast<int64_t>(s.m_values.size()) >= needed) return true;
    return allocate_array(s.m_values.owned(), needed, "values");
}
