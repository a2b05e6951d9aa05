// The whole-layout output of one conversion: the geometry files of the
// layout chosen by Fparam.file_type, and the value files of one step.
//
//   file_type 0  per sub-volume n of N: <prefix>_%07d_%07d_coord.dat and
//                _connect.dat, and per step <prefix>_%05d_%07d_%07d.kvsml and
//                _value.dat
//   file_type 1  out_num group files <prefix>_%07d_%07lld.dat: the first and
//                last sub-volume of the group, then per sub-volume with
//                nodes its connectivity and its node records, then per step
//                one value block per sub-volume with nodes
//   file_type 2  <prefix>_coord.dat and <prefix>_connect.dat for all
//                sub-volumes, and per step <prefix>_%05d_value.dat
//
// Any other file_type writes neither geometry nor values.
#include <algorithm>
#include <new>

#include "convert_state.h"
#include "filter_division.h"
#include "filter_log.h"
#include "filter_param.h"
#include "filter_util.h"
#include "filter_writers.h"
#include "filter_writers_private.h"

namespace writers {

bool check_groups() {
    const ConvertState& s = g_state;
    const int64_t groups = Fparam.out_num;
    if (groups < 0 || static_cast<int64_t>(s.m_vol_start.size()) < groups ||
        static_cast<int64_t>(s.m_vol_end.size()) < groups) {
        log_message(LOG_ERROR, "the sub-volume ranges of the %lld output files are missing.\n",
                    static_cast<long long>(groups));
        return false;
    }
    for (int64_t i = 0; i < groups; ++i) {
        const int32_t first = s.m_vol_start[i], last = s.m_vol_end[i];
        if (first < 0 || last < first - 1 || last >= s.m_nvolumes) {
            log_message(LOG_ERROR, "output file %lld covers sub-volumes %d to %d, outside 0 ... %d.\n",
                        static_cast<long long>(i + 1), first, last, s.m_nvolumes - 1);
            return false;
        }
    }
    return true;
}

bool walk_subvolume_geometry(int v_begin, int v_end, int64_t& node_offset, int64_t& elem_offset,
                             const std::function<bool(int v)>& emit) {
    ConvertState& s = g_state;
    for (int v = v_begin; v < v_end; ++v) {
        const int64_t nodes = s.m_nodes_per_subvolume[v];
        const int64_t cells = s.m_elems_per_subvolume[v];
        if (set_node_in_subvolume(nodes, node_offset) != 0) {
            log_message(LOG_ERROR, "set_node_in_subvolume error.\n");
            return false;
        }
        if (nodes > 0) {
            try {
                s.m_subvolume_coord.resize(3 * static_cast<size_t>(nodes));
                s.m_subvolume_connect.resize(static_cast<size_t>(std::max(0, s.m_conns_per_subvolume[v])));
            } catch (const std::bad_alloc&) {
                log_message(LOG_ERROR, "can not allocate memory(m_subvolume_connect).\n");
                return false;
            }
            if (set_geom(leaf_of(v), nodes, cells, node_offset, elem_offset) != RC_OK) {
                log_message(LOG_ERROR, "set_geom error.\n");
                return false;
            }
            if (!emit(v)) return false;
        }
        node_offset += nodes;
        elem_offset += cells;
    }
    return true;
}

}  // namespace writers

using namespace writers;

