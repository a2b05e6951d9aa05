/*
 * Defines the single shared conversion state and the node-count tables, with helpers that box the
 * nodes, log element counts and empty the state. The box, release and reset functions work
 * straight on g_state without a lock, so they must not overlap with other work on it. Reset zeroes
 * the counts and then calls release for the arrays, while release alone leaves the counts
 * standing. The box can only be made between loading m_coords and releasing it.
 */
#include "convert_state.h"

#include "filter_log.h"

ConvertState g_state;

const int32_t ucd_node_counts[16] = {1, 2, 3, 4, 4, 5, 6, 8, 3, 6, 8, 10, 13, 15, 20, 0};

// Indexed by VTK cell type: vertex 1, line 3, triangle 5, pixel 8, quad 9,
// tetra 10, voxel 11, hexahedron 12, wedge 13, pyramid 14, ...
const int32_t vtk_node_counts[20] = {0, 1, 0, 2, 0, 3, 0, 0, 4, 4, 4, 8, 8, 6, 5, 3, 6, 8, 10, 20};

// Null until a table is assigned, so it has to be set before an element's node count is looked up
// through it.
const int32_t* m_elem_nodes_table = nullptr;
uint8_t swap_bytes = 0;

void set_box_of_nodes(int64_t nodes) {
    ConvertState& s = g_state;
    // Too few coordinates leave m_min and m_max as they were: 10 nodes need at least 30 floats.
    if (nodes <= 0 || static_cast<int64_t>(s.m_coords.size()) < 3 * nodes) return;
    for (int a = 0; a < 3; ++a) s.m_min[a] = s.m_max[a] = s.m_coords[static_cast<size_t>(a)];
    for (int64_t n = 1; n < nodes; ++n) {
        const float* p = &s.m_coords[static_cast<size_t>(3 * n)];
        for (int a = 0; a < 3; ++a) {
            // Comparisons with NaN are false, so a NaN in a later node is passed over, but one in
            // node 0 stays in both corners.
            if (p[a] < s.m_min[a]) s.m_min[a] = p[a];
            if (p[a] > s.m_max[a]) s.m_max[a] = p[a];
        }
    }
}

// Codes 0, 1 and 8 get no line, so the logged counts can add up to less than the number of
// elements.
void log_element_type_counts(const int32_t types[16]) {
    log_message(LOG_INFO, "|||| Trai    (type 2)  : %10d\n", types[2]);
    log_message(LOG_INFO, "|||| Quad    (type 3)  : %10d\n", types[3]);
    log_message(LOG_INFO, "|||| Tetra   (type 4)  : %10d\n", types[4]);
    log_message(LOG_INFO, "|||| Pyramid (type 5)  : %10d\n", types[5]);
    log_message(LOG_INFO, "|||| Prism   (type 6)  : %10d\n", types[6]);
    log_message(LOG_INFO, "|||| Hexa    (type 7)  : %10d\n", types[7]);
    log_message(LOG_INFO, "|||| Trai2   (type 9)  : %10d\n", types[9]);
    log_message(LOG_INFO, "|||| Quad2   (type10)  : %10d\n", types[10]);
    log_message(LOG_INFO, "|||| Tetra2  (type11)  : %10d\n", types[11]);
    log_message(LOG_INFO, "|||| Pyramid2(type12)  : %10d\n", types[12]);
    log_message(LOG_INFO, "|||| Prism2  (type13)  : %10d\n", types[13]);
    log_message(LOG_INFO, "|||| Hexa2   (type14)  : %10d\n", types[14]);
}

namespace {

template <typename T>
void free_vector(std::vector<T>& v) {
    // The temporary takes over the old buffer and frees it at the end of the statement; clear()
    // would keep the capacity allocated. Elements are destroyed too, which is what closes the
    // FilePtr files.
    std::vector<T>().swap(v);
}

}  // namespace

int release_convert_state() {
    ConvertState& s = g_state;
    free_vector(s.m_coord_files);  // closes the kept files
    free_vector(s.m_value_files);
    free_vector(s.m_node_leaf);
    free_vector(s.m_tree);
    free_vector(s.m_ids);
    free_vector(s.m_coords);
    free_vector(s.m_connections);
    free_vector(s.m_connections_saved);
    free_vector(s.m_cell_first_node);
    free_vector(s.m_materials);
    free_vector(s.m_elemtypes);
    free_vector(s.m_values);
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
    return 0;
}

// m_min, m_max, m_nsteps and m_nvolumes are not touched here and keep the previous conversion's
// values until they are set again.
void reset_convert_state() {
    ConvertState& s = g_state;
    s.m_step_time = 0;
    s.m_tree_size = 0;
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
    s.prov_len = 0;
    s.prov_len_e = 0;
    // With containers, "set every array to null" is the same as releasing.
    release_convert_state();
}
