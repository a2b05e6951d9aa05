#include "core/convert_state.h"

#include "core/row_extremes.h"

ConvertState g_state;

void box_of_nodes(const float* coords, int64_t nodes, float min[3], float max[3]) {
    if (nodes <= 0) return;
    for (int a = 0; a < 3; ++a) min[a] = max[a] = coords[a];
    ordered_min_max_rows(coords + 3, nodes - 1, 3, min, max);
}

void set_box_of_nodes(ConvertState& s, int64_t nodes) {
    if (nodes <= 0 || static_cast<int64_t>(s.m_coords.size()) < 3 * nodes) return;
    box_of_nodes(s.m_coords.data(), nodes, s.m_min, s.m_max);
}

namespace {

template <typename T>
void free_vector(std::vector<T>& v) {
    std::vector<T>().swap(v);
}

}  // namespace

void release_convert_state(ConvertState& s) {
    free_vector(s.m_node_leaf);
    free_vector(s.m_tree);
    free_vector(s.m_ids);
    free_vector(s.m_coords);
    s.m_connections.clear();
    free_vector(s.m_connections_saved);
    free_vector(s.m_cell_first_node);
    free_vector(s.m_materials);
    free_vector(s.m_elemtypes);
    s.m_values.clear();
    free_vector(s.mt_nullflag);
    free_vector(s.mt_nulldata);
    free_vector(s.m_value_max);
    free_vector(s.m_value_min);
    free_vector(s.m_veclen);
    free_vector(s.m_nullflag);
    free_vector(s.m_nulldata);
    free_vector(s.m_elem_leaf);
    free_vector(s.m_nodeflag);
    free_vector(s.m_nodes_trans);
    free_vector(s.m_elems_per_subvolume);
    free_vector(s.m_nodes_per_subvolume);
    free_vector(s.m_conns_per_subvolume);
    free_vector(s.m_elemids);
    free_vector(s.m_subvolume_nodes);
    free_vector(s.m_node_elems);
    free_vector(s.m_node_elem_start);
    free_vector(s.m_node_elem_count);
    free_vector(s.m_component_unit);
    free_vector(s.m_component_name);
    free_vector(s.m_subvolume_coord);
    free_vector(s.m_subvolume_connect);
    free_vector(s.m_subvolume_trans);
    free_vector(s.m_subvolume_elems);
    free_vector(s.m_subvolume_elem_lists);
    free_vector(s.m_subvolume_values);
    free_vector(s.m_vol_start);
    free_vector(s.m_vol_end);
    free_vector(s.m_vol_num);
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
    s.m_grid = GridShape{};
    s.prov_len = 0;
    s.prov_len_e = 0;
    // With containers, "set every array to null" is the same as releasing.
    release_convert_state(s);
}
