// What every reader does with the values of a step: element values averaged
// onto the nodes, and the step's minimum and maximum of every kind.
#pragma once

#include <cfloat>
#include <cstdint>
#include <vector>

#include "core/convert_state.h"
#include "parallel/thread_team.h"

// The null settings of a run of kinds: a kind whose flag is set has a value
// that marks missing data.  Without flags no kind has one.
struct KindNulls {
    const int32_t* flag = nullptr;
    const float* value = nullptr;
    [[nodiscard]] bool is_null(int64_t kind, double v) const { return flag && flag[kind] && v == value[kind]; }
    [[nodiscard]] float fallback(int64_t kind) const { return value ? value[kind] : 0.0f; }
};

// Element values onto nodes: node n's value of kind k is the mean, over the
// elements for_each_element(n, visit) visits (in its order), of
// element_value(e, k), passing over null values; a node without a value of
// a kind gets the kind's null value (0 without null settings).  The sums are
// formed in Accum (float for AVS UCD input, double for VTK input, as each
// family has always averaged) and the mean narrowed to float.  Node n's
// kinds go to out[n * out_stride ...].  With on_threads the nodes are shared
// out among the threads (every node's sum is still formed in its element
// order); the two functions must then be safe to call from several threads.
template <typename Accum, typename ForEachElement, typename ElementValue>
void average_onto_nodes(int64_t nodes, int64_t kinds, ForEachElement&& for_each_element,
                        ElementValue&& element_value, KindNulls nulls, float* out, int64_t out_stride,
                        bool on_threads = false) {
    const int team = on_threads ? team_for(nodes) : 1;
#pragma omp parallel num_threads(team) if (team > 1)
    {
        std::vector<Accum> sum(static_cast<size_t>(kinds));
        std::vector<int64_t> count(static_cast<size_t>(kinds));
#pragma omp for schedule(static)
        for (int64_t n = 0; n < nodes; ++n) {
            std::fill(sum.begin(), sum.end(), Accum{0});
            std::fill(count.begin(), count.end(), 0);
            for_each_element(n, [&](int64_t e) {
                for (int64_t k = 0; k < kinds; ++k) {
                    const Accum v = static_cast<Accum>(element_value(e, k));
                    if (nulls.is_null(k, v)) continue;
                    sum[static_cast<size_t>(k)] += v;
                    ++count[static_cast<size_t>(k)];
                }
            });
            float* row = out + n * out_stride;
            for (int64_t k = 0; k < kinds; ++k) {
                const int64_t c = count[static_cast<size_t>(k)];
                row[k] = c > 0 ? static_cast<float>(sum[static_cast<size_t>(k)] / static_cast<Accum>(c))
                               : nulls.fallback(k);
            }
        }
    }
}

// Visits the elements (numbers from 1 in the lists, passed on from 0) of a
// node through the node-to-element lists of the conversion state
// (m_node_elem_count / m_node_elem_start / m_node_elems, set_element_in_node).
struct NodeElementLists {
    const ConvertState& s;
    template <typename Visit>
    void operator()(int64_t n, Visit&& visit) const {
        const int64_t first = s.m_node_elem_start[static_cast<size_t>(n)];
        const int64_t last = first + s.m_node_elem_count[static_cast<size_t>(n)];
        for (int64_t j = first; j < last; ++j) visit(int64_t{s.m_node_elems[static_cast<size_t>(j)]} - 1);
    }
};

// The minimum and maximum of n values lying `stride` apart.  A kind with a
// null value starts from the largest finite float (and its negative) and
// passes over null values; any other kind starts from the first value.
// Nothing is changed when n is 0.
void kind_range(const float* values, int64_t n, int64_t stride, bool has_null, float null_value, float& lo,
                float& hi);

// Stores one kind's range as row `row` (step index from 0) of the step
// tables m_value_min / m_value_max.
void store_kind_range(ConvertState& s, int64_t row, int64_t kind, float lo, float hi);

// The ranges of every kind of m_values (node-major: every row of it) as row `row`, with the
// kinds' null settings, which are also kept as the row's mt_nullflag and
// mt_nulldata.
void record_step_ranges(ConvertState& s, int64_t row);

// False (with a message) when the per-step tables of `steps` steps of
// `kinds` kinds exceed the limits (kMaxKinds, kMaxStepTableEntries).
[[nodiscard]] bool step_tables_fit(int64_t steps, int64_t kinds);

// The per-step tables of m_nsteps steps of m_nkinds kinds: the ranges
// (m_value_min, m_value_max) and the null settings (mt_nullflag,
// mt_nulldata).  false (with a message) when out of memory.
[[nodiscard]] bool allocate_per_step_tables(ConvertState& s);

// False (with a message) unless the step tables hold row `row` and, with
// `values`, m_values holds every node's kinds.
[[nodiscard]] bool step_tables_hold(const ConvertState& s, int64_t row, const char* reader, bool values = true);

// Room in the conversion's own memory for one step's values (every node's
// kinds, zeros) unless m_values owns as much already; a step used in place
// is let go of.  For readers that read the values into m_values.  false
// (with a message) when out of memory.
[[nodiscard]] bool own_step_values(ConvertState& s);
