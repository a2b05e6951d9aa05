// Meshes that mix element types: the data set is read once and rewritten as
// one AVS UCD binary data set per element type present, which the driver
// then converts type by type.
//
// Per type code and step, "<out_dir>/<code %02d>-<out_prefix><step><in_suffix>"
// holds only that type's elements, its own nodes numbered from 1 in
// ascending global order, and every component (element components already
// averaged onto the nodes) as a node component in value layout 1.  The
// records are stored unframed, in the layout the binary reader reads.
//
// The per-type bookkeeping reuses the sub-volume members with the 16 type
// codes in the place of sub-volumes: m_elems_per_subvolume,
// m_nodes_per_subvolume and m_conns_per_subvolume hold each code's counts,
// and m_subvolume_nodes / m_subvolume_trans each code's nodes and their local
// numbers, code after code.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/convert_state.h"
#include "core/filter_param.h"
#include "core/step_values.h"
#include "division/filter_division.h"
#include "driver/validate.h"
#include "filter_io_ucd.h"
#include "io/binary_records.h"
#include "io/filter_log.h"
#include "io/filter_util.h"

namespace {

constexpr int kCodes = kElementTypeCodes;

// Which nodes each type code uses, found in one pass over the elements and
// one ascending pass over the nodes (instead of one scan of all elements and
// all nodes per code).
struct TypeCensus {
    bool built = false;
    int64_t elems[kCodes] = {0};
    int64_t conns[kCodes] = {0};
    int64_t start[kCodes + 1] = {0};  // code c's nodes: nodes[start[c] .. start[c + 1])
    std::vector<int32_t> nodes;       // global node indices from 0, ascending per code
};

// The mesh has been validated: every type code is known and every corner
// names a node.
bool build_census(const ConvertState& g, TypeCensus& census) {
    std::vector<uint16_t> used_by;  // bit c: the node is a corner of a code-c element
    if (!allocate_array(used_by, g.m_nnodes, "m_nodeflag")) return false;
    int64_t entry = 0;
    for (int64_t e = 0; e < g.m_nelements; ++e) {
        const int code = g.m_elemtypes[e];
        const int corners = element_node_count(code);
        census.elems[code] += 1;
        census.conns[code] += corners;
        for (int j = 0; j < corners; ++j, ++entry)
            used_by[g.m_connections[entry] - 1] |= static_cast<uint16_t>(1u << code);
    }
    int64_t count[kCodes] = {0};
    for (int64_t n = 0; n < g.m_nnodes; ++n)
        for (uint32_t bits = used_by[n]; bits; bits &= bits - 1) count[__builtin_ctz(bits)] += 1;
    for (int c = 0; c < kCodes; ++c) census.start[c + 1] = census.start[c] + count[c];
    if (!allocate_array(census.nodes, census.start[kCodes], "m_subvolume_nodes")) return false;
    int64_t fill[kCodes];
    for (int c = 0; c < kCodes; ++c) fill[c] = census.start[c];
    for (int64_t n = 0; n < g.m_nnodes; ++n)
        for (uint32_t bits = used_by[n]; bits; bits &= bits - 1)
            census.nodes[fill[__builtin_ctz(bits)]++] = static_cast<int32_t>(n);
    census.built = true;
    return true;
}

bool allocate_type_tables(ConvertState& g) {
    int64_t total = 0;
    for (int c = 0; c < kCodes; ++c) total += g.m_types[c];
    log_message(LOG_INFO, "|||  rank_elems = %d\n", static_cast<int>(total));
    if (!allocate_array(g.m_elems_per_subvolume, kCodes, "m_elems_per_subvolume") ||
        !allocate_array(g.m_conns_per_subvolume, kCodes, "m_conns_per_subvolume") ||
        !allocate_array(g.m_nodes_per_subvolume, kCodes, "m_nodes_per_subvolume"))
        return false;
    g.prov_len = (g.m_nnodes / kCodes) * 2;
    log_message(LOG_INFO, "|||  prov_len = %d\n", static_cast<int>(g.prov_len));
    if (!allocate_array(g.m_subvolume_nodes, g.prov_len, "m_subvolume_nodes") ||
        !allocate_array(g.m_subvolume_trans, g.prov_len, "m_subvolume_trans"))
        return false;
    g.prov_len_e = total;
    log_message(LOG_INFO, "|||  Fparam.mult_element_type   = %d\n", g.m_several_types);
    log_message(LOG_INFO, "|||  prov_len_e = %d\n", static_cast<int>(g.prov_len_e));
    // The per-type element lists are never filled, so m_subvolume_elems is
    // not allocated; node marks live in the census.
    return allocate_array(g.m_nodes_trans, g.m_nnodes, "m_nodes_trans");
}

// The element, node and connectivity counts of one type code, and its nodes
// as global indices (ascending) with their local numbers at `offset` of the
// node lists.
Status count_in_elements(ConvertState& g, const TypeCensus& census, int code, int64_t offset, int64_t* elems,
                         int64_t* nodes, int64_t* conns) {
    const int64_t first = census.start[code];
    const int64_t count = census.start[code + 1] - first;
    if (offset + count > g.prov_len && !resize_node_lists(g, offset + count)) return RC_ERROR;
    for (int64_t i = 0; i < count; ++i) {
        g.m_subvolume_nodes[offset + i] = census.nodes[first + i];
        g.m_subvolume_trans[offset + i] = static_cast<int32_t>(i + 1);
    }
    *elems = census.elems[code];
    *nodes = count;
    *conns = census.conns[code];
    log_message(LOG_INFO, "||<> elem_id      .: %5d\n", code);
    log_message(LOG_INFO, "||<> node_num     .: %5d\n", static_cast<int>(count));
    log_message(LOG_INFO, "||<> nodes    / all nodes    : %9d / %9d\n", static_cast<int>(count),
                static_cast<int>(g.m_nnodes));
    log_message(LOG_INFO, "||<> elements / all elements : %9d / %9d\n", static_cast<int>(*elems),
                static_cast<int>(g.m_nelements));
    log_message(LOG_INFO, "||<> subconnnum              : %9d      \n", static_cast<int>(*conns));
    return RC_OK;
}

bool count_all_types(ConvertState& g, const TypeCensus& census) {
    log_message(LOG_INFO, "|||  count_in_elements start.\n");
    int64_t offset = 0;
    for (int code = 0; code < kCodes; ++code) {
        int64_t elems = 0, nodes = 0, conns = 0;
        if (!count_in_elements(g, census, code, offset, &elems, &nodes, &conns)) {
            log_message(LOG_ERROR, "count_in_subvolume error.\n");
            return false;
        }
        log_message(LOG_INFO, "|||   elem_loop : %7d , subvolume_elems : %7d\n", code, static_cast<int>(elems));
        g.m_elems_per_subvolume[code] = static_cast<int32_t>(elems);
        g.m_nodes_per_subvolume[code] = static_cast<int32_t>(nodes);
        g.m_conns_per_subvolume[code] = static_cast<int32_t>(conns);
        offset += nodes;
    }
    log_message(LOG_INFO, "|||  count_in_elements ended.\n");
    return true;
}

// What the split's steps need: the per-step tables, one step's values and
// the node-to-element lists of element values.
bool allocate_split_arrays(Conversion& c) {
    ConvertState& g = c.state;
    g.m_nsteps = static_cast<int32_t>(c.param.end_step) - static_cast<int32_t>(c.param.start_step) + 1;
    if (!step_tables_fit(g.m_nsteps, g.m_nkinds)) return false;
    if (!allocate_per_step_tables(g) || !allocate_array(g.m_values.owned(), g.m_nnodes * g.m_nkinds, "values"))
        return false;
    if (g.m_nelemcomponents <= 0) return true;
    log_message(LOG_INFO, "|||  set_element_in_node start.\n");
    if (!set_element_in_node(g)) {
        log_message(LOG_ERROR, "set_element_in_node error.\n");
        return false;
    }
    log_message(LOG_INFO, "|||  set_element_in_node ended.\n");
    return true;
}

bool read_step_values(Conversion& c, UcdAsciiFile& ascii, const UcdBinaryFirstFile& first, int step) {
    const Status rc = ascii.m_ucdbin ? read_ucdbin_data(c, first, step) : read_ucd_ascii_step(ascii, step);
    if (!rc) {
        log_message(LOG_ERROR, "read_ucdbin_data error.\n");
        return false;
    }
    return true;
}

// Writes every present type's file of one step.
bool write_step_files(Conversion& c, int step) {
    ConvertState& g = c.state;
    int64_t offset = 0;
    for (int code = 0; code < kCodes; ++code) {
        const int64_t nodes = g.m_nodes_per_subvolume[code];
        for (int64_t i = 0; i < nodes; ++i) g.m_nodes_trans[g.m_subvolume_nodes[offset + i]] = g.m_subvolume_trans[offset + i];
        if (g.m_elems_per_subvolume[code] != 0 &&
            !write_ucdbin(c, step, code, g.m_elems_per_subvolume[code], nodes, offset)) {
            log_message(LOG_ERROR, "write_ucdbin error.\n");
            return false;
        }
        for (int64_t i = 0; i < nodes; ++i) g.m_nodes_trans[g.m_subvolume_nodes[offset + i]] = 0;
        offset += nodes;
    }
    return true;
}

bool split_all(Conversion& c, UcdAsciiFile& ascii, UcdBinaryFirstFile& first) {
    ConvertState& g = c.state;
    log_message(LOG_INFO, "|||| read multi ucd binary data start.\n");
    // Ascii data sets have no title: none of an earlier binary data set may
    // end up in the per-type files.
    if (!ascii.m_ucdbin) std::memset(g.m_title, 0, sizeof g.m_title);
    const Status rc = ascii.m_ucdbin ? read_ucdbin_geom(c, first, UcdBinaryUse::split) : read_ucd_ascii_geometry_phase(ascii);
    if (!rc) {
        log_message(LOG_ERROR, "read_ucd_ascii_geom error.\n");
        return false;
    }
    log_message(LOG_INFO, "|||| read multi ucd binary data end.\n");
    if (c.nodesearch && !connect_sort(g)) {
        log_message(LOG_ERROR, "connect_sort error.\n");
        return false;
    }
    c.nodesearch = 0;
    // The mesh is walked per type below: it must be sound first.
    if (!validate_unstructured_mesh(c)) return false;
    TypeCensus census;
    if (!build_census(g, census)) return false;
    if (!allocate_type_tables(g) || !count_all_types(g, census) || !allocate_split_arrays(c)) return false;

    for (int64_t s = c.param.start_step; s <= c.param.end_step; ++s) {
        const int step = static_cast<int>(s);
        log_message(LOG_INFO, "<><> time_step %d start.\n", step);
        if (!read_step_values(c, ascii, first, step) || !write_step_files(c, step)) return false;
        log_message(LOG_INFO, "<><> time_step %d ended.\n", step);
    }
    return true;
}

}  // namespace

