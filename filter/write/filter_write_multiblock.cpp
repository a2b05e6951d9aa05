// Layouts 1 and 2 for PLOT3D data sets of several blocks.
//
// The blocks are converted one after the other, each through the whole
// driver, but the finished files must look exactly like those of one data
// set whose sub-volume v holds the cells and nodes of v of every block:
// per sub-volume the connectivity of block 0, then of block 1 (its indices
// shifted by the nodes block 0 gave that sub-volume), ..., then the node
// records of block 0, block 1, ...; and per step one value block over all
// blocks' nodes of the sub-volume in the usual arrangement.
//
// Every block therefore appends its records to part files in the output
// directory (created by block 0), and the last block joins them:
//
//   <prefix>_multiblock_geom.tmp          per block, per sub-volume with
//                                         nodes: connectivity (already
//                                         shifted), then node records
//   <prefix>_%05d_multiblock_value.tmp    per step; per block, per
//                                         sub-volume: the value block
//                                         (layout 1) or the value rows
//                                         (layout 2) of the block's nodes
//
// The joined files are written while the last block is converted: the
// geometry in its geometry output, the values of a step in that step, each
// sub-volume's records where OutputPlacement puts them for the counts of
// all blocks together.  The parts are deleted after joining when
// temp_delete is set.
//
// When several processes share the conversion, each one's parts hold only
// the sub-volumes it writes and carry its number (".%04d" after ".tmp"),
// and the shared files have been made beforehand by one of them.
#include <cstdio>
#include <new>
#include <vector>

#include "core/convert_state.h"
#include "core/filter_param.h"
#include "io/filter_log.h"
#include "io/filter_util.h"
#include "write/filter_writers.h"
#include "write/filter_writers_private.h"
#include "write/output_placement.h"

