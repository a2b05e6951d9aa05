// The geometry phase of one pass: the mesh and component layout through the
// reader of the input format, the octree depth, the numbers of sub-volumes
// and steps, the node search, the set-up of structured grids and the summary
// in the log.
//
// Structured grids are divided by the coordinates the geometry phase leaves
// in m_coords.  Irregular three-dimensional grids and all VTK structured data
// sets are placed in index space here (node (i, j, k) at x = i, y = j, z = k,
// the box from 0 to dim - 1), so that their cells are divided by grid
// position; their real coordinates are read after the distribution.
#include <algorithm>
#include <cstring>
#include <new>

#include "convert_state.h"
#include "filter_convert.h"
#include "filter_io_avs/filter_io_fld.h"
#include "filter_io_avs/filter_io_ucd.h"
#include "filter_io_plot3d/filter_io_plot3d.h"
#include "filter_io_stl/filter_io_stl.h"
#include "filter_io_vtk/filter_io_vtk.h"
#include "filter_log.h"
#include "filter_param.h"
#include "filter_util.h"

namespace {

constexpr int64_t kMaxLayers = 10;  // 8^10 sub-volumes fill the 32-bit counts

bool fail(const char* message) {
    log_message(LOG_ERROR, "%s", message);
    return false;
}

bool ucd_ascii_path() { return !Fparam.ucd_inp.empty() && !g_state.m_multi_element && !g_state.m_ucdbin; }

bool read_structured_sizes() {
    if (Fparam.input_format == INPUT_PLOT3D)
        return setup_plot3d_struct_grid() == RC_OK || fail("read_filter_fld error.\n");
    if (Fparam.input_format == INPUT_VTK)
        return vtk_read_dims(static_cast<int>(Fparam.start_step)) == RC_OK || fail("vtk_read_dims error.\n");
    return read_filter_fld() == RC_OK || fail("read_filter_fld error.\n");
}

bool read_stl_geometry(bool ascii) {
    log_message(LOG_INFO, ascii ? "INPUT IS STL ASCII.\n" : "INPUT IS STL BINARY.\n");
    if (ascii ? stl_ascii_read_geom() != RC_OK : stl_bin_read_geom() != RC_OK)
        return fail(ascii ? "stl_ascii_read_geom error in filter_convert .\n"
                          : "stl_bin_read_geom error in filter_convert .\n");
    log_message(LOG_INFO, "INPUT IS STL.\n");
    return setup_stl_geom() == RC_OK || fail("setup_stl_geom error.\n");
}

// The cells of one element type of an unstructured VTK data set.  Every pass
// of a mixed mesh labels its files with its own type, so the pass's type
// becomes m_element_type and the type of each of its elements.
bool read_vtk_cells(int code) {
    ConvertState& s = g_state;
    log_message(LOG_INFO, "||   read vtk unstr data start.\n");
    if (vtk_read_unstructured(code) != RC_OK) return fail("vtk_read_structured_points error.\n");
    log_message(LOG_INFO, "||   read vtk unstr data end.\n");
    s.m_element_type = static_cast<int8_t>(code);
    s.m_elemtypes.assign(static_cast<size_t>(std::max<int64_t>(s.m_nelements, 0)), static_cast<int8_t>(code));
    return true;
}

bool read_ucd_geometry() {
    ConvertState& s = g_state;
    log_message(LOG_INFO, "|||| Fparam.ucd_inp : %s, m_multi_element : %d\n", Fparam.ucd_inp.c_str(),
                s.m_multi_element);
    if (ucd_ascii_path()) {
        log_message(LOG_INFO, "||   read ucd ascii data start.\n");
        if (read_ucd_ascii_geometry_phase() != RC_OK) return fail("read_ucdbin_geom error.\n");
        log_message(LOG_INFO, "||   read ucd ascii data  end.\n");
        return true;
    }
    log_message(LOG_INFO, "||   read ucd binary data start.\n");
    if (read_ucdbin_geom() != RC_OK) return fail("read_ucdbin_geom error.\n");
    log_message(LOG_INFO, "||   read ucd binary data end.\n");
    return true;
}

bool read_geometry(const driver::PassContext& ctx) {
    if (Fparam.struct_grid) return read_structured_sizes();
    switch (Fparam.input_format) {
        case INPUT_STL_ASCII: return read_stl_geometry(true);
        case INPUT_STL_BINARY: return read_stl_geometry(false);
        case INPUT_VTK: return read_vtk_cells(ctx.type_code);
        case INPUT_AVS: return read_ucd_geometry();
        default:
            log_message(LOG_ERROR, "input_format %d is not supported.\n", Fparam.input_format);
            return false;
    }
}

// A UCD mesh that mixes element types cannot be written as one type: when
// per-type conversion was not asked for, it is switched on here.
bool mixed_mesh_found_unasked() {
    return Fparam.input_format == INPUT_AVS && !Fparam.struct_grid && !g_state.m_multi_element &&
           Fparam.mult_element_type;
}

int switch_to_per_type(driver::PassContext& ctx) {
    ConvertState& s = g_state;
    log_message(LOG_INFO, "|||| the mesh mixes element types: converting it per element type.\n");
    s.m_multi_element = 1;
    Fparam.mult_element_type = 1;
    release_convert_state();
    reset_convert_state();
    std::fill(std::begin(s.m_types), std::end(s.m_types), 0);
    ctx.first_pass = false;
    if (driver::prepare_per_type(ctx) != RC_OK) return RC_ERROR;
    return driver::kRestartPerType;
}

bool set_volume_and_step_counts() {
    ConvertState& s = g_state;
    if (Fparam.n_layer > kMaxLayers) {
        log_message(LOG_ERROR, "n_layer %lld is too deep: at most %lld layers (8^%lld sub-volumes) are supported.\n",
                    static_cast<long long>(Fparam.n_layer), static_cast<long long>(kMaxLayers),
                    static_cast<long long>(kMaxLayers));
        return false;
    }
    s.m_nvolumes = 1;
    for (int64_t i = 0; i < Fparam.n_layer; ++i) s.m_nvolumes *= 8;
    // The step numbers are 32-bit in file names and in the summary file.
    const int64_t steps = int64_t{static_cast<int32_t>(Fparam.end_step)} -
                          int64_t{static_cast<int32_t>(Fparam.start_step)} + 1;
    if (steps < 1 || steps > INT32_MAX) {
        log_message(LOG_ERROR, "the steps %lld to %lld cannot be converted.\n",
                    static_cast<long long>(Fparam.start_step), static_cast<long long>(Fparam.end_step));
        return false;
    }
    s.m_nsteps = static_cast<int32_t>(steps);
    s.m_last_value_step = -1;
    log_message(LOG_INFO, "#### m_nsteps         = %d, m_nvolumes  = %d\n", s.m_nsteps, s.m_nvolumes);
    log_message(LOG_INFO, "#### m_ncomponents    = %d, m_nkinds    = %d\n", s.m_ncomponents, s.m_nkinds);
    log_message(LOG_INFO, "#### m_nnodecomponents= %d, m_nnodekinds= %d\n", s.m_nnodecomponents, s.m_nnodekinds);
    log_message(LOG_INFO, "#### m_nelemcomponents= %d, m_nelemkinds= %d\n", s.m_nelemcomponents, s.m_nelemkinds);
    return true;
}

bool search_nodes(driver::PassContext& ctx) {
    const bool first = ctx.first_pass;
    ctx.first_pass = false;
    if (!first || Fparam.struct_grid || !Fparam.nodesearch) return true;
    if (connect_sort() != RC_OK) return fail("connect_osrt error.\n");
    Fparam.nodesearch = 0;
    return true;
}

// Node (i, j, k) at its grid indices; the box from 0 to dim - 1.
void place_in_index_space() {
    ConvertState& s = g_state;
    const bool two_d = Fparam.ndim == 2;
    const int64_t d1 = Fparam.dim1, d2 = Fparam.dim2, d3 = two_d ? 1 : Fparam.dim3;
    size_t at = 0;
    for (int64_t k = 0; k < d3; ++k)
        for (int64_t j = 0; j < d2; ++j)
            for (int64_t i = 0; i < d1; ++i) {
                s.m_coords[at++] = static_cast<float>(i);
                s.m_coords[at++] = static_cast<float>(j);
                s.m_coords[at++] = static_cast<float>(k);
            }
    const float top[3] = {static_cast<float>(d1 - 1), static_cast<float>(d2 - 1), static_cast<float>(d3 - 1)};
    std::fill(s.m_min, s.m_min + 3, 0.0f);
    std::copy(top, top + 3, s.m_max);
}

bool setup_structured_grid() {
    ConvertState& s = g_state;
    const int64_t N = s.m_nnodes, E = s.m_nelements;
    try {
        s.m_coord_files.clear();
        s.m_coord_files.resize(3);
        s.m_value_files.clear();
        s.m_value_files.resize(static_cast<size_t>(std::max(s.m_nkinds, 0)));
    } catch (const std::bad_alloc&) {
        return fail("m_value_files");
    }
    s.m_element_type = Fparam.ndim == 2 ? ELEM_QUAD : ELEM_HEXA;
    if (!allocate_array(s.m_coords, 3 * N, "m_coords", 0.0f)) return false;
    if ((Fparam.nodesearch || Fparam.avsucd) && !allocate_array(s.m_ids, N, "m_ids"))
        return false;
    if (!allocate_array(s.m_cell_first_node, E, "connections")) return false;
    if (Fparam.avsucd && (!allocate_array(s.m_elemids, E, "connections") ||
                          !allocate_array(s.m_materials, E, "connections") ||
                          !allocate_array(s.m_elemtypes, E, "connections")))
        return false;
    const char* tables = "nulldatas";
    if (!allocate_array(s.m_component_name, s.m_ncomponents, tables) ||
        !allocate_array(s.m_component_unit, s.m_ncomponents, tables) || !allocate_array(s.m_veclen, s.m_ncomponents, tables) ||
        !allocate_array(s.m_nullflag, s.m_nkinds, tables) || !allocate_array(s.m_nulldata, s.m_nkinds, tables, 0.0f))
        return false;
    if (!s.m_veclen.empty()) s.m_veclen[0] = 1;
    set_etc();

    if (driver::grid_in_index_space()) {
        place_in_index_space();
        return true;
    }
    if (read_struct_grid() != RC_OK) return fail("can not read struct grid.).\n");
    if (static_cast<int64_t>(s.m_coords.size()) < 3 * N) return fail("can not read struct grid.).\n");
    std::copy(Fparam.min_ext, Fparam.min_ext + 3, s.m_min);
    std::copy(Fparam.max_ext, Fparam.max_ext + 3, s.m_max);
    return true;
}

void log_summary() {
    const ConvertState& s = g_state;
    log_message(LOG_INFO, "  total number of grids       : %10d\n", static_cast<int>(s.m_nnodes));
    log_message(LOG_INFO, "  total number of elements    : %10d\n", static_cast<int>(s.m_nelements));
    log_message(LOG_INFO, "  total number of sub-volumes : %10d\n", s.m_nvolumes);
    log_message(LOG_INFO, "  total number of steps       : %10d\n", s.m_nsteps);
    log_message(LOG_INFO, "  min.x                       : %f\n", s.m_min[0]);
    log_message(LOG_INFO, "  min.y                       : %f\n", s.m_min[1]);
    log_message(LOG_INFO, "  min.z                       : %f\n", s.m_min[2]);
    log_message(LOG_INFO, "  max.x                       : %f\n", s.m_max[0]);
    log_message(LOG_INFO, "  max.y                       : %f\n", s.m_max[1]);
    log_message(LOG_INFO, "  max.z                       : %f\n", s.m_max[2]);
}

}  // namespace

