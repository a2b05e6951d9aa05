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
// hold one sub-volume's nodes in the arrangement the component parameter
// selects (see select_values).
#include <algorithm>
#include <cassert>
#include <climits>
#include <cstdio>
#include <new>

#include "convert_state.h"
#include "filter_log.h"
#include "filter_param.h"
#include "filter_util.h"
#include "filter_writers.h"
#include "filter_writers_private.h"
#include "output_file_names.h"

namespace writers {

namespace {

constexpr size_t kStageValues = 1 << 16;  // numbers collected before one write

// Appends the node records of the sub-volume's nodes to out, through a
// staging area so that each write covers many nodes.
Status write_node_records(const ConvertState& s, BinaryWriter& out, int64_t nodes, int64_t node_offset) {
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
    return write_floats(out, stage.data(), stage.size());
}

// The sub-volume index (from 0) of an octree leaf, -1 when it is no leaf.
int subvolume_of_leaf(const ConvertState& s, int leaf) {
    const int64_t v = leaf - (s.m_tree_size - s.m_nvolumes);
    return v >= 0 && v < s.m_nvolumes ? static_cast<int>(v) : -1;
}

// Blocks after the first append their records to a sub-volume's files, so
// their node indices continue after the nodes the earlier blocks wrote.
// Returns the shift for this block and records the block's nodes.
Status take_block_shift(Conversion& c, int v, int64_t nodes, int64_t& shift) {
    shift = 0;
    if (!c.traits.blocked) return true;
    int64_t* entry = block_node_offset(c, v);
    if (!entry) {
        log_message(LOG_ERROR, "the block node-offset table has no entry for sub-volume %d.\n", v + 1);
        return false;
    }
    if (c.state.m_block == 0) {
        *entry = nodes;
    } else {
        shift = *entry;
        *entry += nodes;
    }
    return true;
}

Status write_connect_file(const CellRecords& records, BinaryWriter& out, int v, int64_t cells, int64_t elem_offset,
                          int64_t shift) {
    std::vector<int32_t> buffer;
    buffer.reserve(kStageValues + kMaxElementNodes);
    constexpr int64_t kCellsPerChunk = kStageValues / kMaxElementNodes;
    for (int64_t first = 0; first < cells; first += kCellsPerChunk) {
        buffer.clear();
        const int64_t last = std::min(cells, first + kCellsPerChunk);
        if (!records.append(v, elem_offset + first, elem_offset + last, shift, buffer)) return false;
        if (!write_ints(out, buffer.data(), buffer.size())) return false;
    }
    return true;
}

// Copies the whole file at `from`, which must hold expected_bytes, to out.
Status append_file(Conversion& c, BinaryWriter& out, const std::string& from, int64_t expected_bytes) {
    c.state.filename = from;
    RecordFile in;
    if (!in.open(from)) {
        log_message(LOG_ERROR, "can not open %s.\n", from.c_str());
        return false;
    }
    if (in.size() != expected_bytes) {
        log_message(LOG_ERROR, "%s holds %lld bytes, the blocks wrote %lld.\n", from.c_str(),
                    static_cast<long long>(in.size()), static_cast<long long>(expected_bytes));
        return false;
    }
    std::vector<char> chunk(1 << 20);
    for (int64_t left = expected_bytes; left > 0;) {
        const int64_t n = std::min<int64_t>(left, static_cast<int64_t>(chunk.size()));
        if (!in.read_in_record(chunk.data(), n, "the value part") || !out.write(chunk.data(), static_cast<size_t>(n)))
            return false;
        left -= n;
    }
    return true;
}

}  // namespace

// ---- file names ----

std::string out_path(Conversion& c, const std::string& name) {
    c.state.filename = path_join(c.param.out_dir, name);
    return c.state.filename;
}

std::string geom_base(const Conversion& c, int subvol, int nvolumes) {
    return output_names::subvolume_base(c.pass.out_prefix, subvol, nvolumes);
}

std::string value_base(const Conversion& c, int step, int subvol, int nvolumes) {
    return output_names::subvolume_step_base(c.pass.out_prefix, step, subvol, nvolumes);
}

std::string group_file_path(Conversion& c, int group) {
    return out_path(c, output_names::group_file(c.pass.out_prefix, group + 1, c.pass.out_num));
}

std::string layout2_coord_path(Conversion& c) {
    return out_path(c, output_names::whole_geometry_file(c.pass.out_prefix, "coord"));
}
std::string layout2_connect_path(Conversion& c) {
    return out_path(c, output_names::whole_geometry_file(c.pass.out_prefix, "connect"));
}
std::string layout2_value_path(Conversion& c, int step) {
    return out_path(c, output_names::whole_value_file(c.pass.out_prefix, step));
}

// ---- value blocks ----

ValueSelection select_values(const Conversion& c) {
    const ConvertState& s = c.state;
    const int64_t comp = c.param.component;
    ValueSelection sel;
    if (comp < 0 || comp >= s.m_ncomponents) {
        sel.kind_major = comp < 0;
        sel.first = 0;
        sel.count = s.m_nkinds;
        return sel;
    }
    // The validation checked that the vector lengths add up to m_nkinds.
    int64_t first = 0;
    for (int64_t i = 0; i < comp; ++i) first += s.m_veclen[i];
    sel.kind_major = false;
    sel.first = static_cast<int32_t>(first);
    sel.count = s.m_veclen[comp];
    return sel;
}

Status write_value_block(const ConvertState& s, BinaryWriter& out, const ValueSelection& sel, int64_t nodes,
                         int64_t node_offset) {
    const int32_t* list = s.m_subvolume_nodes.data() + node_offset;
    const float* values = s.m_values.data();
    const size_t kinds = static_cast<size_t>(s.m_nkinds);
    std::vector<float> stage;
    stage.reserve(kStageValues + static_cast<size_t>(sel.count));
    auto flush_if_full = [&]() -> Status {
        if (stage.size() < kStageValues) return true;
        const Status ok = write_floats(out, stage.data(), stage.size());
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
    return write_floats(out, stage.data(), stage.size());
}

void fill_value_rows(const ConvertState& s, float* dest, const ValueSelection& sel, int64_t nodes,
                     int64_t node_offset) {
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

CellRecords::CellRecords(const Conversion& c) : c_(c) {}

Status CellRecords::prepare() {
    starts_.clear();
    if (!c_.several_element_types()) return true;
    const ConvertState& s = c_.state;
    if (!allocate_array(starts_, s.m_nelements + 1, "element starts", int64_t{0})) return false;
    int64_t start = 0;
    for (int64_t e = 0; e < s.m_nelements; ++e) {
        starts_[e] = start;
        start += element_node_count(s.m_elemtypes[e]);
    }
    starts_[s.m_nelements] = start;
    return true;
}

int CellRecords::global_nodes(int64_t e, int64_t globals[kMaxElementNodes]) const {
    const ConvertState& s = c_.state;
    if (c_.traits.structured) {
        // Corners from the first corner o: (0,0,0) (1,0,0) (1,1,0) (0,1,0),
        // then, for a 3-D grid, the same one layer (d1 d2 nodes) up.
        const int64_t o = s.m_cell_first_node[e], d1 = s.m_grid.dim1, d12 = s.m_grid.dim1 * s.m_grid.dim2;
        const int64_t quad[4] = {o, o + 1, o + d1 + 1, o + d1};
        const int corners = s.m_grid.ndim == 2 ? 4 : 8;
        for (int k = 0; k < corners; ++k) globals[k] = quad[k % 4] + (k >= 4 ? d12 : 0);
        return corners;
    }
    const bool several = !starts_.empty();
    const int64_t start = several ? starts_[e] : e * s.m_elemcoms;
    const int64_t n = several ? starts_[e + 1] - start : s.m_elemcoms;
    for (int k = 0; k < n; ++k) globals[k] = s.m_connections[start + k];
    return static_cast<int>(n);
}

Status CellRecords::append(int v, int64_t begin, int64_t end, int64_t shift, std::vector<int32_t>& out) const {
    const ConvertState& s = c_.state;
    int64_t globals[kMaxElementNodes];
    for (int64_t i = begin; i < end; ++i) {
        const int64_t e = s.m_subvolume_elems[i];
        const int count = global_nodes(e, globals);
        for (int k = 0; k < count; ++k) {
            // The division listed every node of the sub-volume's elements.
            const int64_t local = s.m_nodes_trans[globals[k] - 1];
            assert(local >= 1);
            if (local - 1 + shift > INT32_MAX) {
                log_message(LOG_ERROR, "sub-volume %d of the merged blocks has more nodes than 32-bit indices hold.\n",
                            v + 1);
                return false;
            }
            out.push_back(static_cast<int32_t>(local - 1 + shift));
        }
    }
    return true;
}

// ---- sub-volume bookkeeping ----

int leaf_of(const ConvertState& s, int v) { return static_cast<int>(s.m_tree_size - s.m_nvolumes + v); }

int64_t* block_node_offset(Conversion& c, int v) {
    std::vector<int64_t>& table = c.merge.node_offset;
    const ConvertState& s = c.state;
    if (v < 0 || v >= s.m_nvolumes) return nullptr;
    if (static_cast<int64_t>(table.size()) != s.m_nvolumes) {
        if (s.m_block != 0) return nullptr;  // the earlier blocks' counts are lost
        table.assign(static_cast<size_t>(s.m_nvolumes), 0);
    }
    return &table[static_cast<size_t>(v)];
}

}  // namespace writers

using namespace writers;

Status write_geom(Conversion& c, const CellRecords& records, int subvol, int /*nvolumes*/, int /*leaf*/,
                  int64_t cells, int64_t nodes, int64_t node_offset, int64_t elem_offset) {
    const int V = c.state.m_nvolumes;
    const int v = subvol - 1;
    // Later blocks add their records to the files of block 0.
    const char* mode = c.traits.blocked && c.state.m_block > 0 ? "ab" : "wb";
    const std::string base = geom_base(c, subvol, V);
    {
        PooledWriter coord(c.writers);
        if (!coord->open(out_path(c, base + "_coord.dat"), mode) ||
            !write_node_records(c.state, *coord, nodes, node_offset) || !coord->close())
            return RC_ERROR;
    }
    int64_t shift = 0;
    if (!take_block_shift(c, v, nodes, shift)) return RC_ERROR;
    PooledWriter connect(c.writers);
    if (!connect->open(out_path(c, base + "_connect.dat"), mode) ||
        !write_connect_file(records, *connect, v, cells, elem_offset, shift) || !connect->close())
        return RC_ERROR;
    return RC_OK;
}

Status skip_geom(Conversion& c, int subvol, int64_t nodes) {
    int64_t shift = 0;
    return take_block_shift(c, subvol - 1, nodes, shift);
}

Status set_geom(Conversion& c, const CellRecords& records, int leaf, int64_t nodes, int64_t cells,
                int64_t node_offset, int64_t elem_offset) {
    ConvertState& s = c.state;
    const int v = subvolume_of_leaf(s, leaf);
    if (v < 0) {
        log_message(LOG_ERROR, "octree node %d is not a leaf of the %d sub-volumes.\n", leaf, s.m_nvolumes);
        return RC_ERROR;
    }
    s.m_subvolume_coord.resize(3 * static_cast<size_t>(nodes));
    for (int64_t p = 0; p < nodes; ++p) {
        const float* xyz = &s.m_coords[3 * static_cast<size_t>(s.m_subvolume_nodes[node_offset + p])];
        std::copy(xyz, xyz + 3, &s.m_subvolume_coord[3 * static_cast<size_t>(p)]);
    }
    int64_t shift = 0;
    if (!take_block_shift(c, v, nodes, shift)) return RC_ERROR;
    s.m_subvolume_connect.clear();
    if (!records.append(v, elem_offset, elem_offset + cells, shift, s.m_subvolume_connect)) return RC_ERROR;
    assert(static_cast<int64_t>(s.m_subvolume_connect.size()) == s.m_conns_per_subvolume[v]);
    return RC_OK;
}

Status write_kvsml_value(Conversion& c, int step, int subvol, int /*nvolumes*/, int64_t nodes, int64_t node_offset) {
    const ConvertState& s = c.state;
    const ValueSelection sel = select_values(c);
    const std::string base = value_base(c, step, subvol, s.m_nvolumes);

    if (!c.multi_block()) {
        PooledWriter out(c.writers);
        if (!out->open(out_path(c, base + "_value.dat"), "wb")) return RC_ERROR;
        if (nodes > 0 && !write_value_block(s, *out, sel, nodes, node_offset)) return RC_ERROR;
        return out->close();
    }

    // Several blocks: every block adds its nodes to value-part files, which
    // the last block joins into the value file.  All kinds (kind after kind)
    // use one part per kind, so that the joined file is kind-major over all
    // blocks' nodes; a node-major selection needs only part 000.
    const int parts = sel.kind_major ? s.m_nkinds : 1;
    const char* mode = s.m_block > 0 ? "ab" : "wb";
    std::vector<std::string> part_paths;
    for (int k = 0; k < parts; ++k) {
        part_paths.push_back(out_path(c, strprintf("%s_value.%03d.tmp", base.c_str(), k)));
        ValueSelection one = sel;
        if (sel.kind_major) {
            one.first = k;
            one.count = 1;
        }
        PooledWriter part(c.writers);
        if (!part->open(part_paths.back(), mode) || !write_value_block(s, *part, one, nodes, node_offset) ||
            !part->close())
            return RC_ERROR;
    }
    if (s.m_block != s.m_nblocks - 1) return RC_OK;

    std::printf("\nConcatenating multi grid components...\n");
    std::fflush(stdout);
    // After the last block's geometry the node-offset table holds the
    // sub-volume's nodes over all blocks, which fixes every part's size.
    const int64_t* all_nodes = block_node_offset(c, subvol - 1);
    if (!all_nodes) {
        log_message(LOG_ERROR, "the block node-offset table has no entry for sub-volume %d.\n", subvol);
        return RC_ERROR;
    }
    const int64_t part_bytes = 4 * *all_nodes * (sel.kind_major ? 1 : sel.count);
    PooledWriter out(c.writers);
    if (!out->open(out_path(c, base + "_value.dat"), "wb")) return RC_ERROR;
    for (const std::string& part : part_paths)
        if (!append_file(c, *out, part, part_bytes)) return RC_ERROR;
    c.state.filename = out->path();
    return out->close();
}

Status write_value_per_vol(Conversion& c, int group, int64_t nodes, int64_t node_offset) {
    const ValueSelection sel = select_values(c);
    PooledWriter out(c.writers);
    if (!out->open(group_file_path(c, group), "ab")) return RC_ERROR;
    if (nodes > 0 && !write_value_block(c.state, *out, sel, nodes, node_offset)) return RC_ERROR;
    return out->close();
}

Status set_value(Conversion& c, int64_t nodes, int64_t node_offset) {
    ConvertState& s = c.state;
    const ValueSelection sel = select_values(c);
    if (!allocate_array(s.m_subvolume_values, nodes * s.m_nkinds, "m_subvolume_values")) return RC_ERROR;
    fill_value_rows(s, s.m_subvolume_values.data(), sel, nodes, node_offset);
    return RC_OK;
}
