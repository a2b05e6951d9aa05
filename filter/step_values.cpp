/*
 * Fills the tables that keep, for every converted step and value kind, the smallest and largest
 * value and the null marker. A step is one row of m_nkinds entries, so a kind's entry lies at row
 * * m_nkinds + kind in each table. record_step_ranges expects arrays already as large as
 * step_tables_hold demands for its row, and step_tables_fit limits steps times kinds.
 */
#include "step_values.h"

#include <algorithm>

#include "binary_records.h"
#include "filter_log.h"

void kind_range(const float* values, int64_t n, int64_t stride, bool has_null, float null_value, float& lo,
                float& hi) {
    // Without nodes lo and hi keep what the caller put there, which is 0 in record_step_ranges.
    if (n <= 0) return;
    // The first entry may itself be null, so with a null value the scan starts from an inverted
    // range; if every entry is null, FLT_MAX and -FLT_MAX come out.
    float l = has_null ? FLT_MAX : values[0];
    float h = has_null ? -FLT_MAX : values[0];
    const float* v = values;
    for (int64_t i = 0; i < n; ++i, v += stride) {
        if (has_null && *v == null_value) continue;
        if (*v < l) l = *v;
        if (*v > h) h = *v;
    }
    lo = l;
    hi = h;
}

void store_kind_range(ConvertState& s, int64_t row, int64_t kind, float lo, float hi) {
    const size_t at = static_cast<size_t>(row * s.m_nkinds + kind);
    s.m_value_min[at] = lo;
    s.m_value_max[at] = hi;
}

void record_step_ranges(ConvertState& s, int64_t row) {
    const int64_t kinds = s.m_nkinds;
    for (int64_t k = 0; k < kinds; ++k) {
        // Both null arrays may be shorter than the kinds; a kind past the end of m_nullflag has no
        // null.
        const bool has_null = static_cast<size_t>(k) < s.m_nullflag.size() && s.m_nullflag[k];
        const float null_value = static_cast<size_t>(k) < s.m_nulldata.size() ? s.m_nulldata[k] : 0.0f;
        float lo = 0, hi = 0;
        // The values lie node after node: kind k of node i is at i * kinds + k, hence the start at
        // k and the stride.
        kind_range(s.m_values.data() + k, s.m_nnodes, kinds, has_null, null_value, lo, hi);
        store_kind_range(s, row, k, lo, hi);
        s.mt_nullflag[static_cast<size_t>(row * kinds + k)] = has_null ? s.m_nullflag[k] : 0;
        s.mt_nulldata[static_cast<size_t>(row * kinds + k)] = null_value;
    }
}

bool step_tables_hold(const ConvertState& s, int64_t row, const char* reader) {
    const int64_t kinds = s.m_nkinds;
    const size_t values = static_cast<size_t>(s.m_nnodes * kinds);
    // Entries up to the end of the row are needed: row 2 of 4 kinds takes 12.
    const size_t stats = static_cast<size_t>((row + 1) * kinds);
    if (row >= 0 && s.m_values.size() >= values && s.m_value_min.size() >= stats && s.m_value_max.size() >= stats &&
        s.mt_nullflag.size() >= stats && s.mt_nulldata.size() >= stats)
        return true;
    log_message(LOG_ERROR, "%s: the value arrays are not set up for step row %lld.\n", reader,
                static_cast<long long>(row));
    return false;
}

bool step_tables_fit(int64_t steps, int64_t kinds) {
    // Counting at least one kind limits the steps of a conversion without values too, and the
    // saturating product cannot wrap round to a small number.
    if (kinds <= kMaxKinds && saturating_mul(steps, std::max<int64_t>(kinds, 1)) <= kMaxStepTableEntries) return true;
    log_message(LOG_ERROR,
                "%lld steps of %lld value kinds are more than one conversion holds (at most %d kinds and %lld "
                "step-kind entries); convert the steps in shorter ranges.\n",
                static_cast<long long>(steps), static_cast<long long>(kinds), kMaxKinds,
                static_cast<long long>(kMaxStepTableEntries));
    return false;
}