void derive_n_layer() {
    if (Fparam.n_layer_given || Fparam.elem_ave <= 0) return;
    int64_t volumes = 1;
    for (int64_t k = 0; k <= 8; ++k, volumes *= 8)
        if (g_state.m_nelements / volumes <= Fparam.elem_ave) {
            Fparam.n_layer = k;
            return;
        }
}

int set_etc() {
    ConvertState& s = g_state;
    if (Fparam.avsucd) {
        std::fill(s.m_elemtypes.begin(), s.m_elemtypes.end(), static_cast<int8_t>(ELEM_HEXA));
        std::fill(s.m_materials.begin(), s.m_materials.end(), 1);
    }
    // Every structured reader gives one kind per component; a vector length
    // of Fparam.veclen for each would make the component table describe
    // veclen^2 kinds, so components then get one kind each.
    const int64_t per_component =
        int64_t{s.m_ncomponents} * Fparam.veclen == s.m_nkinds ? Fparam.veclen
        : s.m_ncomponents == s.m_nkinds                        ? 1
                                                               : Fparam.veclen;
    Name16 name, unit;
    std::memcpy(name.data(), "VARIABLES       ", 16);
    std::memcpy(unit.data(), "variables       ", 16);
    for (int32_t c = 0; c < s.m_ncomponents; ++c) {
        if (static_cast<size_t>(c) < s.m_veclen.size()) s.m_veclen[c] = static_cast<int32_t>(per_component);
        if (static_cast<size_t>(c) < s.m_nullflag.size()) s.m_nullflag[c] = 0;
        if (static_cast<size_t>(c) < s.m_nulldata.size()) s.m_nulldata[c] = 0;
        if (static_cast<size_t>(c) < s.m_component_name.size()) s.m_component_name[c] = name;
        if (static_cast<size_t>(c) < s.m_component_unit.size()) s.m_component_unit[c] = unit;
    }
    return RC_OK;
}

namespace driver {

bool grid_in_index_space() {
    if (!Fparam.struct_grid) return false;
    if (Fparam.input_format == INPUT_VTK) return true;
    return Fparam.ndim != 2 && Fparam.field.find("irregular") != std::string::npos;
}

int run_geometry_phase(PassContext& ctx) {
    if (!read_geometry(ctx)) return RC_ERROR;
    if (mixed_mesh_found_unasked()) return switch_to_per_type(ctx);
    derive_n_layer();
    if (!set_volume_and_step_counts()) return RC_ERROR;
    if (!search_nodes(ctx)) return RC_ERROR;
    if (Fparam.struct_grid) {
        if (validate_structured_sizes() != RC_OK || !setup_structured_grid()) return RC_ERROR;
    } else if (validate_unstructured_mesh() != RC_OK) {
        return RC_ERROR;
    }
    log_summary();
    return RC_OK;
}

}  // namespace driver