Status split_element_types(Conversion& c, UcdAsciiFile& ascii, UcdBinaryFirstFile& first) {
    const bool ok = split_all(c, ascii, first);
    release_convert_state(c.state);
    reset_convert_state(c.state);
    return ok;
}

namespace {

// Records 1 to 13: header, the type's nodes and elements.
void write_mesh_records(const ConvertState& g, BinaryWriter& out, int step, int code, int64_t elements,
                          int64_t nodes, int64_t offset) {
    out.put("AVS UCD", 7);
    out.put_f32(1.0f);
    out.put(g.m_title, 70);
    out.put_i32(step);
    out.put_f32(g.m_step_time);
    out.put_i32(static_cast<int32_t>(nodes));
    out.put_i32(1);
    for (int64_t i = 0; i < nodes; ++i) {
        const int32_t global = g.m_subvolume_nodes[offset + i];
        out.put_i32(static_cast<int32_t>(i + 1));
        out.put_f32s(&g.m_coords[3 * int64_t{global}], 3);
    }
    out.put_i32(static_cast<int32_t>(elements));
    for (int64_t e = 0; e < elements; ++e) out.put_i32(static_cast<int32_t>(e + 1));
    for (int64_t e = 0; e < g.m_nelements; ++e)
        if (g.m_elemtypes[e] == code) out.put_i32(g.m_materials[e]);
    const int8_t type_byte = static_cast<int8_t>(code);
    for (int64_t e = 0; e < elements; ++e) out.put(&type_byte, 1);
    int64_t entry = 0;
    for (int64_t e = 0; e < g.m_nelements; ++e) {
        const int corners = element_node_count(g.m_elemtypes[e]);
        if (g.m_elemtypes[e] == code)
            for (int j = 0; j < corners; ++j) out.put_i32(g.m_nodes_trans[g.m_connections[entry + j] - 1]);
        entry += corners;
    }
}

// Records 14 to 18: every component as a node component in layout 1.
void write_value_records(const ConvertState& g, BinaryWriter& out, int64_t nodes, int64_t offset) {
    out.put_i32(g.m_ncomponents);
    if (g.m_ncomponents > 0) {
        out.put_i32(1);
        int64_t kind = 0;
        for (int32_t c = 0; c < g.m_ncomponents; ++c) {
            out.put(g.m_component_name[c].data(), 16);
            out.put(g.m_component_unit[c].data(), 16);
            out.put_i32(g.m_veclen[c]);
            out.put_i32(g.m_nullflag[kind]);
            out.put_f32(g.m_nulldata[kind]);
            kind += g.m_veclen[c];
        }
        for (int64_t i = 0; i < nodes; ++i) {
            const int64_t global = g.m_subvolume_nodes[offset + i];
            out.put(g.m_values.data() + global * g.m_nkinds, 4 * static_cast<size_t>(g.m_nkinds));
        }
    }
    out.put_i32(0);
}

}  // namespace

Status write_ucdbin(Conversion& c, int step, int code, int64_t elements, int64_t nodes, int64_t offset) {
    const ConvertState& g = c.state;
    std::string step_text;
    if (!format_step(c.param.format, step, step_text)) {
        log_message(LOG_ERROR, "the step format \"%s\" is not usable for step %d.\n", c.param.format.c_str(), step);
        return RC_ERROR;
    }
    const std::string path = strprintf("%s/%02d-%s%s%s", c.param.out_dir.c_str(), code, c.param.out_prefix.c_str(),
                                       step_text.c_str(), c.param.in_suffix.c_str());
    log_message(LOG_INFO, "|||| filename          : %s\n", path.c_str());
    // Several processes read the per-type data sets; the first writes them.
    if (c.parallel->rank() != 0) return RC_OK;
    c.temporary_files.push_back(path);
    // The per-type files are read back by the binary reader: records stored
    // back to back, without length words.
    BinaryWriter out;
    if (!out.open(path, "wb")) return RC_ERROR;
    out.set_framed(false);
    write_mesh_records(g, out, step, code, elements, nodes, offset);
    write_value_records(g, out, nodes, offset);
    return out.close();
}
