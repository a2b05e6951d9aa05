/*
 * Computes bounding boxes, maps elements to their corners, numbers the first corners of grid
 * cells, and empties a conversion state. Everything works on the state or arrays passed in;
 * g_state is only defined here. The box functions seed both corners from node 0 and widen them
 * over the rest, going through the node-to-row table where nodes share rows. Reset zeroes the
 * counts and leaves the arrays to release.
 */
#include "core/convert_state.h"

#include "core/row_extremes.h"
#include "io/filter_util.h"
#include "parallel/parallel_work.h"

ConvertState g_state;

void box_of_nodes(const float* coords, int64_t nodes, float min[3], float max[3]) {
    if (nodes <= 0) return;
    for (int a = 0; a < 3; ++a) min[a] = max[a] = coords[a];
    // Node 0 is already in both corners, so the scan starts one row later; a single node leaves 0
    // rows to scan.
    ordered_min_max_rows(coords + 3, nodes - 1, 3, min, max);
}

void box_of_mesh_nodes(const MeshState& s, float min[3], float max[3]) {
    if (s.m_node_rows.empty()) return box_of_nodes(s.m_coords.data(), s.m_nnodes, min, max);
    if (s.m_nnodes <= 0) return;
    const float* coords = s.m_coords.data();
    auto at = [&](int64_t n) { return coords + 3 * node_row(s, n); };
    for (int a = 0; a < 3; ++a) min[a] = max[a] = at(0)[a];
    // Scan index n stands for node n + 1. With m_node_rows {4, 0, 4}, node 0 seeds the corners
    // from row 4 and the scan then reads rows 0 and 4.
    ordered_min_max(s.m_nnodes - 1, 3, [&](int64_t n) { return at(n + 1); }, [](size_t, float) { return false; }, min,
                    max);
}

void set_box_of_nodes(ConvertState& s, int64_t nodes) {
    // Rows are read directly, without m_node_rows, so where nodes share rows this boxes the first
    // rows rather than the first nodes.
    if (nodes <= 0 || static_cast<int64_t>(s.m_coords.size()) < 3 * nodes) return;
    box_of_nodes(s.m_coords.data(), nodes, s.m_min, s.m_max);
}

int64_t element_corner_count(const MeshState& s, int64_t e) {
    // A type list that is empty or too short for e falls back to the one-type count.
    if (static_cast<int64_t>(s.m_elemtypes.size()) <= e) return s.m_elemcoms;
    const int code = s.m_elemtypes[static_cast<size_t>(e)];
    return is_element_type(code) ? element_node_count(code) : -1;
}

int64_t element_of_entry(const MeshState& s, int64_t entry) {
    int64_t start = 0;
    for (int64_t e = 0; e < s.m_nelements; ++e) {
        const int64_t n = element_corner_count(s, e);
        if (n < 0) break;
        start += n;
        // start is now the end of element e's entries. With corner counts 4 and 8, entry 3 gives
        // element 0 and entry 4 gives element 1.
        if (entry < start) return e;
    }
    return s.m_nelements > 0 ? s.m_nelements - 1 : 0;
}

void set_cell_first_nodes(MeshState& s) {
    const GridShape& g = s.m_grid;
    const int64_t c1 = g.dim1 - 1, c2 = g.dim2 - 1;
    const int64_t E = s.m_nelements;
    const int team = team_for(E);
#pragma omp parallel for schedule(static) num_threads(team) if (team > 1)
    for (int64_t c = 0; c < E; ++c) {
        // Both divisors must be nonzero, so a grid with cells needs dim1 and dim2 of at least 2.
        // For dim1 4 and dim2 3, cell 7 has i1 1, i2 0 and i3 1, hence first corner 1 + 4 * (0 + 3
        // * 1) + 1 = 14.
        const int64_t i1 = c % c1, rest = c / c1;
        const int64_t i2 = rest % c2, i3 = rest / c2;
        s.m_cell_first_node[static_cast<size_t>(c)] = static_cast<int32_t>(i1 + g.dim1 * (i2 + g.dim2 * i3) + 1);
    }
}

void release_convert_state(ConvertState& s) {
    release_array(s.m_node_leaf);
    release_array(s.m_tree);
    release_array(s.m_ids);
    release_array(s.m_coords);
    release_array(s.m_node_rows);
    // Goes with the emptied m_node_rows; row_count then falls back to m_nnodes, which release does
    // not zero.
    s.m_nrows = 0;
    s.m_connections.clear();
    release_array(s.m_connections_saved);
    release_array(s.m_cell_first_node);
    release_array(s.m_materials);
    release_array(s.m_elemtypes);
    s.m_values.clear();
    release_array(s.mt_nullflag);
    release_array(s.mt_nulldata);
    release_array(s.m_value_max);
    release_array(s.m_value_min);
    release_array(s.m_veclen);
    release_array(s.m_nullflag);
    release_array(s.m_nulldata);
    release_array(s.m_elem_leaf);
    release_array(s.m_nodeflag);
    release_array(s.m_nodes_trans);
    release_array(s.m_elems_per_subvolume);
    release_array(s.m_nodes_per_subvolume);
    release_array(s.m_conns_per_subvolume);
    release_array(s.m_elemids);
    release_array(s.m_subvolume_nodes);
    release_array(s.m_subvolume_rows);
    release_array(s.m_node_elems);
    release_array(s.m_node_elem_start);
    release_array(s.m_node_elem_count);
    release_array(s.m_component_unit);
    release_array(s.m_component_name);
    release_array(s.m_subvolume_trans);
    release_array(s.m_subvolume_elems);
    release_array(s.m_subvolume_elem_lists);
    release_array(s.m_vol_start);
    release_array(s.m_vol_end);
    release_array(s.m_vol_num);
}

void reset_convert_state(ConvertState& s) {
    s.m_step_time = 0;
    s.m_tree_size = 0;
    s.m_tree_depth = 0;
    s.m_nnodes = 0;
    s.m_nelements = 0;
    s.m_nnodekinds = 0;
    s.m_nelemkinds = 0;
    s.m_nkinds = 0;
    s.m_nnodecomponents = 0;
    s.m_nelemcomponents = 0;
    s.m_ncomponents = 0;
    s.m_elemcoms = 0;
    s.m_desctype = 0;
    s.m_datatype = 0;
    s.m_headfoot = 0;
    s.m_filesize = 0;
    s.m_connectsize = 0;
    s.m_several_types = 0;
    // The default lattice has dim1 and dim2 of 1, so set_cell_first_nodes needs the new grid's
    // dimensions before it runs on any cells.
    s.m_grid = GridShape{};
    s.prov_len = 0;
    s.prov_len_e = 0;
    s.m_whole = MeshState::WholeMesh{};
    s.m_first_held_subvolume = 0;
    // With containers, "set every array to null" is the same as releasing.
    release_convert_state(s);
}