namespace {

// Releases a work array of the conversion.
template <typename T>
void release(std::vector<T>& v) {
    std::vector<T>().swap(v);
}

bool write_subvolume_connect(BinaryWriter& out) {
    return write_ints(out, g_state.m_subvolume_connect.data(), g_state.m_subvolume_connect.size());
}

bool write_subvolume_coord(BinaryWriter& out) {
    return write_floats(out, g_state.m_subvolume_coord.data(), g_state.m_subvolume_coord.size());
}

// A KVSML file can name one cell type only, so the elements of a layout-0
// conversion must all be of one type.
bool check_single_cell_type() {
    const ConvertState& s = g_state;
    if (!several_element_types() || s.m_elemtypes.empty()) return true;
    const int64_t n = std::min<int64_t>(s.m_nelements, static_cast<int64_t>(s.m_elemtypes.size()));
    for (int64_t e = 1; e < n; ++e)
        if (s.m_elemtypes[e] != s.m_elemtypes[0]) {
            log_message(LOG_ERROR,
                        "file_type 0 describes every sub-volume with one cell type, but element %lld has type %d "
                        "and element 1 type %d.\n",
                        static_cast<long long>(e + 1), s.m_elemtypes[e], s.m_elemtypes[0]);
            return false;
        }
    return true;
}

int geometry_layout0() {
    const ConvertState& s = g_state;
    if (!check_single_cell_type()) return RC_ERROR;
    log_message(LOG_INFO, "|||| output (file_type=0) start.\n");
    int64_t node_offset = 0, elem_offset = 0;
    for (int v = 0; v < s.m_nvolumes; ++v) {
        const int64_t nodes = s.m_nodes_per_subvolume[v];
        const int64_t cells = s.m_elems_per_subvolume[v];
        if (set_node_in_subvolume(nodes, node_offset) != 0) {
            log_message(LOG_ERROR, "set_node_in_subvolume error.\n");
            return RC_ERROR;
        }
        if (write_geom(v + 1, s.m_nvolumes, leaf_of(v), cells, nodes, node_offset, elem_offset) != RC_OK) {
            log_message(LOG_ERROR, "write_geom error.\n");
            return RC_ERROR;
        }
        node_offset += nodes;
        elem_offset += cells;
    }
    log_message(LOG_INFO, "|||| output (file_type=0) end.\n");
    return RC_OK;
}

int geometry_layout2() {
    log_message(LOG_INFO, "|||| output (file_type=2) start.\n");
    BinaryWriter coord, connect;
    if (!coord.open(layout2_coord_path(), "wb") || !connect.open(layout2_connect_path(), "wb")) return RC_ERROR;
    int64_t node_offset = 0, elem_offset = 0;
    const bool ok = walk_subvolume_geometry(0, g_state.m_nvolumes, node_offset, elem_offset, [&](int) {
        return write_subvolume_coord(coord) && write_subvolume_connect(connect);
    });
    if (!ok || !coord.close() || !connect.close()) return RC_ERROR;
    log_message(LOG_INFO, "|||| output (file_type=2) end.\n");
    return RC_OK;
}

int geometry_layout1() {
    const ConvertState& s = g_state;
    if (!check_groups()) return RC_ERROR;
    log_message(LOG_INFO, "|||| output (file_type=1) start.\n");
    int64_t node_offset = 0, elem_offset = 0;
    for (int64_t i = 0; i < Fparam.out_num; ++i) {
        PooledWriter group;
        if (!group->open(group_file_path(static_cast<int>(i)), "wb")) return RC_ERROR;
        const int32_t header[2] = {s.m_vol_start[i], s.m_vol_end[i]};
        if (!group->write_i32s(header, 2)) return RC_ERROR;
        const bool ok = walk_subvolume_geometry(s.m_vol_start[i], s.m_vol_end[i] + 1, node_offset, elem_offset,
                                                [&](int) {
                                                    return write_subvolume_connect(*group) &&
                                                           write_subvolume_coord(*group);
                                                });
        if (!ok || !group->close()) return RC_ERROR;
    }
    log_message(LOG_INFO, "|||| output (file_type=1) end.\n");
    return RC_OK;
}

int values_layout0(int step) {
    const ConvertState& s = g_state;
    int64_t node_offset = 0;
    for (int v = 0; v < s.m_nvolumes; ++v) {
        const int64_t nodes = s.m_nodes_per_subvolume[v];
        const int64_t cells = s.m_elems_per_subvolume[v];
        log_message(LOG_INFO, " ||| volm_loop    : %d\n", v);
        log_message(LOG_INFO, " ||| subvolume_id : %d\n", leaf_of(v));
        log_message(LOG_INFO, " |||  subvolume_elems : %d\n", s.m_elems_per_subvolume[v]);
        log_message(LOG_INFO, " |||  subvolume_nodes : %d\n", s.m_nodes_per_subvolume[v]);
        log_message(LOG_INFO, " |||  subvolume_conns : %d\n", s.m_conns_per_subvolume[v]);
        const int rc = is_plot3d() ? write_kvsml_xmls_multi(step, v + 1, s.m_nvolumes, cells, nodes)
                                   : write_kvsml_xmls(step, v + 1, s.m_nvolumes, cells, nodes);
        if (rc != RC_OK) {
            log_message(LOG_ERROR, "write_kvsml_xmls error.\n");
            return RC_ERROR;
        }
        if (write_kvsml_value(step, v + 1, s.m_nvolumes, nodes, node_offset) != RC_OK) {
            log_message(LOG_ERROR, "write_kvsml_value error.\n");
            return RC_ERROR;
        }
        node_offset += nodes;
    }
    return RC_OK;
}

int values_layout2(int step) {
    ConvertState& s = g_state;
    BinaryWriter out;
    if (!out.open(layout2_value_path(step), "wb")) return RC_ERROR;
    int64_t node_offset = 0;
    for (int v = 0; v < s.m_nvolumes; ++v) {
        const int64_t nodes = s.m_nodes_per_subvolume[v];
        try {
            s.m_subvolume_values.resize(static_cast<size_t>(nodes) * static_cast<size_t>(std::max(0, s.m_nkinds)));
        } catch (const std::bad_alloc&) {
            log_message(LOG_ERROR, "can not allocate memory(m_subvolume_values).\n");
            return RC_ERROR;
        }
        if (set_value(nodes, node_offset) != RC_OK) {
            log_message(LOG_ERROR, "set_value error.\n");
            return RC_ERROR;
        }
        if (!write_floats(out, s.m_subvolume_values.data(), s.m_subvolume_values.size())) return RC_ERROR;
        node_offset += nodes;
    }
    release(s.m_subvolume_values);
    return out.close() ? RC_OK : RC_ERROR;
}

// Appends one value block per sub-volume to every group file.  Each group
// file is opened once per step (write_value_per_vol opens it per
// sub-volume); the blocks are the same.
int values_layout1() {
    const ConvertState& s = g_state;
    if (!check_groups()) return RC_ERROR;
    ValueSelection sel;
    if (!select_values(sel)) {
        log_message(LOG_ERROR, "write_value_per_vol error.\n");
        return RC_ERROR;
    }
    int64_t node_offset = 0;
    for (int64_t i = 0; i < Fparam.out_num; ++i) {
        PooledWriter group;
        bool ok = group->open(group_file_path(static_cast<int>(i)), "ab");
        for (int v = s.m_vol_start[i]; ok && v <= s.m_vol_end[i]; ++v) {
            const int64_t nodes = s.m_nodes_per_subvolume[v];
            ok = check_value_nodes(nodes, node_offset) && write_value_block(*group, sel, nodes, node_offset);
            node_offset += nodes;
        }
        if (!ok || !group->close()) {
            log_message(LOG_ERROR, "write_value_per_vol error.\n");
            return RC_ERROR;
        }
    }
    return RC_OK;
}

}  // namespace

