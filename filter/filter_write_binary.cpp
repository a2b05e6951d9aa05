// Binary geometry and value files.
//
// Every file is a bare stream of 4-byte little-endian numbers (floats for
// coordinates and values, signed 32-bit integers for connectivity and the
// two header words of a layout-1 group file):
//
//   node record          x y z                      3 floats from m_coords
//   hexahedral cell      8 local node indices       structured 3-D grids
//   quadrilateral cell   4 local node indices       structured 2-D grids
//   element              its nodes' local indices   unstructured meshes
//
// A local index is the node's number within its sub-volume minus 1, so node
// record i of a sub-volume is the node with local index i.  Value blocks
// hold one sub-volume's nodes in the arrangement Fparam.component selects
// (see select_values).
#include <algorithm>
#include <climits>
#include <cstdio>
#include <new>

#include "convert_state.h"
#include "filter_log.h"
#include "filter_param.h"
#include "filter_util.h"
#include "filter_writers.h"
#include "filter_writers_private.h"

namespace writers {

namespace {

constexpr size_t kStageValues = 1 << 16;  // numbers collected before one write

// Connectivity start of every element of a mesh with several element types
// (entry e; entry m_nelements is the total).  Empty for the other meshes.
std::vector<int64_t> g_elem_start;

int node_table_size() { return m_elem_nodes_table == vtk_node_counts ? 20 : 16; }

// Appends the node records of the sub-volume's nodes to out, through a
// staging area so that each write covers many nodes.
bool write_node_records(BinaryWriter& out, int64_t nodes, int64_t node_offset) {
    const ConvertState& s = g_state;
    std::vector<float> stage;
    stage.reserve(std::min<int64_t>(3 * nodes, kStageValues));
    for (int64_t p = 0; p < nodes; ++p) {
        const float* xyz = &s.m_coords[3 * static_cast<size_t>(s.m_subvolume_nodes[node_offset + p])];
        stage.insert(stage.end(), xyz, xyz + 3);
        if (stage.size() + 3 > kStageValues) {
            if (!write_floats(out, stage.data(), stage.size())) return false;
            stage.clear();
        }
    }
    return stage.empty() || write_floats(out, stage.data(), stage.size());
}

// Checks that the nodes from node_offset are inside m_subvolume_nodes and
// that each of them is one of the first `limit` nodes of the mesh; `missing`
// is the message for a node beyond them (with the node and the limit).
bool check_listed_nodes(int64_t nodes, int64_t node_offset, int64_t limit, const char* missing) {
    const ConvertState& s = g_state;
    if (nodes < 0 || node_offset < 0 || node_offset + nodes > static_cast<int64_t>(s.m_subvolume_nodes.size())) {
        log_message(LOG_ERROR, "the node list holds %zu entries, nodes %lld to %lld requested.\n",
                    s.m_subvolume_nodes.size(), static_cast<long long>(node_offset),
                    static_cast<long long>(node_offset + nodes));
        return false;
    }
    for (int64_t p = 0; p < nodes; ++p) {
        const int64_t g = s.m_subvolume_nodes[node_offset + p];
        if (g < 0 || g >= limit) {
            log_message(LOG_ERROR, missing, static_cast<long long>(g + 1), static_cast<long long>(limit));
            return false;
        }
    }
    return true;
}

// Checks that the nodes from node_offset are inside m_subvolume_nodes and
// that each of them has its coordinates in m_coords.
bool check_geometry_nodes(int64_t nodes, int64_t node_offset) {
    const ConvertState& s = g_state;
    const int64_t coord_nodes = std::min<int64_t>(s.m_nnodes, static_cast<int64_t>(s.m_coords.size() / 3));
    return check_listed_nodes(nodes, node_offset, coord_nodes,
                              "node %lld of the node list is outside the %lld nodes of the mesh.\n");
}

// The sub-volume index (from 0) of an octree leaf, -1 when it is no leaf.
int subvolume_of_leaf(int leaf) {
    const int64_t v = leaf - (g_state.m_tree_size - g_state.m_nvolumes);
    return v >= 0 && v < g_state.m_nvolumes ? static_cast<int>(v) : -1;
}

// PLOT3D blocks after the first append their records to a sub-volume's
// files, so their node indices continue after the nodes the earlier blocks
// wrote.  Returns the shift for this block and records the block's nodes.
bool take_block_shift(int v, int64_t nodes, int64_t& shift) {
    shift = 0;
    if (!is_plot3d()) return true;
    int64_t* entry = block_node_offset(v);
    if (!entry) {
        log_message(LOG_ERROR, "the block node-offset table has no entry for sub-volume %d.\n", v + 1);
        return false;
    }
    if (g_state.m_block == 0) {
        *entry = nodes;
    } else {
        shift = *entry;
        *entry += nodes;
    }
    return true;
}

bool write_connect_file(BinaryWriter& out, int v, int64_t cells, int64_t elem_offset, int64_t shift) {
    std::vector<int32_t> records;
    records.reserve(kStageValues + 32);
    constexpr int64_t kCellsPerChunk = kStageValues / 20;  // at most 20 nodes per element
    for (int64_t first = 0; first < cells; first += kCellsPerChunk) {
        records.clear();
        const int64_t last = std::min(cells, first + kCellsPerChunk);
        if (!append_cell_records(v, elem_offset + first, elem_offset + last, shift, records)) return false;
        if (!write_ints(out, records.data(), records.size())) return false;
    }
    return true;
}

// Copies the whole file at `from`, which must hold expected_bytes, to out.
bool append_file(BinaryWriter& out, const std::string& from, int64_t expected_bytes) {
    g_state.filename = from;
    FilePtr in(std::fopen(from.c_str(), "rb"));
    if (!in) {
        log_message(LOG_ERROR, "can not open %s.\n", from.c_str());
        return false;
    }
    const int64_t size = file_size(in.get());
    if (size != expected_bytes) {
        log_message(LOG_ERROR, "%s holds %lld bytes, the blocks wrote %lld.\n", from.c_str(),
                    static_cast<long long>(size), static_cast<long long>(expected_bytes));
        return false;
    }
    std::vector<char> chunk(1 << 20);
    for (;;) {
        const size_t got = std::fread(chunk.data(), 1, chunk.size(), in.get());
        if (got > 0 && !out.write(chunk.data(), got)) return false;
        if (got < chunk.size()) break;
    }
    if (std::ferror(in.get())) {
        log_message(LOG_ERROR, "can not read %s.\n", from.c_str());
        return false;
    }
    return true;
}

}  // namespace

// ---- writers ----

namespace {
bool g_shared_writer_busy = false;
BinaryWriter& shared_writer() {
    static BinaryWriter writer;
    return writer;
}
}  // namespace

PooledWriter::PooledWriter() {
    if (g_shared_writer_busy) {
        own_ = std::make_unique<BinaryWriter>();
        writer_ = own_.get();
    } else {
        g_shared_writer_busy = true;
        writer_ = &shared_writer();
    }
}

PooledWriter::~PooledWriter() {
    if (writer_->is_open()) writer_->close();
    if (!own_) g_shared_writer_busy = false;
}

// ---- file names ----

std::string out_path(const std::string& name) {
    g_state.filename = path_join(Fparam.out_dir, name);
    return g_state.filename;
}

std::string geom_base(int subvol, int nvolumes) {
    return strprintf("%s_%07d_%07d", Fparam.out_prefix.c_str(), subvol, nvolumes);
}

std::string value_base(int step, int subvol, int nvolumes) {
    return strprintf("%s_%05d_%07d_%07d", Fparam.out_prefix.c_str(), step, subvol, nvolumes);
}

std::string group_file_path(int group) {
    return out_path(strprintf("%s_%07d_%07lld.dat", Fparam.out_prefix.c_str(), group + 1,
                              static_cast<long long>(Fparam.out_num)));
}

std::string layout2_coord_path() { return out_path(Fparam.out_prefix + "_coord.dat"); }
std::string layout2_connect_path() { return out_path(Fparam.out_prefix + "_connect.dat"); }
std::string layout2_value_path(int step) {
    return out_path(strprintf("%s_%05d_value.dat", Fparam.out_prefix.c_str(), step));
}

// ---- value blocks ----

bool select_values(ValueSelection& sel) {
    const ConvertState& s = g_state;
    const int64_t c = Fparam.component;
    sel = ValueSelection{};
    if (s.m_nkinds < 0) {
        log_message(LOG_ERROR, "the data set has a negative number of kinds (%d).\n", s.m_nkinds);
        return false;
    }
    if (c < 0 || c >= s.m_ncomponents) {
        sel.kind_major = c < 0;
        sel.first = 0;
        sel.count = s.m_nkinds;
        return true;
    }
    if (static_cast<int64_t>(s.m_veclen.size()) <= c) {
        log_message(LOG_ERROR, "component %lld has no vector length.\n", static_cast<long long>(c));
        return false;
    }
    int64_t first = 0;
    for (int64_t i = 0; i < c; ++i) first += s.m_veclen[i];
    const int64_t count = s.m_veclen[c];
    if (first < 0 || count < 1 || first + count > s.m_nkinds) {
        log_message(LOG_ERROR, "component %lld covers kinds %lld to %lld, but the data set has %d kinds.\n",
                    static_cast<long long>(c), static_cast<long long>(first),
                    static_cast<long long>(first + count - 1), s.m_nkinds);
        return false;
    }
    sel.kind_major = false;
    sel.first = static_cast<int32_t>(first);
    sel.count = static_cast<int32_t>(count);
    return true;
}

bool check_value_nodes(int64_t nodes, int64_t node_offset) {
    const ConvertState& s = g_state;
    const int64_t kinds = s.m_nkinds;
    const int64_t value_nodes =
        kinds > 0 ? std::min<int64_t>(s.m_nnodes, static_cast<int64_t>(s.m_values.size()) / kinds) : s.m_nnodes;
    return check_listed_nodes(nodes, node_offset, value_nodes,
                              "node %lld of the node list has no values (the step holds %lld nodes).\n");
}

bool write_value_block(BinaryWriter& out, const ValueSelection& sel, int64_t nodes, int64_t node_offset) {
    const ConvertState& s = g_state;
    const int32_t* list = s.m_subvolume_nodes.data() + node_offset;
    const float* values = s.m_values.data();
    const size_t kinds = static_cast<size_t>(s.m_nkinds);
    std::vector<float> stage;
    stage.reserve(kStageValues + static_cast<size_t>(sel.count));
    auto flush_if_full = [&]() {
        if (stage.size() < kStageValues) return true;
        bool ok = write_floats(out, stage.data(), stage.size());
        stage.clear();
        return ok;
    };
    if (sel.kind_major) {
        for (int32_t k = sel.first; k < sel.first + sel.count; ++k)
            for (int64_t p = 0; p < nodes; ++p) {
                stage.push_back(values[static_cast<size_t>(list[p]) * kinds + static_cast<size_t>(k)]);
                if (!flush_if_full()) return false;
            }
    } else {
        for (int64_t p = 0; p < nodes; ++p) {
            const float* row = values + static_cast<size_t>(list[p]) * kinds + static_cast<size_t>(sel.first);
            stage.insert(stage.end(), row, row + sel.count);
            if (!flush_if_full()) return false;
        }
    }
    return stage.empty() || write_floats(out, stage.data(), stage.size());
}

void fill_value_rows(float* dest, const ValueSelection& sel, int64_t nodes, int64_t node_offset) {
    const ConvertState& s = g_state;
    const size_t kinds = static_cast<size_t>(s.m_nkinds);
    const size_t n = static_cast<size_t>(nodes);
    std::fill(dest, dest + kinds * n, 0.0f);
    const int32_t* list = s.m_subvolume_nodes.data() + node_offset;
    for (int32_t k = sel.first; k < sel.first + sel.count; ++k) {
        float* row = dest + static_cast<size_t>(k) * n;
        for (size_t p = 0; p < n; ++p) row[p] = s.m_values[static_cast<size_t>(list[p]) * kinds + static_cast<size_t>(k)];
    }
}

// ---- element records ----

bool prepare_element_starts() {
    g_elem_start.clear();
    if (!several_element_types()) return true;
    const ConvertState& s = g_state;
    if (!m_elem_nodes_table || static_cast<int64_t>(s.m_elemtypes.size()) < s.m_nelements) {
        log_message(LOG_ERROR, "the element types of the %lld elements are missing.\n",
                    static_cast<long long>(s.m_nelements));
        return false;
    }
    try {
        g_elem_start.resize(static_cast<size_t>(s.m_nelements) + 1);
    } catch (const std::bad_alloc&) {
        log_message(LOG_ERROR, "can not allocate memory(element starts).\n");
        return false;
    }
    const int types = node_table_size();
    int64_t start = 0;
    for (int64_t e = 0; e < s.m_nelements; ++e) {
        g_elem_start[e] = start;
        const int type = s.m_elemtypes[e];
        const int count = type >= 0 && type < types ? m_elem_nodes_table[type] : 0;
        if (count <= 0) {
            log_message(LOG_ERROR, "element %lld has the unknown element type %d.\n", static_cast<long long>(e + 1),
                        type);
            g_elem_start.clear();
            return false;
        }
        start += count;
    }
    g_elem_start[s.m_nelements] = start;
    if (start > static_cast<int64_t>(s.m_connections.size())) {
        log_message(LOG_ERROR, "the elements need %lld connectivity entries, the mesh holds %zu.\n",
                    static_cast<long long>(start), s.m_connections.size());
        g_elem_start.clear();
        return false;
    }
    return true;
}

void release_element_starts() { std::vector<int64_t>().swap(g_elem_start); }

namespace {

// The global node numbers (from 1) of element e, in record order; returns
// their count, 0 when the element has no usable connectivity.
int element_global_nodes(int64_t e, int64_t globals[20]) {
    const ConvertState& s = g_state;
    if (e < 0 || e >= s.m_nelements) return 0;
    if (structured_mesh()) {
        if (e >= static_cast<int64_t>(s.m_cell_first_node.size())) return 0;
        // Corners from the first corner o: (0,0,0) (1,0,0) (1,1,0) (0,1,0),
        // then, for a 3-D grid, the same one layer (d1 d2 nodes) up.
        const int64_t o = s.m_cell_first_node[e], d1 = Fparam.dim1, d12 = Fparam.dim1 * Fparam.dim2;
        const int64_t quad[4] = {o, o + 1, o + d1 + 1, o + d1};
        const int corners = Fparam.ndim == 2 ? 4 : 8;
        for (int c = 0; c < corners; ++c) globals[c] = quad[c % 4] + (c >= 4 ? d12 : 0);
        return corners;
    }
    const bool several = several_element_types();
    const int64_t start = several ? g_elem_start[e] : e * s.m_elemcoms;
    const int64_t n = several ? g_elem_start[e + 1] - start : s.m_elemcoms;
    if (n <= 0 || n > 20 || start + n > static_cast<int64_t>(s.m_connections.size())) return 0;
    for (int c = 0; c < n; ++c) globals[c] = s.m_connections[start + c];
    return static_cast<int>(n);
}

}  // namespace

bool append_cell_records(int v, int64_t begin, int64_t end, int64_t shift, std::vector<int32_t>& out) {
    const ConvertState& s = g_state;
    if (begin < 0 || end > static_cast<int64_t>(s.m_subvolume_elems.size())) {
        log_message(LOG_ERROR, "the element list holds %zu entries, elements %lld to %lld requested.\n",
                    s.m_subvolume_elems.size(), static_cast<long long>(begin), static_cast<long long>(end));
        return false;
    }
    if (several_element_types() && static_cast<int64_t>(g_elem_start.size()) != s.m_nelements + 1 &&
        !prepare_element_starts())
        return false;
    const int64_t nnodes = std::min<int64_t>(s.m_nnodes, static_cast<int64_t>(s.m_nodes_trans.size()));
    int64_t globals[20];
    for (int64_t i = begin; i < end; ++i) {
        const int64_t e = s.m_subvolume_elems[i];
        const int count = element_global_nodes(e, globals);
        if (count == 0) {
            log_message(LOG_ERROR, "element %lld of sub-volume %d has no usable connectivity.\n",
                        static_cast<long long>(e + 1), v + 1);
            return false;
        }
        for (int c = 0; c < count; ++c) {
            const int64_t g = globals[c];
            const int64_t local = g >= 1 && g <= nnodes ? s.m_nodes_trans[g - 1] : 0;
            if (local < 1 || local - 1 + shift > INT32_MAX) {
                log_message(LOG_ERROR,
                            "element %lld of sub-volume %d uses node %lld, which is not among the sub-volume's "
                            "nodes.\n",
                            static_cast<long long>(e + 1), v + 1, static_cast<long long>(g));
                return false;
            }
            out.push_back(static_cast<int32_t>(local - 1 + shift));
        }
    }
    return true;
}

// ---- sub-volume bookkeeping ----

bool check_subvolume_tables() {
    const ConvertState& s = g_state;
    const size_t V = s.m_nvolumes > 0 ? static_cast<size_t>(s.m_nvolumes) : 0;
    if (V == 0 || s.m_elems_per_subvolume.size() < V || s.m_nodes_per_subvolume.size() < V ||
        s.m_conns_per_subvolume.size() < V || s.m_tree_size < s.m_nvolumes ||
        static_cast<int64_t>(s.m_tree.size()) < s.m_tree_size) {
        log_message(LOG_ERROR, "the sub-volume tables do not cover the %d sub-volumes.\n", s.m_nvolumes);
        return false;
    }
    return true;
}

int leaf_of(int v) { return static_cast<int>(g_state.m_tree_size - g_state.m_nvolumes + v); }

// ---- PLOT3D blocks ----

bool is_plot3d() { return Fparam.input_format == INPUT_PLOT3D; }
bool structured_mesh() { return Fparam.struct_grid != 0 || is_plot3d(); }
bool several_element_types() { return Fparam.mult_element_type != 0 && !structured_mesh(); }
bool is_multi_block() { return is_plot3d() && g_state.m_nblocks > 1; }

int64_t* block_node_offset(int v) {
    auto& table = g_state.m_block_node_offset;
    if (v < 0 || v >= g_state.m_nvolumes) return nullptr;
    if (static_cast<int64_t>(table.size()) != g_state.m_nvolumes) {
        if (g_state.m_block != 0) return nullptr;  // the earlier blocks' counts are lost
        table.assign(static_cast<size_t>(g_state.m_nvolumes), 0);
    }
    return &table[static_cast<size_t>(v)];
}

}  // namespace writers

