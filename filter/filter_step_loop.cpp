// The output phases of one pass: the geometry files with the summary file,
// then every time step -- the reader of the input format fills m_values and
// the step's row of the value ranges, the writers write the values of every
// sub-volume -- and finally the value ranges appended to the summary file.
#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <limits>
#include <new>

#include "convert_state.h"
#include "filter_convert.h"
#include "filter_io_avs/filter_io_fld.h"
#include "filter_io_avs/filter_io_ucd.h"
#include "filter_io_plot3d/filter_io_plot3d.h"
#include "filter_io_vtk/filter_io_vtk.h"
#include "filter_log.h"
#include "filter_param.h"
#include "filter_util.h"
#include "filter_writers.h"

namespace {

bool fail(const char* message) {
    log_message(LOG_ERROR, "%s", message);
    return false;
}

bool is_plot3d() { return Fparam.input_format == INPUT_PLOT3D; }

// A structured grid's sub-volume boxes are the boxes of their nodes rather
// than of their octree leaves; a sub-volume without nodes keeps the empty
// box (largest float as minimum, lowest as maximum).
void set_node_boxes() {
    ConvertState& s = g_state;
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

bool allocate_step_arrays() {
    ConvertState& s = g_state;
    const int64_t stats = int64_t{s.m_nsteps} * s.m_nkinds;
    if (!allocate_array(s.m_value_max, stats, "m_value_min") ||
        !allocate_array(s.m_value_min, stats, "m_value_min") ||
        !allocate_array(s.mt_nulldata, stats, "mt_nulldata") ||
        !allocate_array(s.mt_nullflag, stats, "mt_nullflag") ||
        !allocate_array(s.m_values, s.m_nnodes * s.m_nkinds, "values"))
        return false;
    log_message(LOG_INFO, "|||| m_nelemcomponents.\n");
    if (s.m_nelemcomponents > 0) {
        if (!allocate_array(s.m_node_elem_count, s.m_nnodes, "m_node_elem_count") ||
            !allocate_array(s.m_node_elem_start, s.m_nnodes, "m_node_elem_start"))
            return false;
        if (set_element_in_node() != RC_OK) return fail("set_element_in_node error.\n");
    }
    if (Fparam.struct_grid) {
        try {
            s.m_value_files.clear();
            s.m_value_files.resize(static_cast<size_t>(std::max(s.m_nkinds, 0)));
        } catch (const std::bad_alloc&) {
            return fail("m_value_files");
        }
    }
    return true;
}

bool ucd_ascii_path() { return !Fparam.ucd_inp.empty() && !g_state.m_multi_element && !g_state.m_ucdbin; }

// STL surfaces carry no variables: every node gets the smallest positive
// normal float, and the step's range in the summary says so (a range of
// 0 .. 0 would describe values that no node holds).
void fill_stl_values(int step_index) {
    ConvertState& s = g_state;
    log_message(LOG_INFO, "ENTER STL BRANCH.\n");
    const float tiny = std::numeric_limits<float>::min();
    const size_t n = std::min(s.m_values.size(), static_cast<size_t>(s.m_nnodes));
    std::fill(s.m_values.begin(), s.m_values.begin() + static_cast<std::ptrdiff_t>(n), tiny);
    const size_t r = static_cast<size_t>(step_index) * static_cast<size_t>(s.m_nkinds);
    if (s.m_nkinds > 0 && r < s.m_value_min.size() && r < s.m_value_max.size())
        s.m_value_min[r] = s.m_value_max[r] = tiny;
}

bool read_step(int step, int code) {
    const ConvertState& s = g_state;
    bool ok = true;
    if (is_plot3d()) {
        ok = plot3d_getBlockValuesForTstep(step) == RC_OK || fail("plot3d_getBlockValuesForTstep error.\n");
    } else if (Fparam.input_format == INPUT_VTK) {
        ok = Fparam.struct_grid ? vtk_read_struct_step(step) == RC_OK || fail("vtk_read_struct_step error.\n")
                                : vtk_read_unstructured_step(step, code) == RC_OK ||
                                      fail("vtk_read_unstructured_step error.\n");
    } else if (Fparam.input_format == INPUT_STL_ASCII || Fparam.input_format == INPUT_STL_BINARY) {
        fill_stl_values(step - static_cast<int>(Fparam.start_step));
    } else if (Fparam.struct_grid) {
        ok = read_variables_per_step(step) == RC_OK || fail("read_variables_per_step error.\n");
    } else if (ucd_ascii_path()) {
        ok = read_ucd_ascii_step(step) == RC_OK || fail("read_ucdbin_data error.\n");
    } else {
        ok = read_ucdbin_data(step) == RC_OK || fail("read_ucdbin_data error.\n");
    }
    if (!ok) return false;
    // Some readers allocate the values themselves; the writers need them all.
    if (static_cast<int64_t>(s.m_values.size()) < s.m_nnodes * s.m_nkinds) {
        log_message(LOG_ERROR, "step %d holds %zu values, %lld nodes of %d kinds need %lld.\n", step,
                    s.m_values.size(), static_cast<long long>(s.m_nnodes), s.m_nkinds,
                    static_cast<long long>(s.m_nnodes * s.m_nkinds));
        return false;
    }
    return true;
}

// The per-type AVS UCD file of this step, written by the preparation of a
// mixed mesh into the output directory, is not needed any more.
void delete_per_type_file(int step, const driver::PassContext& ctx) {
    if (!driver::converting_per_type() || Fparam.input_format != INPUT_AVS || !Fparam.temp_delete) return;
    Fparam.in_dir = Fparam.tmp_dir;
    std::string step_text;
    if (!format_step(Fparam.format, step, step_text)) return;
    const std::string path = strprintf("%s/%02d-%s%s%s", Fparam.tmp_dir.c_str(), ctx.type_code,
                                       ctx.base_prefix.c_str(), step_text.c_str(), Fparam.in_suffix.c_str());
    std::remove(path.c_str());  // a file that cannot be deleted is not reported
}

}  // namespace

namespace driver {

int run_geometry_output() {
    ConvertState& s = g_state;
    if (output_geometry() != RC_OK) return RC_ERROR;
    if (Fparam.struct_grid) set_node_boxes();
    log_message(LOG_INFO, "|||| output svi file start.\n");
    const float lo[3] = {s.m_min[0], s.m_min[1], s.m_min[2]};
    const float hi[3] = {s.m_max[0], s.m_max[1], s.m_max[2]};
    const int rc = is_plot3d() ? write_svi_multi(lo, hi) : write_svi(lo, hi);
    if (rc != RC_OK) {
        fail("write_svi error.\n");
        return RC_ERROR;
    }
    log_message(LOG_INFO, "|||| output svi file end.\n");
    return RC_OK;
}

int run_time_steps(const PassContext& ctx) {
    ConvertState& s = g_state;
    if (!allocate_step_arrays()) return RC_ERROR;
    const int32_t first = static_cast<int32_t>(Fparam.start_step);
    for (int32_t t = 0; t < s.m_nsteps; ++t) {
        const int step = first + t;
        log_message(LOG_INFO, ":::: time_step %d start.\n", step);
        log_message(LOG_INFO, "|||| read variable data start.\n");
        if (!read_step(step, ctx.type_code)) return RC_ERROR;
        log_message(LOG_INFO, "|||| read variable data end.\n");
        if (output_step_values(step) != RC_OK) return RC_ERROR;
        delete_per_type_file(step, ctx);
        log_message(LOG_INFO, ":::: time_step %d end.\n", step);
    }
    const int rc = is_plot3d() ? write_svi_value_multi() : write_svi_value();
    if (rc != RC_OK) {
        fail("write_svi_value error.\n");
        return RC_ERROR;
    }
    log_message(LOG_INFO, "Fparam.file_type %d\n", Fparam.file_type);
    log_message(LOG_INFO, "mpidiv_v         %d\n", 1);
    release_convert_state();
    reset_convert_state();
    return RC_OK;
}

}  // namespace driver
