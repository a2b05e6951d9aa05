// The geometry phase of one pass: the mesh and component layout through the
// reader, the octree depth, the numbers of sub-volumes and steps, the node
// search, the set-up of structured grids and the summary in the log.
//
// Structured grids are divided by the coordinates the geometry phase leaves
// in m_coords.  Grids the reader divides in index space (irregular
// three-dimensional grids, VTK structured data sets) are placed there
// (node (i, j, k) at x = i, y = j, z = k, the box from 0 to dim - 1), so
// that their cells are divided by grid position; their real coordinates are
// read after the distribution.
#include <algorithm>
#include <cstring>

#include "core/convert_state.h"
#include "core/filter_param.h"
#include "core/step_values.h"
#include "driver/filter_convert.h"
#include "driver/input_reader.h"
#include "driver/validate.h"
#include "filter_io_avs/filter_io_ucd.h"
#include "io/filter_log.h"
#include "io/filter_util.h"

namespace {

int32_t volumes_of_depth(int64_t depth) {
    int32_t volumes = 1;
    for (int64_t i = 0; i < depth; ++i) volumes *= 8;
    return volumes;
}

bool set_volume_and_step_counts(Conversion& c) {
    ConvertState& s = c.state;
    if (c.pass.n_layer > kMaxOctreeDepth) {
        log_message(LOG_ERROR, "n_layer %lld is too deep: at most %lld layers (8^%lld sub-volumes) are supported.\n",
                    static_cast<long long>(c.pass.n_layer), static_cast<long long>(kMaxOctreeDepth),
                    static_cast<long long>(kMaxOctreeDepth));
        return false;
    }
    s.m_nvolumes = volumes_of_depth(c.pass.n_layer);
    set_group_files(c);
    // The step numbers are 32-bit in file names and in the summary file.
    const int64_t steps = int64_t{static_cast<int32_t>(c.param.end_step)} -
                          int64_t{static_cast<int32_t>(c.param.start_step)} + 1;
    if (steps < 1 || steps > INT32_MAX) {
        log_message(LOG_ERROR, "the steps %lld to %lld cannot be converted.\n",
                    static_cast<long long>(c.param.start_step), static_cast<long long>(c.param.end_step));
        return false;
    }
    s.m_nsteps = static_cast<int32_t>(steps);
    if (!step_tables_fit(steps, s.m_nkinds)) return false;
    log_message(LOG_INFO, "#### m_nsteps         = %d, m_nvolumes  = %d\n", s.m_nsteps, s.m_nvolumes);
    log_message(LOG_INFO, "#### m_ncomponents    = %d, m_nkinds    = %d\n", s.m_ncomponents, s.m_nkinds);
    log_message(LOG_INFO, "#### m_nnodecomponents= %d, m_nnodekinds= %d\n", s.m_nnodecomponents, s.m_nnodekinds);
    log_message(LOG_INFO, "#### m_nelemcomponents= %d, m_nelemkinds= %d\n", s.m_nelemcomponents, s.m_nelemkinds);
    return true;
}

// In the first pass only: node ids in the connectivity become node numbers.
bool search_nodes(Conversion& c) {
    const bool first = c.first_pass;
    c.first_pass = false;
    if (!first || c.traits.structured || !c.nodesearch) return true;
    if (!connect_sort(c.state)) return log_failure("connect_osrt error.\n");
    c.nodesearch = 0;
    return true;
}

// Node (i, j, k) at its grid indices; the box from 0 to dim - 1.
void place_in_index_space(ConvertState& s) {
    const GridShape& g = s.m_grid;
    const int64_t d3 = g.ndim == 2 ? 1 : g.dim3;
    size_t at = 0;
    for (int64_t k = 0; k < d3; ++k)
        for (int64_t j = 0; j < g.dim2; ++j)
            for (int64_t i = 0; i < g.dim1; ++i) {
                s.m_coords[at++] = static_cast<float>(i);
                s.m_coords[at++] = static_cast<float>(j);
                s.m_coords[at++] = static_cast<float>(k);
            }
    const float top[3] = {static_cast<float>(g.dim1 - 1), static_cast<float>(g.dim2 - 1), static_cast<float>(d3 - 1)};
    std::fill(s.m_min, s.m_min + 3, 0.0f);
    std::copy(top, top + 3, s.m_max);
}

bool setup_structured_grid(Conversion& c, InputReader& reader) {
    ConvertState& s = c.state;
    const int64_t N = s.m_nnodes, E = s.m_nelements;
    s.m_element_type = s.m_grid.ndim == 2 ? ELEM_QUAD : ELEM_HEXA;
    if (!allocate_array(s.m_coords, 3 * N, "m_coords", 0.0f)) return false;
    if ((c.nodesearch || c.param.avsucd) && !allocate_array(s.m_ids, N, "m_ids")) return false;
    if (!allocate_array(s.m_cell_first_node, E, "connections")) return false;
    if (c.param.avsucd && (!allocate_array(s.m_elemids, E, "connections") ||
                           !allocate_array(s.m_materials, E, "connections") ||
                           !allocate_array(s.m_elemtypes, E, "connections")))
        return false;
    const char* tables = "nulldatas";
    if (!allocate_array(s.m_component_name, s.m_ncomponents, tables) ||
        !allocate_array(s.m_component_unit, s.m_ncomponents, tables) ||
        !allocate_array(s.m_veclen, s.m_ncomponents, tables) || !allocate_array(s.m_nullflag, s.m_nkinds, tables) ||
        !allocate_array(s.m_nulldata, s.m_nkinds, tables, 0.0f))
        return false;
    set_etc(c);
    set_cell_first_nodes(s);

    if (c.traits.index_space_division) {
        place_in_index_space(s);
        return true;
    }
    if (!reader.read_coordinates(c) || static_cast<int64_t>(s.m_coords.size()) < 3 * N)
        return log_failure("can not read struct grid.).\n");
    return static_cast<bool>(validate_coordinates(s));
}

void log_summary(const ConvertState& s, int64_t nodes, int64_t elements) {
    log_message(LOG_INFO, "  total number of grids       : %10d\n", static_cast<int>(nodes));
    log_message(LOG_INFO, "  total number of elements    : %10d\n", static_cast<int>(elements));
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

bool depth_for_elements(int64_t elements, int64_t elem_ave, int64_t& depth) {
    int64_t volumes = 1;
    for (int64_t k = 0; k <= kMaxOctreeDepth; ++k, volumes *= 8)
        if (elements / volumes <= elem_ave) {
            depth = k;
            return true;
        }
    return false;
}

void set_group_files(Conversion& c) {
    if (c.param.file_type == 1 && c.pass.out_num == 0) c.pass.out_num = c.state.m_nvolumes;
}

void derive_n_layer(Conversion& c) {
    if (c.pass.n_layer_given || c.param.elem_ave <= 0) return;
    int64_t depth = 0;
    if (depth_for_elements(c.state.m_nelements, c.param.elem_ave, depth)) c.pass.n_layer = depth;
}

void set_etc(Conversion& c) {
    ConvertState& s = c.state;
    if (c.param.avsucd) {
        std::fill(s.m_elemtypes.begin(), s.m_elemtypes.end(), static_cast<int8_t>(ELEM_HEXA));
        std::fill(s.m_materials.begin(), s.m_materials.end(), 1);
    }
    // Every structured reader gives one kind per component, so every
    // component has the vector length 1.
    Name16 name, unit;
    std::memcpy(name.data(), "VARIABLES       ", 16);
    std::memcpy(unit.data(), "variables       ", 16);
    for (int32_t k = 0; k < s.m_ncomponents; ++k) {
        s.m_veclen[k] = 1;
        s.m_component_name[k] = name;
        s.m_component_unit[k] = unit;
    }
    std::fill(s.m_nullflag.begin(), s.m_nullflag.end(), 0);
    std::fill(s.m_nulldata.begin(), s.m_nulldata.end(), 0.0f);
}

namespace driver {

GeometryResult run_geometry_phase(Conversion& c, InputReader& reader) {
    const GeometryResult g = reader.read_geometry(c);
    if (g != GeometryResult::ok) return g;
    c.traits = reader.traits();
    derive_n_layer(c);
    if (!set_volume_and_step_counts(c)) return GeometryResult::failed;
    if (!search_nodes(c)) return GeometryResult::failed;
    if (c.traits.structured) {
        if (!validate_structured_sizes(c) || !setup_structured_grid(c, reader)) return GeometryResult::failed;
    } else if (!validate_unstructured_mesh(c)) {
        return GeometryResult::failed;
    }
    reader.mesh_checked(c);
    log_summary(c.state, c.state.m_nnodes, c.state.m_nelements);
    return GeometryResult::ok;
}

GeometryResult run_held_geometry_phase(Conversion& c, InputReader& reader, HeldMesh& held,
                                       const HeldStageRunner& run, std::string& whole_reason) {
    ShareRead result = ShareRead::failed;
    std::string why;
    // The log says what a serial reading says: lines with figures of the
    // whole mesh wait for them (the box is known once the shares are put
    // together), and the lines of a share read given up are dropped.
    HeldMessages lines;
    held.share = MeshShare{};
    held.share.processes = c.parallel->size();
    held.share.rank = c.parallel->rank();
    // Every process reads its share, or every one reads the whole mesh.
    auto all_read = [&] {
        const int first_whole = c.parallel->first_failed(result != ShareRead::read);
        if (first_whole == c.parallel->size()) return true;
        whole_reason = result == ShareRead::read ? strprintf("process %d cannot read its part", first_whole) : why;
        lines.release(false);
        release_convert_state(c.state);
        reset_convert_state(c.state);
        return false;
    };
    if (!run([&] {
            result = reader.read_geometry_share(c, held.share, why);
            return result != ShareRead::failed;
        }))
        return GeometryResult::failed;
    if (!all_read()) return GeometryResult::ok;
    // The element types of the whole mesh, whether its node ids are to
    // be searched, every process's count of what it found in its bytes,
    // then the rest of the shares.
    const size_t types = held.share.type_counts.size(), R = static_cast<size_t>(c.parallel->size());
    std::vector<int64_t> census(held.share.type_counts.begin(), held.share.type_counts.end());
    census.push_back(c.nodesearch || held.share.ids.first_unordered >= 0 ? 1 : 0);
    census.resize(types + 1 + R, 0);
    census[types + 1 + static_cast<size_t>(c.parallel->rank())] = held.share.found;
    c.parallel->sum(census);
    std::copy(census.begin(), census.begin() + static_cast<std::ptrdiff_t>(types), held.share.type_counts.begin());
    held.share.search = census[types] > 0;
    held.share.found_before = held.share.found_total = 0;
    for (size_t r = 0; r < R; ++r) {
        if (static_cast<int>(r) < c.parallel->rank()) held.share.found_before += census[types + 1 + r];
        held.share.found_total += census[types + 1 + r];
    }
    if (!run([&] {
            result = reader.finish_geometry_share(c, held.share, why);
            return result != ShareRead::failed;
        }))
        return GeometryResult::failed;
    if (!all_read()) return GeometryResult::ok;
    if (held.share.search && !held.search_node_ids(c, run)) return GeometryResult::failed;
    c.traits = reader.traits();
    if (!run([&]() -> bool { return static_cast<bool>(validate_mesh_share(c, held.share)); })) return GeometryResult::failed;
    if (!held.gather_layout(c)) return GeometryResult::failed;
    const bool ok = run([&] {
        int64_t depth = 0;
        if (!c.pass.n_layer_given && c.param.elem_ave > 0 && depth_for_elements(held.share.elements, c.param.elem_ave, depth))
            c.pass.n_layer = depth;
        if (!set_volume_and_step_counts(c)) return false;
        c.first_pass = false;
        c.nodesearch = 0;
        reader.mesh_checked(c);
        log_summary(c.state, held.share.nodes, held.share.elements);
        return true;
    });
    return ok ? GeometryResult::ok : GeometryResult::failed;
}

}  // namespace driver