using namespace writers;

int write_geom(int subvol, int /*nvolumes*/, int /*leaf*/, int64_t cells, int64_t nodes, int64_t node_offset,
               int64_t elem_offset) {
    const int V = g_state.m_nvolumes;
    const int v = subvol - 1;
    if (v < 0 || v >= V) {
        log_message(LOG_ERROR, "sub-volume %d is outside 1 ... %d.\n", subvol, V);
        return RC_ERROR;
    }
    if (!check_geometry_nodes(nodes, node_offset)) return RC_ERROR;
    // Later PLOT3D blocks add their records to the files of block 0.
    const char* mode = is_plot3d() && g_state.m_block > 0 ? "ab" : "wb";
    const std::string base = geom_base(subvol, V);

    {
        PooledWriter coord;
        if (!coord->open(out_path(base + "_coord.dat"), mode) || !write_node_records(*coord, nodes, node_offset) ||
            !coord->close())
            return RC_ERROR;
    }

    int64_t shift = 0;
    if (!take_block_shift(v, nodes, shift)) return RC_ERROR;
    PooledWriter connect;
    if (!connect->open(out_path(base + "_connect.dat"), mode) ||
        !write_connect_file(*connect, v, cells, elem_offset, shift) || !connect->close())
        return RC_ERROR;
    return RC_OK;
}

