// The whole-layout output of one pass: the geometry files of the layout
// chosen by file_type, and the value files of one step.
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

// Visits the sub-volumes v_begin up to but not including v_end. For each one with nodes, set_geom
// fills m_subvolume_coord and m_subvolume_connect, and emit then writes these arrays before the
// next sub-volume overwrites them. The two offsets are the caller's running positions in the node
// and element lists, so a second call can go on where the first one stopped.
Status walk_subvolume_geometry(Conversion& c, const CellRecords& records, int v_begin, int v_end,
                               int64_t& node_offset, int64_t& elem_offset, const std::function<Status(int v)>& emit) {
    ConvertState& s = c.state;
    for (int v = v_begin; v < v_end; ++v) {
        const int64_t nodes = s.m_nodes_per_subvolume[v];
        const int64_t cells = s.m_elems_per_subvolume[v];
        // The element records take their local indices from m_nodes_trans, so this call has to
        // come before set_geom.
        set_node_in_subvolume(s, nodes, node_offset);
        if (nodes > 0) {
            if (!set_geom(c, records, leaf_of(s, v), nodes, cells, node_offset, elem_offset)) {
                log_message(LOG_ERROR, "set_geom error.\n");
                return false;
            }
            if (!emit(v)) return false;
        }
        // The lists hold the sub-volumes one after another, so the offsets move on whether or not
        // emit ran. Sub-volumes of 5, 0 and 7 nodes start at 0, 5 and 5, and the walk ends at 12.
        node_offset += nodes;
        elem_offset += cells;
    }
    return true;
}

}  // namespace writers

using namespace writers;