namespace writers {

namespace {

using BlockCounts = BlockMerge::BlockCounts;

bool is_last_block(const PassView& c) { return c.state.m_block == c.state.m_nblocks - 1; }
const char* part_mode(const PassView& c) { return c.state.m_block == 0 ? "wb" : "ab"; }

// The process's own parts when several processes share the conversion.
std::string part_path(const PassView& c, const std::string& name) {
    if (!c.shared_among_processes()) return path_in_output(c, name);
    return path_in_output(c, strprintf("%s.%04d", name.c_str(), c.parallel->rank()));
}
std::string geometry_part_path(const PassView& c) { return part_path(c, c.pass.out_prefix + "_multiblock_geom.tmp"); }
std::string value_part_path(const PassView& c, int step) {
    return part_path(c, strprintf("%s_%05d_multiblock_value.tmp", c.pass.out_prefix.c_str(), step));
}

// Sub-volumes v_begin ... v_end - 1, those the calls write.
struct Range {
    int begin = 0, end = 0;
};

Range range_of(const SubvolumeSet& which) {
    if (which.size() == 0) return {};
    return {which[0], which[which.size() - 1] + 1};
}

// Where the joined records go: the placement of the counts of all blocks.
OutputPlacement joined_placement(const PassView& c, const BlockMerge& merge) {
    const size_t V = static_cast<size_t>(std::max(c.state.m_nvolumes, 0));
    std::vector<int64_t> nodes(V, 0), conns(V, 0);
    for (const BlockCounts& b : merge.blocks)
        for (size_t v = 0; v < V && v < b.nodes.size(); ++v) {
            nodes[v] += b.nodes[v];
            conns[v] += b.conns[v];
        }
    return OutputPlacement(c, nodes, conns);
}

void remove_part(const PassView& c, const std::string& path) {
    if (c.param.temp_delete) std::remove(path.c_str());
}

// The blocks must arrive in order and be divided into the same sub-volumes.
Status check_block_sequence(const PassView& c, const BlockMerge& merge, size_t expected_blocks) {
    const std::vector<BlockCounts>& blocks = merge.blocks;
    if (blocks.size() != expected_blocks) {
        log_message(LOG_ERROR, "block %d of %d arrives after %zu converted blocks.\n", c.state.m_block + 1,
                    c.state.m_nblocks, blocks.size());
        return false;
    }
    if (!blocks.empty() && static_cast<int64_t>(blocks[0].nodes.size()) != c.state.m_nvolumes) {
        log_message(LOG_ERROR, "block %d has %d sub-volumes, block 1 had %zu.\n", c.state.m_block + 1,
                    c.state.m_nvolumes, blocks[0].nodes.size());
        return false;
    }
    return true;
}

// A part file opened for reading, whose size has been checked against the
// records the blocks wrote.
class PartReader {
public:
    Status open(const std::string& path, int64_t expected_bytes) {
        return open_block_part(file_, path, expected_bytes);
    }
    // Reads bytes at a position into dest.
    Status read_at(int64_t position, void* dest, size_t bytes) {
        if (bytes == 0) return true;
        return file_.seek(position, "a block part") &&
               file_.read_in_record(dest, static_cast<int64_t>(bytes), "a block part");
    }
    // Copies bytes at a position to out, a chunk at a time.
    Status copy_to(PieceOut& out, int64_t position, int64_t bytes) {
        std::vector<char> chunk(static_cast<size_t>(std::min<int64_t>(bytes, 1 << 20)));
        while (bytes > 0) {
            const size_t n = static_cast<size_t>(std::min<int64_t>(bytes, static_cast<int64_t>(chunk.size())));
            if (!read_at(position, chunk.data(), n) || !out.put(chunk.data(), n)) return false;
            position += static_cast<int64_t>(n);
            bytes -= static_cast<int64_t>(n);
        }
        return true;
    }

private:
    RecordFile file_;
};

// ---- geometry ----

int64_t block_geometry_bytes(const BlockCounts& b, Range r) {
    int64_t bytes = 0;
    for (int v = r.begin; v < r.end; ++v) bytes += 4 * (b.conns[v] + 3 * b.nodes[v]);
    return bytes;
}

// Position of each block's records of the next sub-volume in the part.
std::vector<int64_t> block_starts(const std::vector<int64_t>& block_bytes) {
    std::vector<int64_t> starts(block_bytes.size(), 0);
    for (size_t b = 1; b < block_bytes.size(); ++b) starts[b] = starts[b - 1] + block_bytes[b - 1];
    return starts;
}

// Copies sub-volume v's connectivity of every block and its node records of
// every block to their places, advancing each block's position.  The two
// files stay open from sub-volume to sub-volume (in layout 1 both are the
// group file).
Status join_subvolume_geometry(const PassView& c, const BlockMerge& merge, const OutputPlacement& place,
                               PartReader& part, std::vector<int64_t>& pos, int v, PositionalWriter& connect_file,
                               PositionalWriter& coord_file) {
    const std::vector<BlockCounts>& blocks = merge.blocks;
    const FilePiece connect = place.connectivity(v), coord = place.coordinates(v);
    if (connect.bytes + coord.bytes > 0) {
        PositionalWriter* out = open_for_pieces(connect_file, path_in_output(c, connect.file));
        if (!out) return false;
        PieceOut piece(*out, connect.offset);
        for (size_t b = 0; b < blocks.size(); ++b)
            if (!part.copy_to(piece, pos[b], 4 * blocks[b].conns[v])) return false;
        out = open_for_pieces(coord_file, path_in_output(c, coord.file));
        if (!out) return false;
        PieceOut nodes(*out, coord.offset);
        for (size_t b = 0; b < blocks.size(); ++b)
            if (!part.copy_to(nodes, pos[b] + 4 * blocks[b].conns[v], 12 * blocks[b].nodes[v])) return false;
    }
    for (size_t b = 0; b < blocks.size(); ++b) pos[b] += 4 * (blocks[b].conns[v] + 3 * blocks[b].nodes[v]);
    return true;
}

Status join_geometry(const PassView& c, const BlockMerge& merge, const std::string& part_path, Range r) {
    const std::vector<BlockCounts>& blocks = merge.blocks;
    std::vector<int64_t> bytes;
    int64_t total = 0;
    for (const BlockCounts& b : blocks) {
        bytes.push_back(block_geometry_bytes(b, r));
        total += bytes.back();
    }
    PartReader part;
    if (!part.open(part_path, total)) return false;
    std::vector<int64_t> pos = block_starts(bytes);
    const OutputPlacement place = joined_placement(c, merge);
    PositionalWriter connect, coord;
    for (int v = r.begin; v < r.end; ++v)
        if (!join_subvolume_geometry(c, merge, place, part, pos, v, connect, coord)) return false;
    const Status connect_closed = connect.close();
    return coord.close() && connect_closed;
}

// ---- values ----

// Floats per node of a block's value records, and whether they are rows
// (kind after kind) rather than node after node.
struct ValueShape {
    int64_t per_node = 0;
    bool rows = true;
};

ValueShape value_shape(const PassView& c, const ValueSelection& sel) {
    if (c.param.file_type == 2 || sel.kind_major) return {c.state.m_nkinds, true};
    return {sel.count, false};
}

Status write_block_values(const PassView& c, BinaryWriter& part, const ValueSelection& sel, Range r) {
    const ConvertState& s = c.state;
    std::vector<float> rows;
    int64_t node_offset = OutputPlacement(c).node_offset(r.begin);
    for (int v = r.begin; v < r.end; ++v) {
        const int64_t nodes = s.m_nodes_per_subvolume[v];
        if (c.param.file_type == 2) {
            if (!allocate_array(rows, nodes * s.m_nkinds, "m_subvolume_values")) return false;
            fill_value_rows(s, rows.data(), sel, nodes, node_offset);
            if (!write_floats(part, rows.data(), rows.size())) return false;
        } else if (!write_value_block(s, part, sel, nodes, node_offset)) {
            return false;
        }
        node_offset += nodes;
    }
    return true;
}

// Writes sub-volume v's value block over every block's nodes: rows are
// interleaved block by block within each row, node-major records simply
// follow each other.
Status join_subvolume_values(const std::vector<BlockCounts>& blocks, PartReader& part, std::vector<int64_t>& pos,
                             int v, const ValueShape& shape, std::vector<std::vector<float>>& seg, PieceOut& out) {
    const size_t B = blocks.size();
    for (size_t b = 0; b < B; ++b) {
        const int64_t floats = blocks[b].nodes[v] * shape.per_node;
        if (!allocate_array(seg[b], floats, "m_subvolume_values")) return false;
        if (!part.read_at(pos[b], seg[b].data(), 4 * static_cast<size_t>(floats))) return false;
        pos[b] += 4 * floats;
    }
    if (!shape.rows) {
        for (size_t b = 0; b < B; ++b)
            if (!out.put(seg[b].data(), 4 * seg[b].size())) return false;
        return true;
    }
    for (int64_t r = 0; r < shape.per_node; ++r)
        for (size_t b = 0; b < B; ++b) {
            const size_t n = static_cast<size_t>(blocks[b].nodes[v]);
            if (!out.put(seg[b].data() + static_cast<size_t>(r) * n, 4 * n)) return false;
        }
    return true;
}

Status join_values(const PassView& c, const BlockMerge& merge, const std::string& part_path, int step,
                   const ValueShape& shape, Range r) {
    const std::vector<BlockCounts>& blocks = merge.blocks;
    std::vector<int64_t> bytes;
    int64_t total = 0;
    for (const BlockCounts& b : blocks) {
        int64_t nodes = 0;
        for (int v = r.begin; v < r.end; ++v) nodes += b.nodes[v];
        bytes.push_back(4 * nodes * shape.per_node);
        total += bytes.back();
    }
    PartReader part;
    if (!part.open(part_path, total)) return false;
    std::vector<int64_t> pos = block_starts(bytes);
    std::vector<std::vector<float>> seg(blocks.size());
    const OutputPlacement place = joined_placement(c, merge);
    PositionalWriter file;
    for (int v = r.begin; v < r.end; ++v) {
        const FilePiece piece = place.values(v, step);
        if (piece.bytes == 0) continue;
        PositionalWriter* out = open_for_pieces(file, path_in_output(c, piece.file));
        if (!out) return false;
        PieceOut values(*out, piece.offset);
        if (!join_subvolume_values(blocks, part, pos, v, shape, seg, values)) return false;
    }
    return file.close();
}

}  // namespace

Status multiblock_geometry(const PassView& c, OutputContext& out, const CellRecords& records,
                           const SubvolumeSet& which) {
    const ConvertState& s = c.state;
    const int layout = c.param.file_type;
    if (s.m_block == 0) out.merge.blocks.clear();
    if (!check_block_sequence(c, out.merge, static_cast<size_t>(s.m_block))) return RC_ERROR;
    log_message(LOG_INFO, "|||| output (file_type=%d) start.\n", layout);

    BlockCounts counts;
    counts.nodes.assign(s.m_nodes_per_subvolume.begin(), s.m_nodes_per_subvolume.begin() + s.m_nvolumes);
    counts.conns.assign(s.m_conns_per_subvolume.begin(), s.m_conns_per_subvolume.begin() + s.m_nvolumes);
    out.merge.blocks.push_back(std::move(counts));
    const Range r = range_of(which);
    if (r.begin == r.end) {  // another process writes the geometry
        log_message(LOG_INFO, "|||| output (file_type=%d) end.\n", layout);
        return RC_OK;
    }

    const std::string part_path = geometry_part_path(c);
    BinaryWriter part;
    if (!part.open(part_path, part_mode(c))) return RC_ERROR;
    const OutputPlacement place(c);
    int64_t node_offset = place.node_offset(r.begin), elem_offset = place.elem_offset(r.begin);
    auto emit = [&](int) -> Status {
        return write_ints(part, out.m_subvolume_connect.data(), out.m_subvolume_connect.size()) &&
               write_floats(part, out.m_subvolume_coord.data(), out.m_subvolume_coord.size());
    };
    if (!walk_subvolume_geometry(c, out, records, r.begin, r.end, node_offset, elem_offset, emit) || !part.close())
        return RC_ERROR;

    if (is_last_block(c)) {
        // One process alone makes the joined files here; processes that
        // share the conversion have made them beforehand.
        if (!c.shared_among_processes() && !prepare_geometry_files(c)) return RC_ERROR;
        if (!join_geometry(c, out.merge, part_path, r)) return RC_ERROR;
        remove_part(c, part_path);
    }
    log_message(LOG_INFO, "|||| output (file_type=%d) end.\n", layout);
    return RC_OK;
}

Status multiblock_step_values(const PassView& c, OutputContext& out, int step, const SubvolumeSet& which) {
    const ConvertState& s = c.state;
    if (!check_block_sequence(c, out.merge, static_cast<size_t>(s.m_block) + 1)) return RC_ERROR;
    const ValueSelection sel = select_values(c);
    const Range r = range_of(which);

    const std::string part_path = value_part_path(c, step);
    BinaryWriter part;
    if (!part.open(part_path, part_mode(c)) || !write_block_values(c, part, sel, r) || !part.close())
        return RC_ERROR;
    if (!is_last_block(c)) return RC_OK;

    if (!c.shared_among_processes() && !prepare_step_files(c, step)) return RC_ERROR;
    if (!join_values(c, out.merge, part_path, step, value_shape(c, sel), r)) return RC_ERROR;
    remove_part(c, part_path);
    if (step == static_cast<int>(c.param.end_step)) out.merge.blocks.clear();
    return RC_OK;
}

}  // namespace writers