int set_geom(int leaf, int64_t nodes, int64_t cells, int64_t node_offset, int64_t elem_offset) {
    ConvertState& s = g_state;
    const int v = subvolume_of_leaf(leaf);
    if (v < 0 || static_cast<int64_t>(s.m_conns_per_subvolume.size()) <= v) {
        log_message(LOG_ERROR, "octree node %d is not a leaf of the %d sub-volumes.\n", leaf, s.m_nvolumes);
        return RC_ERROR;
    }
    if (!check_geometry_nodes(nodes, node_offset)) return RC_ERROR;
    if (static_cast<int64_t>(s.m_subvolume_coord.size()) < 3 * nodes) {
        log_message(LOG_ERROR, "the coordinate buffer holds %zu floats, %lld needed.\n", s.m_subvolume_coord.size(),
                    static_cast<long long>(3 * nodes));
        return RC_ERROR;
    }
    for (int64_t p = 0; p < nodes; ++p) {
        const float* xyz = &s.m_coords[3 * static_cast<size_t>(s.m_subvolume_nodes[node_offset + p])];
        std::copy(xyz, xyz + 3, &s.m_subvolume_coord[3 * static_cast<size_t>(p)]);
    }

    int64_t shift = 0;
    if (!take_block_shift(v, nodes, shift)) return RC_ERROR;
    // The caller sized the buffer to the division's count; building into it
    // from empty keeps that storage and lets the count be checked.
    s.m_subvolume_connect.clear();
    if (!append_cell_records(v, elem_offset, elem_offset + cells, shift, s.m_subvolume_connect)) return RC_ERROR;
    if (static_cast<int64_t>(s.m_subvolume_connect.size()) != s.m_conns_per_subvolume[v]) {
        log_message(LOG_ERROR, "sub-volume %d has %zu connectivity entries, the division counted %d.\n", v + 1,
                    s.m_subvolume_connect.size(), s.m_conns_per_subvolume[v]);
        return RC_ERROR;
    }
    return RC_OK;
}

