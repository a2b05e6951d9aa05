// The output phases of one pass: the geometry files with the summary file,
// then every time step -- the reader fills m_values and the step's row of
// the value ranges, the writers write the values of every sub-volume -- and
// finally the value ranges appended to the summary file.
#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/convert_state.h"
#include "core/filter_param.h"
#include "core/step_values.h"
#include "driver/filter_convert.h"
#include "driver/input_reader.h"
#include "filter_io_avs/filter_io_ucd.h"
#include "io/filter_interrupt.h"
#include "io/filter_log.h"
#include "io/filter_util.h"
#include "write/filter_writers.h"
#include "write/output_file_names.h"

namespace {

// A structured grid's sub-volume boxes are the boxes of their nodes rather
// than of their octree leaves; a sub-volume without nodes keeps the empty
// box (largest float as minimum, lowest as maximum).
void set_node_boxes(ConvertState& s) {
    const int64_t V = s.m_nvolumes;
    int64_t offset = 0;
    for (int64_t v = 0; v < V; ++v) {
        float lo[3] = {FLT_MAX, FLT_MAX, FLT_MAX};
        float hi[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
        for (int64_t i = 0; i < s.m_nodes_per_subvolume[v]; ++i) {
            const float* p = &s.m_coords[3 * static_cast<size_t>(s.m_subvolume_nodes[offset + i])];
            for (int a = 0; a < 3; ++a) {
                lo[a] = std::min(lo[a], p[a]);
                hi[a] = std::max(hi[a], p[a]);
            }
        }
        offset += s.m_nodes_per_subvolume[v];
        OctreeNode& leaf = s.m_tree[static_cast<size_t>(s.m_tree_size - V + v)];
        std::copy(hi, hi + 3, leaf.max);
        std::copy(lo, lo + 3, leaf.min);
    }
}

// The per-step tables, the node-to-element lists of element values and the
// values of one step.  When the steps read only values, the connectivity
// and the element tables are released before the values take their room.
bool allocate_step_arrays(Conversion& c) {
    ConvertState& s = c.state;
    if (!allocate_per_step_tables(s)) return false;
    log_message(LOG_INFO, "|||| m_nelemcomponents.\n");
    // A held mesh's element values are averaged where their nodes are read.
    if (s.m_nelemcomponents > 0 && !s.m_whole.held_in_part && !set_element_in_node(s))
        return log_failure("set_element_in_node error.\n");
    if (c.traits.steps_read_values_only) {
        s.m_connections.clear();
        release_array(s.m_elemtypes);
        release_array(s.m_cell_first_node);
    }
    return c.traits.step_values_in_place || own_step_values(s);
}

bool read_step(Conversion& c, InputReader& reader, int step) {
    const ConvertState& s = c.state;
    if (!reader.read_step(c, step)) return false;
    // Some readers allocate the values themselves; the writers need them all.
    if (static_cast<int64_t>(s.m_values.size()) < row_count(s) * s.m_nkinds) {
        log_message(LOG_ERROR, "step %d holds %zu values, %lld nodes of %d kinds need %lld.\n", step,
                    s.m_values.size(), static_cast<long long>(row_count(s)), s.m_nkinds,
                    static_cast<long long>(row_count(s) * s.m_nkinds));
        return false;
    }
    return true;
}

// Every process converted only its steps, so each holds only their rows of
// the per-step tables (ranges and null flags).  The first process of each
// step group keeps its rows and the others clear theirs, and the tables are
// put together bit for bit on every process.
void gather_step_ranges(Conversion& c) {
    // A held mesh's ranges are put together step by step on every process.
    if (c.parallel->size() == 1 || c.state.m_whole.held_in_part) return;
    ConvertState& s = c.state;
    const size_t kinds = static_cast<size_t>(std::max(s.m_nkinds, 0));
    const bool first_of_group = c.share.first_subvolume == 0;
    auto merge = [&](auto& table) {
        static_assert(sizeof(table[0]) == 4, "the tables hold 4-byte entries");
        std::vector<uint32_t> words(table.size(), 0);
        for (int64_t t = 0; t < s.m_nsteps; ++t) {
            if (!first_of_group || !c.share.has_step(t)) continue;
            const size_t from = static_cast<size_t>(t) * kinds;
            for (size_t k = from; k < from + kinds && k < table.size(); ++k) std::memcpy(&words[k], &table[k], 4);
        }
        c.parallel->merge_disjoint(words);
        for (size_t k = 0; k < table.size(); ++k) std::memcpy(&table[k], &words[k], 4);
    };
    merge(s.m_value_min);
    merge(s.m_value_max);
    merge(s.mt_nullflag);
    merge(s.mt_nulldata);
}

}  // namespace

namespace driver {

Status run_geometry_output(Conversion& c) {
    ConvertState& s = c.state;
    if (c.read_only) return RC_OK;
    // The summary of an earlier conversion into the same files would pass
    // for this one's until it finishes.
    if (c.share.summary) std::remove(path_join(c.param.out_dir, output_names::summary_file(c.pass.out_prefix)).c_str());
    if (!output_geometry(c, c.output)) return RC_ERROR;
    // The step loop needs only the node lists of the division, and where
    // nodes share rows only their rows.
    release_array(s.m_nodes_trans);
    release_array(s.m_subvolume_trans);
    release_array(s.m_subvolume_elems);
    if (!s.m_subvolume_rows.empty()) release_array(s.m_subvolume_nodes);
    if (c.traits.structured) set_node_boxes(s);
    if (!c.share.summary) return RC_OK;
    log_message(LOG_INFO, "|||| output svi file start.\n");
    const float lo[3] = {s.m_min[0], s.m_min[1], s.m_min[2]};
    const float hi[3] = {s.m_max[0], s.m_max[1], s.m_max[2]};
    if (!(c.traits.blocked ? write_svi_multi(c, c.output, lo, hi) : write_svi(c, lo, hi)))
        return log_failure("write_svi error.\n");
    log_message(LOG_INFO, "|||| output svi file end.\n");
    return RC_OK;
}

Status run_time_steps(Conversion& c, InputReader& reader) {
    ConvertState& s = c.state;
    if (!allocate_step_arrays(c)) return RC_ERROR;
    const int32_t first = static_cast<int32_t>(c.param.start_step);
    c.progress_phase("values");
    for (int32_t t = 0; t < s.m_nsteps; ++t) {
        if (!c.share.has_step(t)) continue;  // another process converts it
        stop_if_interrupted();
        const int step = first + t;
        c.progress_step(t + 1, s.m_nsteps);
        log_message(LOG_INFO, ":::: time_step %d start.\n", step);
        log_message(LOG_INFO, "|||| read variable data start.\n");
        if (!read_step(c, reader, step)) return RC_ERROR;
        log_message(LOG_INFO, "|||| read variable data end.\n");
        if (!c.read_only && !output_step_values(c, c.output, step)) return RC_ERROR;
        reader.step_done(c, step);
        c.progress_subvolumes(int64_t{t + 1} * s.m_nvolumes);
        log_message(LOG_INFO, ":::: time_step %d end.\n", step);
    }
    return RC_OK;
}

Status run_held_time_steps(Conversion& c, InputReader& reader, HeldMesh& held, const HeldStageRunner& run) {
    ConvertState& s = c.state;
    if (!run([&] { return allocate_step_arrays(c); })) return RC_ERROR;
    const int32_t first = static_cast<int32_t>(c.param.start_step);
    c.progress_phase("values");
    std::vector<float> values, element_values;
    // Every process reads its share of every step, so each logs every
    // step's reading as the serial conversion does; a step file that holds
    // the mesh again has the box of its nodes in the log, which the
    // processes put together before the step's lines are written.
    for (int32_t t = 0; t < s.m_nsteps; ++t) {
        const int step = first + t;
        const bool writes = c.share.has_step(t);
        {
            HeldMessages lines;
            if (!run([&] {
                    stop_if_interrupted();
                    if (writes) c.progress_step(t + 1, s.m_nsteps);
                    log_message(LOG_INFO, ":::: time_step %d start.\n", step);
                    log_message(LOG_INFO, "|||| read variable data start.\n");
                    held.share.step_box = ShareBox{};
                    if (!reader.read_step_share(c, step, held.share, values, element_values)) return false;
                    log_message(LOG_INFO, "|||| read variable data end.\n");
                    return true;
                }) ||
                !held.deal_step(c, values, element_values, run))
                return RC_ERROR;
            ShareBox whole;
            if (merge_boxes(*c.parallel, held.share.step_box, whole)) {
                std::copy(whole.lo, whole.lo + 3, s.m_min);
                std::copy(whole.hi, whole.hi + 3, s.m_max);
                held.share.step_box = whole;
            }
        }
        if (!held.place_sparse_values(c, run, values, element_values) ||
            !held.distribute_step(c, t, values, element_values, run))
            return RC_ERROR;
        if (!run([&] {
                if (writes) {
                    if (!c.read_only && !output_step_values(c, c.output, step)) return false;
                    reader.step_done(c, step);
                    c.progress_subvolumes(int64_t{t + 1} * s.m_nvolumes);
                } else if (!c.read_only) {
                    log_step_values_written_elsewhere(c);
                }
                log_message(LOG_INFO, ":::: time_step %d end.\n", step);
                return true;
            }))
            return RC_ERROR;
    }
    return RC_OK;
}

Status finish_pass(Conversion& c) {
    ConvertState& s = c.state;
    gather_step_ranges(c);
    if (!c.read_only && c.share.summary) {
        if (!(c.traits.blocked ? write_svi_value_multi(c, c.output) : write_svi_value(c)))
            return log_failure("write_svi_value error.\n");
        if (!c.traits.blocked || s.m_block == s.m_nblocks - 1) c.finished_summaries.push_back(c.pass.out_prefix);
    }
    log_message(LOG_INFO, "Fparam.file_type %d\n", c.param.file_type);
    log_message(LOG_INFO, "mpidiv_v         %d\n", c.parallel->size());
    c.output.release_records();
    release_convert_state(s);
    reset_convert_state(s);
    return RC_OK;
}

}  // namespace driver