int output_geometry() {
    ConvertState& s = g_state;
    if (!check_subvolume_tables()) return RC_ERROR;
    if (is_plot3d() && s.m_block == 0) s.m_block_node_offset.assign(static_cast<size_t>(s.m_nvolumes), 0);
    if (!prepare_element_starts()) return RC_ERROR;
    int rc = RC_OK;
    if (Fparam.file_type == 0)
        rc = geometry_layout0();
    else if (Fparam.file_type == 2)
        rc = is_multi_block() ? multiblock_geometry() : geometry_layout2();
    else if (Fparam.file_type == 1)
        rc = is_multi_block() ? multiblock_geometry() : geometry_layout1();
    release_element_starts();
    release(s.m_subvolume_coord);
    release(s.m_subvolume_connect);
    if (rc != RC_OK) return rc;
    // The step loop needs only the node lists.
    release(s.m_nodes_trans);
    release(s.m_subvolume_trans);
    release(s.m_subvolume_elems);
    return RC_OK;
}

int output_step_values(int step) {
    if (!check_subvolume_tables()) return RC_ERROR;
    if (Fparam.file_type == 0) return values_layout0(step);
    if (Fparam.file_type != 1 && Fparam.file_type != 2) return RC_OK;
    if (!is_multi_block()) return Fparam.file_type == 2 ? values_layout2(step) : values_layout1();
    if (multiblock_step_values(step) == RC_OK) return RC_OK;
    log_message(LOG_ERROR, Fparam.file_type == 2 ? "set_value error.\n" : "write_value_per_vol error.\n");
    return RC_ERROR;
}