int write_kvsml_value(int step, int subvol, int /*nvolumes*/, int64_t nodes, int64_t node_offset) {
    ValueSelection sel;
    if (!select_values(sel) || !check_value_nodes(nodes, node_offset)) return RC_ERROR;
    const int V = g_state.m_nvolumes;
    const std::string base = value_base(step, subvol, V);

    if (!is_multi_block()) {
        PooledWriter out;
        if (!out->open(out_path(base + "_value.dat"), "wb")) return RC_ERROR;
        if (nodes > 0 && !write_value_block(*out, sel, nodes, node_offset)) return RC_ERROR;
        return out->close() ? RC_OK : RC_ERROR;
    }

    // Several PLOT3D blocks: every block adds its nodes to value-part files,
    // which the last block joins into the value file.  All kinds (kind
    // after kind) use one part per kind, so that the joined file is kind-major
    // over all blocks' nodes; a node-major selection needs only part 000.
    const int parts = sel.kind_major ? g_state.m_nkinds : 1;
    const char* mode = g_state.m_block > 0 ? "ab" : "wb";
    std::vector<std::string> part_paths;
    for (int k = 0; k < parts; ++k) {
        part_paths.push_back(out_path(strprintf("%s_value.%03d.tmp", base.c_str(), k)));
        ValueSelection one = sel;
        if (sel.kind_major) {
            one.first = k;
            one.count = 1;
        }
        PooledWriter part;
        if (!part->open(part_paths.back(), mode) || !write_value_block(*part, one, nodes, node_offset) ||
            !part->close())
            return RC_ERROR;
    }
    if (g_state.m_block != g_state.m_nblocks - 1) return RC_OK;

    std::printf("\nConcatenating multi grid components...\n");
    std::fflush(stdout);
    // After the last block's geometry the node-offset table holds the
    // sub-volume's nodes over all blocks, which fixes every part's size.
    const int64_t* all_nodes = block_node_offset(subvol - 1);
    if (!all_nodes) {
        log_message(LOG_ERROR, "the block node-offset table has no entry for sub-volume %d.\n", subvol);
        return RC_ERROR;
    }
    const int64_t part_bytes = 4 * *all_nodes * (sel.kind_major ? 1 : sel.count);
    PooledWriter out;
    if (!out->open(out_path(base + "_value.dat"), "wb")) return RC_ERROR;
    for (const std::string& part : part_paths)
        if (!append_file(*out, part, part_bytes)) return RC_ERROR;
    g_state.filename = out->path();
    return out->close() ? RC_OK : RC_ERROR;
}

int write_value_per_vol(int group, int64_t nodes, int64_t node_offset) {
    ValueSelection sel;
    if (!select_values(sel) || !check_value_nodes(nodes, node_offset)) return RC_ERROR;
    PooledWriter out;
    if (!out->open(group_file_path(group), "ab")) return RC_ERROR;
    if (nodes > 0 && !write_value_block(*out, sel, nodes, node_offset)) return RC_ERROR;
    return out->close() ? RC_OK : RC_ERROR;
}

int set_value(int64_t nodes, int64_t node_offset) {
    ValueSelection sel;
    if (!select_values(sel) || !check_value_nodes(nodes, node_offset)) return RC_ERROR;
    const int64_t needed = nodes * g_state.m_nkinds;
    if (static_cast<int64_t>(g_state.m_subvolume_values.size()) < needed) {
        log_message(LOG_ERROR, "the value buffer holds %zu floats, %lld needed.\n",
                    g_state.m_subvolume_values.size(), static_cast<long long>(needed));
        return RC_ERROR;
    }
    fill_value_rows(g_state.m_subvolume_values.data(), sel, nodes, node_offset);
    return RC_OK;
}