namespace {

template <typename T>
void release(std::vector<T>& v) {
    // Swapping with an empty temporary gives the memory back; clear() would keep the capacity.
    std::vector<T>().swap(v);
}

Status write_subvolume_connect(const ConvertState& s, BinaryWriter& out) {
    return write_ints(out, s.m_subvolume_connect.data(), s.m_subvolume_connect.size());
}

Status write_subvolume_coord(const ConvertState& s, BinaryWriter& out) {
    return write_floats(out, s.m_subvolume_coord.data(), s.m_subvolume_coord.size());
}

// A KVSML file can name one cell type only, so the elements of a layout-0
// conversion must all be of one type.
Status check_single_cell_type(const Conversion& c) {
    const ConvertState& s = c.state;
    if (!c.several_element_types() || s.m_elemtypes.empty()) return true;
    // Comparing with the first element is enough to find a mixture. Types 4, 4, 7 stop at e = 2,
    // which the message reports as element 3 because it counts from 1.
    for (int64_t e = 1; e < s.m_nelements; ++e)
        if (s.m_elemtypes[e] != s.m_elemtypes[0]) {
            log_message(LOG_ERROR,
                        "file_type 0 describes every sub-volume with one cell type, but element %lld has type %d "
                        "and element 1 type %d.\n",
                        static_cast<long long>(e + 1), s.m_elemtypes[e], s.m_elemtypes[0]);
            return false;
        }
    return true;
}

// Writes a pair of files per sub-volume through write_geom, which takes the records straight from
// the node and element lists and does not fill m_subvolume_coord or m_subvolume_connect.
Status geometry_layout0(Conversion& c, const CellRecords& records) {
    ConvertState& s = c.state;
    if (!check_single_cell_type(c)) return RC_ERROR;
    log_message(LOG_INFO, "|||| output (file_type=0) start.\n");
    int64_t node_offset = 0, elem_offset = 0;
    for (int v = 0; v < s.m_nvolumes; ++v) {
        const int64_t nodes = s.m_nodes_per_subvolume[v];
        const int64_t cells = s.m_elems_per_subvolume[v];
        set_node_in_subvolume(s, nodes, node_offset);
        // A sub-volume that is not written here still goes through skip_geom, which adds its nodes
        // to the block node-offset table of a blocked input. Later blocks take their index shift
        // from that table, and write_kvsml_value takes the expected size of the value parts from
        // it.
        const bool mine = c.share.geometry && c.share.has_subvolume(v);
        if (mine ? !write_geom(c, records, v + 1, s.m_nvolumes, leaf_of(s, v), cells, nodes, node_offset, elem_offset)
                 : !skip_geom(c, v + 1, nodes)) {
            log_message(LOG_ERROR, "write_geom error.\n");
            return RC_ERROR;
        }
        node_offset += nodes;
        elem_offset += cells;
    }
    log_message(LOG_INFO, "|||| output (file_type=0) end.\n");
    return RC_OK;
}

Status geometry_layout2(Conversion& c, const CellRecords& records) {
    log_message(LOG_INFO, "|||| output (file_type=2) start.\n");
    BinaryWriter coord, connect;
    if (!coord.open(layout2_coord_path(c), "wb") || !connect.open(layout2_connect_path(c), "wb")) return RC_ERROR;
    int64_t node_offset = 0, elem_offset = 0;
    const ConvertState& s = c.state;
    // Both files stay open for the whole walk, so the records of the sub-volumes follow each other
    // without a header. The indices are local: after a sub-volume of 5 nodes, the next one's node
    // records start at record 5 of the coordinate file, but its indices start again at 0.
    const Status ok = walk_subvolume_geometry(c, records, 0, s.m_nvolumes, node_offset, elem_offset, [&](int) {
        return write_subvolume_coord(s, coord) && write_subvolume_connect(s, connect);
    });
    // The writer is buffered, so a write error may show up only at close; the result of close
    // therefore counts as much as that of the walk.
    if (!ok || !coord.close() || !connect.close()) return RC_ERROR;
    log_message(LOG_INFO, "|||| output (file_type=2) end.\n");
    return RC_OK;
}

Status geometry_layout1(Conversion& c, const CellRecords& records) {
    const ConvertState& s = c.state;
    log_message(LOG_INFO, "|||| output (file_type=1) start.\n");
    // Declared outside the group loop because the node and element lists run on across the groups;
    // resetting them per group would give later groups the records of the first sub-volumes.
    int64_t node_offset = 0, elem_offset = 0;
    for (int64_t i = 0; i < c.pass.out_num; ++i) {
        PooledWriter group(c.writers);
        // Mode "wb" starts the file afresh, and values_layout1 later appends to it, so the
        // geometry has to be written before the first step's values.
        if (!group->open(group_file_path(c, static_cast<int>(i)), "wb")) return RC_ERROR;
        const int32_t header[2] = {s.m_vol_start[i], s.m_vol_end[i]};
        if (!group->write_i32s(header, 2)) return RC_ERROR;
        // m_vol_end is the last sub-volume of the group, while the walk excludes its end, hence
        // the + 1. A group from 4 to 7 is walked as 4 up to 8.
        const Status ok = walk_subvolume_geometry(c, records, s.m_vol_start[i], s.m_vol_end[i] + 1, node_offset,
                                                  elem_offset, [&](int) {
                                                      // Connectivity comes before the node records in a
                                                      // group file, and this order is part of the file
                                                      // format.
                                                      return write_subvolume_connect(s, *group) &&
                                                             write_subvolume_coord(s, *group);
                                                  });
        if (!ok || !group->close()) return RC_ERROR;
    }
    log_message(LOG_INFO, "|||| output (file_type=1) end.\n");
    return RC_OK;
}

Status values_layout0(Conversion& c, int step) {
    const ConvertState& s = c.state;
    int64_t node_offset = 0;
    for (int v = 0; v < s.m_nvolumes; ++v) {
        const int64_t nodes = s.m_nodes_per_subvolume[v];
        const int64_t cells = s.m_elems_per_subvolume[v];
        if (!c.share.has_subvolume(v)) {  // another process writes it
            // The offset has to pass over the skipped nodes too, or the next sub-volume written
            // here would get the values of the wrong nodes.
            node_offset += nodes;
            continue;
        }
        log_message(LOG_INFO, " ||| volm_loop    : %d\n", v);
        log_message(LOG_INFO, " ||| subvolume_id : %d\n", leaf_of(s, v));
        log_message(LOG_INFO, " |||  subvolume_elems : %d\n", s.m_elems_per_subvolume[v]);
        log_message(LOG_INFO, " |||  subvolume_nodes : %d\n", s.m_nodes_per_subvolume[v]);
        log_message(LOG_INFO, " |||  subvolume_conns : %d\n", s.m_conns_per_subvolume[v]);
        const Status kvsml = c.traits.blocked ? write_kvsml_xmls_multi(c, step, v + 1, s.m_nvolumes, cells, nodes)
                                              : write_kvsml_xmls(c, step, v + 1, s.m_nvolumes, cells, nodes);
        if (!kvsml) {
            log_message(LOG_ERROR, "write_kvsml_xmls error.\n");
            return RC_ERROR;
        }
        if (!write_kvsml_value(c, step, v + 1, s.m_nvolumes, nodes, node_offset)) {
            log_message(LOG_ERROR, "write_kvsml_value error.\n");
            return RC_ERROR;
        }
        node_offset += nodes;
    }
    return RC_OK;
}

Status values_layout2(Conversion& c, int step) {
    ConvertState& s = c.state;
    BinaryWriter out;
    if (!out.open(layout2_value_path(c, step), "wb")) return RC_ERROR;
    int64_t node_offset = 0;
    for (int v = 0; v < s.m_nvolumes; ++v) {
        const int64_t nodes = s.m_nodes_per_subvolume[v];
        // set_value makes room for m_nkinds rows and leaves the kinds that are not selected at 0,
        // so the block size does not depend on the component parameter. With 10 nodes and 3 kinds
        // of one value each, component 1 fills floats 10 to 19 of 30.
        if (!set_value(c, nodes, node_offset)) {
            log_message(LOG_ERROR, "set_value error.\n");
            return RC_ERROR;
        }
        if (!write_floats(out, s.m_subvolume_values.data(), s.m_subvolume_values.size())) return RC_ERROR;
        node_offset += nodes;
    }
    release(s.m_subvolume_values);
    return out.close();
}

// Appends one value block per sub-volume to every group file.  Each group
// file is opened once per step (write_value_per_vol opens it per
// sub-volume); the blocks are the same.
Status values_layout1(Conversion& c) {
    const ConvertState& s = c.state;
    // The selection depends on the parameters and vector lengths, not on the sub-volume, so one
    // serves all groups.
    const ValueSelection sel = select_values(c);
    int64_t node_offset = 0;
    for (int64_t i = 0; i < c.pass.out_num; ++i) {
        PooledWriter group(c.writers);
        bool ok = static_cast<bool>(group->open(group_file_path(c, static_cast<int>(i)), "ab"));
        // Here m_vol_end is included in the loop. A failed open or write ends it through ok, and
        // the check below reports the error.
        for (int v = s.m_vol_start[i]; ok && v <= s.m_vol_end[i]; ++v) {
            const int64_t nodes = s.m_nodes_per_subvolume[v];
            // Unlike layout 2, the block holds just the selected kinds: 10 nodes and a component
            // of vector length 3 give 30 floats, however many kinds there are.
            ok = static_cast<bool>(write_value_block(s, *group, sel, nodes, node_offset));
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

// Has to run before output_step_values, which appends to the group files of layout 1 and, for
// several blocks in layout 0, reads the node counts gathered here.
Status output_geometry(Conversion& c) {
    ConvertState& s = c.state;
    // Cleared at the first block only, since the later blocks add to the counts and shift their
    // node indices by them.
    if (c.traits.blocked && s.m_block == 0) c.merge.node_offset.assign(static_cast<size_t>(s.m_nvolumes), 0);
    CellRecords records(c);
    // For mixed element types this builds the table of where each element's nodes start, which the
    // layouts need to find an element's connectivity.
    if (!records.prepare()) return RC_ERROR;
    Status rc = RC_OK;
    if (c.param.file_type == 0)
        rc = geometry_layout0(c, records);
    else if (c.param.file_type == 2)
        rc = c.multi_block() ? multiblock_geometry(c, records) : geometry_layout2(c, records);
    else if (c.param.file_type == 1)
        rc = c.multi_block() ? multiblock_geometry(c, records) : geometry_layout1(c, records);
    release(s.m_subvolume_coord);
    release(s.m_subvolume_connect);
    if (!rc) return rc;
    // The step loop needs only the node lists.
    release(s.m_nodes_trans);
    // The element records are built from these arrays, so the geometry cannot be written again
    // until they are refilled. m_subvolume_nodes stays, because the value writers look up every
    // node through it.
    release(s.m_subvolume_trans);
    release(s.m_subvolume_elems);
    return RC_OK;
}

Status output_step_values(Conversion& c, int step) {
    const int file_type = c.param.file_type;
    if (file_type == 0) return values_layout0(c, step);
    if (file_type != 1 && file_type != 2) return RC_OK;
    // values_layout1 takes no step: the group files hold all steps, and a block's place follows
    // from the order of the calls. Steps must therefore come in order and once each.
    if (!c.multi_block()) return file_type == 2 ? values_layout2(c, step) : values_layout1(c);
    if (multiblock_step_values(c, step)) return RC_OK;
    log_message(LOG_ERROR, file_type == 2 ? "set_value error.\n" : "write_value_per_vol error.\n");
    return RC_ERROR;
}
