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
// geometry in its geometry output, the values of a step in that step.  The
// parts are deleted after joining when Fparam.temp_delete is set.
#include <cstdio>
#include <new>
#include <vector>

#include "convert_state.h"
#include "filter_log.h"
#include "filter_param.h"
#include "filter_util.h"
#include "filter_writers.h"
#include "filter_writers_private.h"

namespace writers {

namespace {

// Node and connectivity counts per sub-volume of every block converted so
// far (block b at index b); they locate each block's records in the parts.
struct BlockCounts {
    std::vector<int64_t> nodes, conns;
};
std::vector<BlockCounts> g_blocks;

bool is_last_block() { return g_state.m_block == g_state.m_nblocks - 1; }
const char* part_mode() { return g_state.m_block == 0 ? "wb" : "ab"; }

std::string geometry_part_path() { return out_path(Fparam.out_prefix + "_multiblock_geom.tmp"); }
std::string value_part_path(int step) {
    return out_path(strprintf("%s_%05d_multiblock_value.tmp", Fparam.out_prefix.c_str(), step));
}

void remove_part(const std::string& path) {
    if (Fparam.temp_delete) std::remove(path.c_str());
}

// The blocks must arrive in order and be divided into the same sub-volumes.
bool check_block_sequence(size_t expected_blocks) {
    if (g_blocks.size() != expected_blocks) {
        log_message(LOG_ERROR, "block %d of %d arrives after %zu converted blocks.\n", g_state.m_block + 1,
                    g_state.m_nblocks, g_blocks.size());
        return false;
    }
    if (!g_blocks.empty() && static_cast<int64_t>(g_blocks[0].nodes.size()) != g_state.m_nvolumes) {
        log_message(LOG_ERROR, "block %d has %d sub-volumes, block 1 had %zu.\n", g_state.m_block + 1,
                    g_state.m_nvolumes, g_blocks[0].nodes.size());
        return false;
    }
    return true;
}

// A part file opened for reading, whose size has been checked against the
// records the blocks wrote.
class PartReader {
public:
    bool open(const std::string& path, int64_t expected_bytes) {
        path_ = path;
        g_state.filename = path;
        file_.reset(std::fopen(path.c_str(), "rb"));
        if (!file_) {
            log_message(LOG_ERROR, "can not open %s.\n", path.c_str());
            return false;
        }
        const int64_t size = file_size(file_.get());
        if (size != expected_bytes) {
            log_message(LOG_ERROR, "%s holds %lld bytes, the blocks wrote %lld.\n", path.c_str(),
                        static_cast<long long>(size), static_cast<long long>(expected_bytes));
            return false;
        }
        return true;
    }
    // Reads bytes at a position into dest.
    bool read_at(int64_t position, void* dest, size_t bytes) {
        if (bytes == 0) return true;
        if (fseeko(file_.get(), static_cast<off_t>(position), SEEK_SET) != 0 ||
            !read_exact(file_.get(), dest, bytes)) {
            log_message(LOG_ERROR, "can not read %s.\n", path_.c_str());
            return false;
        }
        return true;
    }
    // Copies bytes at a position to out, a chunk at a time.
    bool copy_to(BinaryWriter& out, int64_t position, int64_t bytes) {
        std::vector<char> chunk(static_cast<size_t>(std::min<int64_t>(bytes, 1 << 20)));
        while (bytes > 0) {
            const size_t n = static_cast<size_t>(std::min<int64_t>(bytes, static_cast<int64_t>(chunk.size())));
            if (!read_at(position, chunk.data(), n) || !out.write(chunk.data(), n)) return false;
            position += static_cast<int64_t>(n);
            bytes -= static_cast<int64_t>(n);
        }
        return true;
    }

private:
    std::string path_;
    FilePtr file_;
};

// ---- geometry ----

int64_t block_geometry_bytes(const BlockCounts& b) {
    int64_t bytes = 0;
    for (size_t v = 0; v < b.nodes.size(); ++v) bytes += 4 * (b.conns[v] + 3 * b.nodes[v]);
    return bytes;
}

// Position of each block's records of the next sub-volume in the part.
std::vector<int64_t> block_starts(const std::vector<int64_t>& block_bytes) {
    std::vector<int64_t> starts(block_bytes.size(), 0);
    for (size_t b = 1; b < block_bytes.size(); ++b) starts[b] = starts[b - 1] + block_bytes[b - 1];
    return starts;
}

// Copies sub-volume v's connectivity of every block to connect and its node
// records of every block to coord, advancing each block's position.
bool join_subvolume_geometry(PartReader& part, std::vector<int64_t>& pos, int v, BinaryWriter& connect,
                             BinaryWriter& coord) {
    for (size_t b = 0; b < g_blocks.size(); ++b)
        if (!part.copy_to(connect, pos[b], 4 * g_blocks[b].conns[v])) return false;
    for (size_t b = 0; b < g_blocks.size(); ++b)
        if (!part.copy_to(coord, pos[b] + 4 * g_blocks[b].conns[v], 12 * g_blocks[b].nodes[v])) return false;
    for (size_t b = 0; b < g_blocks.size(); ++b) pos[b] += 4 * (g_blocks[b].conns[v] + 3 * g_blocks[b].nodes[v]);
    return true;
}

bool join_geometry(const std::string& part_path) {
    std::vector<int64_t> bytes;
    int64_t total = 0;
    for (const BlockCounts& b : g_blocks) {
        bytes.push_back(block_geometry_bytes(b));
        total += bytes.back();
    }
    PartReader part;
    if (!part.open(part_path, total)) return false;
    std::vector<int64_t> pos = block_starts(bytes);
    const ConvertState& s = g_state;

    if (Fparam.file_type == 2) {
        BinaryWriter coord, connect;
        if (!coord.open(layout2_coord_path(), "wb") || !connect.open(layout2_connect_path(), "wb")) return false;
        for (int v = 0; v < s.m_nvolumes; ++v)
            if (!join_subvolume_geometry(part, pos, v, connect, coord)) return false;
        return coord.close() && connect.close();
    }
    for (int64_t i = 0; i < Fparam.out_num; ++i) {
        PooledWriter group;
        if (!group->open(group_file_path(static_cast<int>(i)), "wb")) return false;
        const int32_t header[2] = {s.m_vol_start[i], s.m_vol_end[i]};
        if (!group->write_i32s(header, 2)) return false;
        for (int v = s.m_vol_start[i]; v <= s.m_vol_end[i]; ++v)
            if (!join_subvolume_geometry(part, pos, v, *group, *group)) return false;
        if (!group->close()) return false;
    }
    return true;
}

// ---- values ----

// Floats per node of a block's value records, and whether they are rows
// (kind after kind) rather than node after node.
struct ValueShape {
    int64_t per_node = 0;
    bool rows = true;
};

ValueShape value_shape(const ValueSelection& sel) {
    if (Fparam.file_type == 2 || sel.kind_major) return {g_state.m_nkinds, true};
    return {sel.count, false};
}

bool write_block_values(BinaryWriter& part, const ValueSelection& sel) {
    const ConvertState& s = g_state;
    std::vector<float> rows;
    int64_t node_offset = 0;
    for (int v = 0; v < s.m_nvolumes; ++v) {
        const int64_t nodes = s.m_nodes_per_subvolume[v];
        if (!check_value_nodes(nodes, node_offset)) return false;
        if (Fparam.file_type == 2) {
            try {
                rows.resize(static_cast<size_t>(nodes) * static_cast<size_t>(s.m_nkinds));
            } catch (const std::bad_alloc&) {
                log_message(LOG_ERROR, "can not allocate memory(m_subvolume_values).\n");
                return false;
            }
            fill_value_rows(rows.data(), sel, nodes, node_offset);
            if (!write_floats(part, rows.data(), rows.size())) return false;
        } else if (!write_value_block(part, sel, nodes, node_offset)) {
            return false;
        }
        node_offset += nodes;
    }
    return true;
}

// Writes sub-volume v's value block over every block's nodes: rows are
// interleaved block by block within each row, node-major records simply
// follow each other.
bool join_subvolume_values(PartReader& part, std::vector<int64_t>& pos, int v, const ValueShape& shape,
                           std::vector<std::vector<float>>& seg, BinaryWriter& out) {
    const size_t B = g_blocks.size();
    for (size_t b = 0; b < B; ++b) {
        const int64_t floats = g_blocks[b].nodes[v] * shape.per_node;
        try {
            seg[b].resize(static_cast<size_t>(floats));
        } catch (const std::bad_alloc&) {
            log_message(LOG_ERROR, "can not allocate memory(m_subvolume_values).\n");
            return false;
        }
        if (!part.read_at(pos[b], seg[b].data(), 4 * static_cast<size_t>(floats))) return false;
        pos[b] += 4 * floats;
    }
    if (!shape.rows) {
        for (size_t b = 0; b < B; ++b)
            if (!write_floats(out, seg[b].data(), seg[b].size())) return false;
        return true;
    }
    for (int64_t r = 0; r < shape.per_node; ++r)
        for (size_t b = 0; b < B; ++b) {
            const size_t n = static_cast<size_t>(g_blocks[b].nodes[v]);
            if (!write_floats(out, seg[b].data() + static_cast<size_t>(r) * n, n)) return false;
        }
    return true;
}

bool join_values(const std::string& part_path, int step, const ValueShape& shape) {
    std::vector<int64_t> bytes;
    int64_t total = 0;
    for (const BlockCounts& b : g_blocks) {
        int64_t nodes = 0;
        for (int64_t n : b.nodes) nodes += n;
        bytes.push_back(4 * nodes * shape.per_node);
        total += bytes.back();
    }
    PartReader part;
    if (!part.open(part_path, total)) return false;
    std::vector<int64_t> pos = block_starts(bytes);
    std::vector<std::vector<float>> seg(g_blocks.size());
    const ConvertState& s = g_state;

    if (Fparam.file_type == 2) {
        BinaryWriter out;
        if (!out.open(layout2_value_path(step), "wb")) return false;
        for (int v = 0; v < s.m_nvolumes; ++v)
            if (!join_subvolume_values(part, pos, v, shape, seg, out)) return false;
        return out.close();
    }
    for (int64_t i = 0; i < Fparam.out_num; ++i) {
        PooledWriter group;
        if (!group->open(group_file_path(static_cast<int>(i)), "ab")) return false;
        for (int v = s.m_vol_start[i]; v <= s.m_vol_end[i]; ++v)
            if (!join_subvolume_values(part, pos, v, shape, seg, *group)) return false;
        if (!group->close()) return false;
    }
    return true;
}

}  // namespace

int multiblock_geometry() {
    const ConvertState& s = g_state;
    const int layout = Fparam.file_type;
    if (layout == 1 && !check_groups()) return RC_ERROR;
    if (s.m_block == 0) g_blocks.clear();
    if (!check_block_sequence(static_cast<size_t>(s.m_block))) return RC_ERROR;
    log_message(LOG_INFO, "|||| output (file_type=%d) start.\n", layout);

    BlockCounts counts;
    counts.nodes.assign(s.m_nodes_per_subvolume.begin(), s.m_nodes_per_subvolume.begin() + s.m_nvolumes);
    counts.conns.assign(s.m_conns_per_subvolume.begin(), s.m_conns_per_subvolume.begin() + s.m_nvolumes);

    const std::string part_path = geometry_part_path();
    BinaryWriter part;
    if (!part.open(part_path, part_mode())) return RC_ERROR;
    int64_t node_offset = 0, elem_offset = 0;
    auto emit = [&](int) {
        return write_ints(part, s.m_subvolume_connect.data(), s.m_subvolume_connect.size()) &&
               write_floats(part, s.m_subvolume_coord.data(), s.m_subvolume_coord.size());
    };
    if (!walk_subvolume_geometry(0, s.m_nvolumes, node_offset, elem_offset, emit) || !part.close()) return RC_ERROR;
    g_blocks.push_back(std::move(counts));

    if (is_last_block()) {
        if (!join_geometry(part_path)) return RC_ERROR;
        remove_part(part_path);
    }
    log_message(LOG_INFO, "|||| output (file_type=%d) end.\n", layout);
    return RC_OK;
}

int multiblock_step_values(int step) {
    const ConvertState& s = g_state;
    if (Fparam.file_type == 1 && !check_groups()) return RC_ERROR;
    if (!check_block_sequence(static_cast<size_t>(s.m_block) + 1)) return RC_ERROR;
    ValueSelection sel;
    if (!select_values(sel)) return RC_ERROR;

    const std::string part_path = value_part_path(step);
    BinaryWriter part;
    if (!part.open(part_path, part_mode()) || !write_block_values(part, sel) || !part.close()) return RC_ERROR;
    if (!is_last_block()) return RC_OK;

    if (!join_values(part_path, step, value_shape(sel))) return RC_ERROR;
    remove_part(part_path);
    if (step == static_cast<int>(Fparam.end_step)) g_blocks.clear();
    return RC_OK;
}

}  // namespace writers
