// The conversion driver: one call converts one data set (for PLOT3D one
// block) in four phases -- geometry, division, geometry output, time steps.
//
// A mesh that mixes element types is converted one type per pass: the
// preparation writes one data set per type into the output directory, and
// every pass reads one of them with the prefix "<code>-<prefix>" (two-digit
// type code), so each type gets output files of its own.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <new>

#include "convert_state.h"
#include "filter_convert.h"
#include "filter_division.h"
#include "filter_io_avs/filter_io_ucd.h"
#include "filter_io_vtk/filter_io_vtk.h"
#include "filter_log.h"
#include "filter_param.h"
#include "filter_util.h"

namespace driver {

bool converting_per_type() { return !Fparam.struct_grid && g_state.m_multi_element; }

int prepare_per_type(PassContext& ctx) {
    if (split_element_types() != RC_OK) {
        log_message(LOG_ERROR, "split_element_types error.\n");
        return RC_ERROR;
    }
    ctx.base_prefix = Fparam.out_prefix;
    ctx.base_out_dir = Fparam.out_dir;
    ctx.base_in_dir = Fparam.in_dir;
    return RC_OK;
}

}  // namespace driver

namespace {

using driver::PassContext;

// The mesh census and the per-type preparation that run once per call,
// before the element-type loop.
int prepare_element_types(PassContext& ctx) {
    ConvertState& s = g_state;
    if (Fparam.struct_grid) return RC_OK;
    if (Fparam.input_format == INPUT_VTK) {
        if (vtk_cell_census() != RC_OK) {
            log_message(LOG_ERROR, "vtk_cell_census error.\n");
            return RC_ERROR;
        }
        ctx.base_prefix = Fparam.mult_element_type ? Fparam.out_prefix : std::string();
        ctx.base_out_dir = Fparam.out_dir;
        ctx.base_in_dir = Fparam.in_dir;
        return RC_OK;
    }
    if (Fparam.input_format != INPUT_AVS) {
        // Only AVS UCD and VTK meshes are split by element type.
        s.m_multi_element = 0;
        return RC_OK;
    }
    return s.m_multi_element ? driver::prepare_per_type(ctx) : RC_OK;
}

// The members of Fparam that a pass replaces for its own data set: the
// depth derived from elem_ave, and a layout-1 file count of 0, which becomes
// the pass's number of sub-volumes.
struct PassSettings {
    int64_t n_layer = 0;
    int64_t out_num = 0;
    static PassSettings from_params() { return {Fparam.n_layer, Fparam.out_num}; }
    void restore() const {
        Fparam.n_layer = n_layer;
        Fparam.out_num = out_num;
    }
};

// Moves to the next element type present in a mixed mesh, printing the codes
// passed over, and sets the prefixes of its pass.  False when no type is left.
// Every type is a data set of its own: its depth and file count start again
// from the parameter file, not from what the previous type's pass derived.
bool start_type_pass(PassContext& ctx, const PassSettings& settings) {
    const ConvertState& s = g_state;
    settings.restore();
    Fparam.in_dir = Fparam.out_dir;  // the per-type data sets lie there
    while (ctx.type_code < 16 && s.m_types[ctx.type_code] == 0) {
        std::printf(" m_types[%d]:%d\n", ctx.type_code, 0);
        ++ctx.type_code;
    }
    std::fflush(stdout);
    if (ctx.type_code >= 16) return false;
    const std::string prefix = strprintf("%02d-%s", ctx.type_code, ctx.base_prefix.c_str());
    if (Fparam.input_format != INPUT_VTK) Fparam.in_prefix = prefix;
    Fparam.out_prefix = prefix;
    return true;
}

int run_pass(PassContext& ctx) {
    const int rc = driver::run_geometry_phase(ctx);
    if (rc != RC_OK) return rc;
    if (divide_into_subvolumes(driver::grid_in_index_space()) != RC_OK) return RC_ERROR;
    if (driver::run_geometry_output() != RC_OK) return RC_ERROR;
    return driver::run_time_steps(ctx);
}

int convert_all() {
    ConvertState& s = g_state;
    reset_convert_state();
    s.numpe = 1;
    s.mype = 0;
    message_rank = 0;
    std::fill(std::begin(s.m_types), std::end(s.m_types), 0);
    s.m_ucdbin = 1;
    PassContext ctx;
    const PassSettings settings = PassSettings::from_params();

    log_message(LOG_INFO, "\n\n");
    log_message(LOG_INFO, "#### numpe   : %3d, mype   : %3d\n", s.numpe, s.mype);
    if (!Fparam.ucd_inp.empty() && read_ucd_inp_file() != RC_OK) {
        log_message(LOG_ERROR, "read_ucd_inp_file error.\n");
        return RC_ERROR;
    }
    s.m_multi_element = Fparam.mult_element_type;
    if (prepare_element_types(ctx) != RC_OK) return RC_ERROR;

    for (;;) {
        if (driver::converting_per_type()) {
            if (!start_type_pass(ctx, settings)) break;
        } else if (Fparam.input_format == INPUT_VTK && !Fparam.struct_grid) {
            ctx.type_code = s.m_element_type;
        }
        const int rc = run_pass(ctx);
        if (rc == driver::kRestartPerType) {
            ctx.type_code = 0;
            continue;
        }
        if (rc != RC_OK) return RC_ERROR;
        if (!driver::converting_per_type()) break;
        ++ctx.type_code;
    }
    release_convert_state();
    reset_convert_state();
    return RC_OK;
}

}  // namespace

int filter_convert() {
    int rc = RC_ERROR;
    try {
        rc = convert_all();
    } catch (const std::bad_alloc&) {
        log_message(LOG_ERROR, "can not allocate memory(conversion).\n");
        rc = RC_ERROR;
    }
    if (!Fparam.ucd_inp.empty()) close_ucd_file();
    return rc == RC_OK ? 0 : 1;
}
