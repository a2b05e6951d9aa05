// Binary geometry and value files: the records of one sub-volume.
//
// Every file is a bare stream of 4-byte little-endian numbers (floats for
// coordinates and values, signed 32-bit integers for connectivity and the
// two header words of a layout-1 group file):
//
//   node record          x y z                      3 floats from m_coords (the node's row)
//   hexahedral cell      8 local node indices       structured 3-D grids
//   quadrilateral cell   4 local node indices       structured 2-D grids
//   element              its nodes' local indices   unstructured meshes
//
// A local index is the node's number within its sub-volume minus 1, so node
// record i of a sub-volume is the node with local index i.  Value blocks
// hold one sub-volume's nodes in the arrangement the component parameter
// selects (select_values).  The coordinates and values of a sub-volume's
// nodes are gathered from their rows (subvolume_rows: the nodes themselves,
// or the rows they share).
//
// The records are gathered into a thread's fixed staging buffers in tight
// loops and written a buffer at a time.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "core/convert_state.h"
#include "core/filter_param.h"
#include "core/unrolled_count.h"
#include "io/filter_log.h"
#include "io/filter_util.h"
#include "write/filter_writers.h"
#include "write/filter_writers_private.h"
#include "write/output_file_names.h"

namespace writers {

Status open_block_part(RecordFile& file, const std::string& path, int64_t expected_bytes) {
    if (!file.open(path)) {
        log_message(LOG_ERROR, "can not open %s.\n", path.c_str());
        return false;
    }
    if (file.size() != expected_bytes) {
        log_message(LOG_ERROR, "%s holds %lld bytes, the blocks wrote %lld.\n", path.c_str(),
                    static_cast<long long>(file.size()), static_cast<long long>(expected_bytes));
        return false;
    }
    return true;
}

namespace {

// Copies the whole file at `from`, which must hold expected_bytes, to out.
Status append_file(BinaryWriter& out, const std::string& from, int64_t expected_bytes) {
    RecordFile in;
    if (!open_block_part(in, from, expected_bytes)) return false;
    std::vector<char> chunk(1 << 20);
    for (int64_t left = expected_bytes; left > 0;) {
        const int64_t n = std::min<int64_t>(left, static_cast<int64_t>(chunk.size()));
        if (!in.read_in_record(chunk.data(), n, "the value part") || !out.write(chunk.data(), static_cast<size_t>(n)))
            return false;
        left -= n;
    }
    return true;
}

// rows[j][p] = kind first + j of node list[p], for p < m and j < kinds:
// the rows of m nodes, read once each, turned into `kinds` runs.  The
// values are PackedFloat: they may be a step file's record used in place,
// at any address.  The usual small kind counts get loops the compiler
// unrolls.  The rows are fetched 128 nodes ahead: a sub-volume's nodes jump
// through the mesh's numbering, and the processor does not foresee those
// jumps on its own.
constexpr size_t kRowsAhead = 128;

template <size_t Kinds>
void transpose_fixed(const PackedFloat* values, size_t K, size_t first, const int32_t* list, size_t m,
                     float* const* rows) {
    float* to[Kinds];
    for (size_t j = 0; j < Kinds; ++j) to[j] = rows[j];
    for (size_t p = 0; p < m; ++p) {
        if (p + kRowsAhead < m) __builtin_prefetch(values + static_cast<size_t>(list[p + kRowsAhead]) * K + first);
        const PackedFloat* row = values + static_cast<size_t>(list[p]) * K + first;
        for (size_t j = 0; j < Kinds; ++j) to[j][p] = row[j];
    }
}

#if defined(__SSE__)
// Four kinds, four nodes at a time: the four rows' floats are loaded as
// vectors and turned into the four kinds' runs with the processor's shuffles.
template <>
void transpose_fixed<4>(const PackedFloat* values, size_t K, size_t first, const int32_t* list, size_t m,
                        float* const* rows) {
    float* const r0 = rows[0];
    float* const r1 = rows[1];
    float* const r2 = rows[2];
    float* const r3 = rows[3];
    const PackedFloat* base = values + first;
    size_t p = 0;
    for (; p + 4 <= m; p += 4) {
        if (p + kRowsAhead + 4 <= m)
            for (size_t q = 0; q < 4; ++q)
                __builtin_prefetch(base + static_cast<size_t>(list[p + kRowsAhead + q]) * K);
        __m128 a = load_packed4(base + static_cast<size_t>(list[p]) * K);
        __m128 b = load_packed4(base + static_cast<size_t>(list[p + 1]) * K);
        __m128 c = load_packed4(base + static_cast<size_t>(list[p + 2]) * K);
        __m128 d = load_packed4(base + static_cast<size_t>(list[p + 3]) * K);
        _MM_TRANSPOSE4_PS(a, b, c, d);
        _mm_storeu_ps(r0 + p, a);
        _mm_storeu_ps(r1 + p, b);
        _mm_storeu_ps(r2 + p, c);
        _mm_storeu_ps(r3 + p, d);
    }
    for (; p < m; ++p) {
        const PackedFloat* row = base + static_cast<size_t>(list[p]) * K;
        r0[p] = row[0];
        r1[p] = row[1];
        r2[p] = row[2];
        r3[p] = row[3];
    }
}
#endif

// The rows to their own places, for 1 to kMaxUnrolledCount kinds.
void transpose_rows(const PackedFloat* values, size_t K, size_t first, size_t kinds, const int32_t* list, size_t m,
                    float* const* rows) {
    with_unrolled_count(
        kinds, [&](auto k) { transpose_fixed<decltype(k)::value>(values, K, first, list, m, rows); }, [] {});
}

// The rows one after the other: stage[j * m + p].
void transpose(const PackedFloat* values, size_t K, size_t first, size_t kinds, const int32_t* list, size_t m,
               float* stage) {
    if (kinds <= kMaxUnrolledCount) {
        float* rows[kMaxUnrolledCount];
        for (size_t j = 0; j < kinds; ++j) rows[j] = stage + j * m;
        return transpose_rows(values, K, first, kinds, list, m, rows);
    }
    for (size_t p = 0; p < m; ++p) {
        const PackedFloat* row = values + static_cast<size_t>(list[p]) * K + first;
        for (size_t j = 0; j < kinds; ++j) stage[j * m + p] = row[j];
    }
}

// The kind-major block of kinds [first, first + count) of the nodes
// list[0 ... n), whose first byte goes to byte file_offset of the file,
// through put_at(offset in the block in bytes, data, bytes).  A block that
// fits the stage goes out in one write.  A larger one is gathered
// kRowsPerPass kinds at a time, all of them in one pass over the nodes, and
// every kind's row is written as an aligned run of its own.
template <typename PutAt>
Status gather_kind_major(const ConvertState& s, const int32_t* list, int64_t n, int32_t first, int32_t count,
                         RecordScratch& scratch, int64_t file_offset, PutAt&& put_at) {
    const size_t nodes = static_cast<size_t>(n), kinds = static_cast<size_t>(count);
    if (nodes == 0 || kinds == 0) return true;
    const size_t K = static_cast<size_t>(s.m_nkinds);
    const PackedFloat* values = s.m_values.data();
    if (kinds * nodes <= RecordScratch::kStageValues) {
        transpose(values, K, static_cast<size_t>(first), kinds, list, nodes, scratch.floats.data());
        return put_at(0, scratch.floats.data(), kinds * nodes * sizeof(float));
    }
    static_assert(RecordScratch::kRowsPerPass <= kMaxUnrolledCount, "transpose_rows takes the rows of one pass");
    constexpr size_t kRegion = RecordScratch::kRowRegionValues;
    for (size_t k0 = 0; k0 < kinds; k0 += RecordScratch::kRowsPerPass) {
        const size_t pass = std::min(RecordScratch::kRowsPerPass, kinds - k0);
        std::vector<AlignedRun<float>> runs;
        runs.reserve(pass);
        for (size_t j = 0; j < pass; ++j)
            runs.emplace_back(scratch.floats.data() + j * kRegion, kRegion,
                              file_offset + static_cast<int64_t>(4 * (k0 + j) * nodes));
        float* to[RecordScratch::kRowsPerPass];
        for (size_t p0 = 0; p0 < nodes;) {
            size_t m = nodes - p0;
            for (size_t j = 0; j < pass; ++j) m = std::min(m, runs[j].room());
            for (size_t j = 0; j < pass; ++j) to[j] = runs[j].end();
            transpose_rows(values, K, static_cast<size_t>(first) + k0, pass, list + p0, m, to);
            p0 += m;
            for (size_t j = 0; j < pass; ++j) {
                const int64_t row_at = static_cast<int64_t>(4 * (k0 + j) * nodes);
                runs[j].grow(m);
                auto put_row = [&](int64_t at, const float* v, size_t bytes) { return put_at(row_at + at, v, bytes); };
                if (!runs[j].flush(put_row, p0 == nodes)) return false;
            }
        }
    }
    return true;
}

// Kinds [first, first + count) of each node, node after node, through
// put(data, bytes) in writes that end on aligned offsets of the file (the
// block starts at byte file_offset).
template <typename Put>
Status gather_node_major(const ConvertState& s, const int32_t* list, int64_t n, int32_t first, int32_t count,
                         float* stage, size_t room, int64_t file_offset, Put&& put) {
    const PackedFloat* values = s.m_values.data();
    const size_t K = static_cast<size_t>(s.m_nkinds);
    const size_t per_node = static_cast<size_t>(count);
    if (per_node == 0) return true;
    auto copy_node = [&](float* to, size_t p) {
        const PackedFloat* row = values + static_cast<size_t>(list[p]) * K + static_cast<size_t>(first);
        std::memcpy(to, row, per_node * sizeof(float));
    };
    if (per_node > room) {  // a node whose kinds do not fit the stage
        std::vector<float> wide(per_node);
        for (size_t p = 0; p < static_cast<size_t>(n); ++p) {
            copy_node(wide.data(), p);
            if (!put(wide.data(), per_node * sizeof(float))) return false;
        }
        return true;
    }
    AlignedRun<float> run(stage, room, file_offset);
    auto put_run = [&](int64_t, const float* v, size_t bytes) { return put(v, bytes); };
    for (size_t p0 = 0; p0 < static_cast<size_t>(n);) {
        if (!run.make_room(per_node, put_run)) return false;
        const size_t m = std::min(run.room() / per_node, static_cast<size_t>(n) - p0);
        float* to = run.end();
        for (size_t p = 0; p < m; ++p) copy_node(to + p * per_node, p0 + p);
        run.grow(m * per_node);
        p0 += m;
    }
    return run.flush(put_run, true);
}

}  // namespace

// ---- file names ----

std::string path_in_output(const PassView& c, const std::string& name) { return path_join(c.param.out_dir, name); }

std::string geom_base(const PassView& c, int subvol, int nvolumes) {
    return output_names::subvolume_base(c.pass.out_prefix, subvol, nvolumes);
}

std::string value_base(const PassView& c, int step, int subvol, int nvolumes) {
    return output_names::subvolume_step_base(c.pass.out_prefix, step, subvol, nvolumes);
}

std::string group_file_path(const PassView& c, int group) {
    return path_in_output(c, output_names::group_file(c.pass.out_prefix, group + 1, c.pass.out_num));
}

std::string layout2_coord_path(const PassView& c) {
    return path_in_output(c, output_names::whole_geometry_file(c.pass.out_prefix, "coord"));
}
std::string layout2_connect_path(const PassView& c) {
    return path_in_output(c, output_names::whole_geometry_file(c.pass.out_prefix, "connect"));
}
std::string layout2_value_path(const PassView& c, int step) {
    return path_in_output(c, output_names::whole_value_file(c.pass.out_prefix, step));
}

// ---- scratch ----

bool RecordScratch::ready() { return floats.allocate(kFloatValues) && ints.allocate(kStageValues); }

// ---- value blocks ----

Status put_value_block(const ConvertState& s, const ValueSelection& sel, int64_t nodes, int64_t node_offset,
                       RecordScratch& scratch, PieceOut& out) {
    const int32_t* list = subvolume_rows(s, node_offset);
    if (sel.kind_major)
        return gather_kind_major(s, list, nodes, sel.first, sel.count, scratch, out.file_offset_at(0),
                                 [&](int64_t at, const float* v, size_t bytes) { return out.put_at(at, v, bytes); });
    return gather_node_major(s, list, nodes, sel.first, sel.count, scratch.stage(), RecordScratch::kStageValues,
                             out.next_file_offset(), [&](const float* v, size_t bytes) { return out.put(v, bytes); });
}

Status put_value_rows(const ConvertState& s, const ValueSelection& sel, int64_t nodes, int64_t node_offset,
                      RecordScratch& scratch, PieceOut& out) {
    const int32_t* list = subvolume_rows(s, node_offset);
    // Rows of kinds outside the selection are zeros; a selection of every
    // kind (the usual one) has none, and the stage is cleared only as far as
    // the zeros reach.
    auto zeros = [&](int64_t first_row, int64_t rows) -> Status {
        const int64_t total = rows * nodes;
        if (total <= 0) return true;
        const int64_t from = 4 * first_row * nodes;
        AlignedRun<float> run(scratch.stage(), RecordScratch::kStageValues, out.file_offset_at(from));
        const int64_t staged = std::min<int64_t>(total, static_cast<int64_t>(RecordScratch::kStageValues));
        std::fill_n(scratch.stage(), staged, 0.0f);
        auto put = [&](int64_t at, const float* v, size_t bytes) { return out.put_at(from + at, v, bytes); };
        for (int64_t left = total; left > 0;) {
            const int64_t n = std::min<int64_t>(left, static_cast<int64_t>(run.room()));
            run.grow(static_cast<size_t>(n));  // the staged numbers are zeros, and stay so as they move
            left -= n;
            if (!run.flush(put, left == 0)) return false;
        }
        return true;
    };
    const int64_t selected_from = 4 * int64_t{sel.first} * nodes;
    return zeros(0, sel.first) &&
           gather_kind_major(s, list, nodes, sel.first, sel.count, scratch, out.file_offset_at(selected_from),
                             [&](int64_t at, const float* v, size_t bytes) {
                                 return out.put_at(selected_from + at, v, bytes);
                             }) &&
           zeros(sel.first + sel.count, s.m_nkinds - sel.first - sel.count);
}

void fill_value_rows(const ConvertState& s, float* dest, const ValueSelection& sel, int64_t nodes,
                     int64_t node_offset) {
    const size_t kinds = static_cast<size_t>(s.m_nkinds);
    const size_t n = static_cast<size_t>(nodes);
    std::fill(dest, dest + kinds * n, 0.0f);
    if (n == 0 || sel.count <= 0) return;
    // The selected rows, in place.
    transpose(s.m_values.data(), kinds, static_cast<size_t>(sel.first), static_cast<size_t>(sel.count),
              subvolume_rows(s, node_offset), n, dest + static_cast<size_t>(sel.first) * n);
}

Status write_value_block(const ConvertState& s, BinaryWriter& out, const ValueSelection& sel, int64_t nodes,
                         int64_t node_offset) {
    std::vector<float> stage(RecordScratch::kStageValues);
    const int32_t* list = subvolume_rows(s, node_offset);
    if (!sel.kind_major)
        return gather_node_major(s, list, nodes, sel.first, sel.count, stage.data(), stage.size(), 0,
                                 [&](const float* v, size_t bytes) {
                                     return write_floats(out, v, bytes / sizeof(float));
                                 });
    // A buffered writer takes the block front to back: kind after kind.
    const size_t K = static_cast<size_t>(s.m_nkinds);
    for (int32_t k = sel.first; k < sel.first + sel.count; ++k)
        for (int64_t p0 = 0; p0 < nodes; p0 += static_cast<int64_t>(stage.size())) {
            const size_t m = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(stage.size()), nodes - p0));
            transpose(s.m_values.data(), K, static_cast<size_t>(k), 1, list + p0, m, stage.data());
            if (!write_floats(out, stage.data(), m)) return false;
        }
    return true;
}

// ---- node and element records ----

Status put_node_records(const ConvertState& s, int64_t nodes, int64_t node_offset, RecordScratch& scratch,
                        PieceOut& out) {
    const int32_t* list = subvolume_rows(s, node_offset);
    const float* coords = s.m_coords.data();
    AlignedRun<float> run(scratch.stage(), RecordScratch::kStageValues, out.next_file_offset());
    auto put = [&](int64_t, const float* v, size_t bytes) { return out.put(v, bytes); };
    for (int64_t p0 = 0; p0 < nodes;) {
        if (!run.make_room(3, put)) return false;
        const int64_t m = std::min(static_cast<int64_t>(run.room() / 3), nodes - p0);
        float* stage = run.end();
        for (int64_t p = 0; p < m; ++p) {
            // The nodes jump through the mesh's numbering as the value rows do.
            if (p0 + p + static_cast<int64_t>(kRowsAhead) < nodes)
                __builtin_prefetch(coords + 3 * static_cast<size_t>(list[p0 + p + static_cast<int64_t>(kRowsAhead)]));
            const float* xyz = coords + 3 * static_cast<size_t>(list[p0 + p]);
            stage[3 * p] = xyz[0];
            stage[3 * p + 1] = xyz[1];
            stage[3 * p + 2] = xyz[2];
        }
        run.grow(static_cast<size_t>(3 * m));
        p0 += m;
    }
    return run.flush(put, true);
}

CellRecords::CellRecords(const PassView& c) : division_(c.state), corners_(c) {}

Status CellRecords::prepare() { return corners_.prepare(); }

namespace {

// The loop of CellRecords::stage.  Inlined into the two copies below: one
// compiled for processors with the bit-count instruction, which the local
// numbers' lookups use once per connectivity entry, and one for the others.
//
// A mesh of one element type with closely numbered nodes and no shift (the
// usual case) takes a loop of its own, with the corner count and the
// lookup's pointers in registers.  The general loop's stores through `to`
// could change the corners' and numbers' members as far as the compiler
// knows, so it reloads them for every entry.
template <int Count>
[[gnu::always_inline]] inline int64_t stage_uniform(const PackedInt32* connections, const int32_t* elems, int64_t begin,
                                                    int64_t end, int count, const LocalNumbers::Dense numbers,
                                                    int32_t* to, size_t room, size_t& used) {
    const int64_t n = Count > 0 ? Count : count;
    int64_t i = begin;
    size_t at = used;
    for (; i < end && at + kMaxElementNodes <= room; ++i) {
        if (i + ElementCorners::kPrefetchAhead < end)
            ElementCorners::prefetch(connections + elems[i + ElementCorners::kPrefetchAhead] * n);
        const PackedInt32* entry = connections + elems[i] * n;
        for (int64_t k = 0; k < n; ++k)
            to[at + static_cast<size_t>(k)] = static_cast<int32_t>(numbers.of(int64_t{entry[k]} - 1));
        at += static_cast<size_t>(n);
    }
    used = at;
    return i;
}

[[gnu::always_inline]] inline int64_t stage_records(const ElementCorners& corners, const int32_t* elems, int v,
                                                    int64_t begin, int64_t end, int64_t shift,
                                                    const LocalNumbers& numbers, int32_t* to, size_t room,
                                                    size_t& used) {
    LocalNumbers::Dense dense;
    const PackedInt32* connections = corners.uniform_connections();
    if (connections && shift == 0 && numbers.dense(dense)) {
        switch (corners.count()) {
            case 8: return stage_uniform<8>(connections, elems, begin, end, 8, dense, to, room, used);
            case 4: return stage_uniform<4>(connections, elems, begin, end, 4, dense, to, room, used);
            default:
                return stage_uniform<0>(connections, elems, begin, end, corners.count(), dense, to, room,
                                        used);
        }
    }
    int64_t g[kMaxElementNodes];
    int64_t i = begin;
    // A shift makes the indices of a merged block; only those can overflow.
    const int64_t largest = shift > 0 ? INT32_MAX - shift : INT64_MAX;
    for (; i < end && used + kMaxElementNodes <= room; ++i) {
        corners.prefetch_ahead(elems, i, end);
        const int n = corners.corners(elems[i], g);
        for (int k = 0; k < n; ++k) {
            const int64_t local = numbers.of(g[k]);
            if (local > largest) {
                log_message(LOG_ERROR, "sub-volume %d of the merged blocks has more nodes than 32-bit indices hold.\n",
                            v + 1);
                return -1;
            }
            to[used++] = static_cast<int32_t>(local + shift);
        }
    }
    return i;
}

int64_t stage_records_plain(const ElementCorners& corners, const int32_t* elems, int v, int64_t begin, int64_t end,
                            int64_t shift, const LocalNumbers& numbers, int32_t* to, size_t room, size_t& used) {
    return stage_records(corners, elems, v, begin, end, shift, numbers, to, room, used);
}

#if POPCOUNT_DISPATCH
[[gnu::target("popcnt")]] int64_t stage_records_popcount(const ElementCorners& corners, const int32_t* elems, int v,
                                                         int64_t begin, int64_t end, int64_t shift,
                                                         const LocalNumbers& numbers, int32_t* to, size_t room,
                                                         size_t& used) {
    return stage_records(corners, elems, v, begin, end, shift, numbers, to, room, used);
}
#endif

}  // namespace

int64_t CellRecords::stage(int v, int64_t begin, int64_t end, int64_t shift, const LocalNumbers& numbers, int32_t* to,
                           size_t room, size_t& used) const {
    const int32_t* elems = division_.m_subvolume_elems.data();
#if POPCOUNT_DISPATCH
    if (processor_counts_bits())
        return stage_records_popcount(corners_, elems, v, begin, end, shift, numbers, to, room, used);
#endif
    return stage_records_plain(corners_, elems, v, begin, end, shift, numbers, to, room, used);
}

Status CellRecords::put(int v, int64_t begin, int64_t end, int64_t shift, const LocalNumbers& numbers,
                        RecordScratch& scratch, PieceOut& out) const {
    AlignedRun<int32_t> run(scratch.ints.data(), scratch.ints.size(), out.next_file_offset());
    auto put_run = [&](int64_t, const int32_t* v, size_t bytes) { return out.put(v, bytes); };
    for (int64_t i = begin; i < end;) {
        if (!run.make_room(kMaxElementNodes, put_run)) return false;
        size_t used = 0;
        i = stage(v, i, end, shift, numbers, run.end(), run.room(), used);
        if (i < 0) return false;
        run.grow(used);
    }
    return run.flush(put_run, true);
}

Status CellRecords::append(int v, int64_t begin, int64_t end, int64_t shift, const LocalNumbers& numbers,
                           std::vector<int32_t>& out) const {
    int64_t entries = 0;
    for (int64_t i = begin; i < end; ++i)
        entries += corners_.corner_count(division_.m_subvolume_elems[static_cast<size_t>(i)]);
    size_t used = out.size();
    out.resize(used + static_cast<size_t>(entries) + kMaxElementNodes);
    const bool ok = stage(v, begin, end, shift, numbers, out.data(), out.size(), used) == end;
    out.resize(used);
    return ok;
}

// ---- sub-volume bookkeeping ----

int leaf_of(const ConvertState& s, int v) { return static_cast<int>(s.m_tree_size - s.m_nvolumes + v); }

int64_t* block_node_offset(const PassView& c, OutputContext& out, int v) {
    std::vector<int64_t>& table = out.merge.node_offset;
    const ConvertState& s = c.state;
    if (v < 0 || v >= s.m_nvolumes) return nullptr;
    if (static_cast<int64_t>(table.size()) != s.m_nvolumes) {
        if (s.m_block != 0) return nullptr;  // the earlier blocks' counts are lost
        table.assign(static_cast<size_t>(s.m_nvolumes), 0);
    }
    return &table[static_cast<size_t>(v)];
}

Status take_block_shift(const PassView& c, OutputContext& out, int v, int64_t nodes, int64_t& shift) {
    shift = 0;
    if (!c.traits.blocked) return true;
    int64_t* entry = block_node_offset(c, out, v);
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

namespace {

// set_geom with the caller's local numbers.
Status fill_subvolume_geometry(const PassView& c, OutputContext& out, const CellRecords& records, int v,
                               int64_t nodes, int64_t cells, int64_t node_offset, int64_t elem_offset,
                               LocalNumbers& numbers) {
    const ConvertState& s = c.state;
    try {
        out.m_subvolume_coord.resize(3 * static_cast<size_t>(nodes));
    } catch (const std::bad_alloc&) {
        report_allocation_failure("m_subvolume_connect");
        return RC_ERROR;
    }
    const int32_t* rows = subvolume_rows(s, node_offset);
    for (int64_t p = 0; p < nodes; ++p) {
        const float* xyz = &s.m_coords[3 * static_cast<size_t>(rows[p])];
        std::copy(xyz, xyz + 3, &out.m_subvolume_coord[3 * static_cast<size_t>(p)]);
    }
    int64_t shift = 0;
    if (!take_block_shift(c, out, v, nodes, shift)) return RC_ERROR;
    numbers.assign(s.m_subvolume_nodes.data() + node_offset, nodes);
    out.m_subvolume_connect.clear();
    return records.append(v, elem_offset, elem_offset + cells, shift, numbers, out.m_subvolume_connect);
}

// The sub-volume index (from 0) of an octree leaf, -1 when it is no leaf.
int subvolume_of_leaf(const ConvertState& s, int leaf) {
    const int64_t v = leaf - (s.m_tree_size - s.m_nvolumes);
    return v >= 0 && v < s.m_nvolumes ? static_cast<int>(v) : -1;
}

}  // namespace

Status walk_subvolume_geometry(const PassView& c, OutputContext& out, const CellRecords& records, int v_begin,
                               int v_end, int64_t& node_offset, int64_t& elem_offset,
                               const std::function<Status(int v)>& emit) {
    const ConvertState& s = c.state;
    LocalNumbers numbers;
    for (int v = v_begin; v < v_end; ++v) {
        const int64_t nodes = s.m_nodes_per_subvolume[static_cast<size_t>(v)];
        const int64_t cells = s.m_elems_per_subvolume[static_cast<size_t>(v)];
        if (nodes > 0) {
            if (!fill_subvolume_geometry(c, out, records, v, nodes, cells, node_offset, elem_offset, numbers)) {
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

Status write_geom(const PassView& c, OutputContext& output, const CellRecords& records, int subvol, int /*nvolumes*/,
                  int /*leaf*/, int64_t cells, int64_t nodes, int64_t node_offset, int64_t elem_offset) {
    const ConvertState& s = c.state;
    const int v = subvol - 1;
    // Later blocks add their records to the files of block 0.
    const PositionalWriter::Open mode = c.traits.blocked && s.m_block > 0 ? PositionalWriter::Open::append
                                                                           : PositionalWriter::Open::create;
    const std::string base = geom_base(c, subvol, s.m_nvolumes);
    RecordScratch scratch;
    if (!scratch.ready()) {
        report_allocation_failure("m_subvolume_connect");
        return RC_ERROR;
    }
    auto piece = [&](PositionalWriter& file) {
        return mode == PositionalWriter::Open::append ? PieceOut::appending(file) : PieceOut(file, 0);
    };
    {
        PositionalWriter coord;
        PieceOut out = piece(coord);
        if (!coord.open(path_in_output(c, base + "_coord.dat"), mode) ||
            !put_node_records(s, nodes, node_offset, scratch, out) || !coord.close())
            return RC_ERROR;
    }
    int64_t shift = 0;
    if (!take_block_shift(c, output, v, nodes, shift)) return RC_ERROR;
    PositionalWriter connect;
    PieceOut out = piece(connect);
    scratch.numbers.assign(s.m_subvolume_nodes.data() + node_offset, nodes);
    return connect.open(path_in_output(c, base + "_connect.dat"), mode) &&
           records.put(v, elem_offset, elem_offset + cells, shift, scratch.numbers, scratch, out) && connect.close();
}

Status set_geom(const PassView& c, OutputContext& out, const CellRecords& records, int leaf, int64_t nodes,
                int64_t cells, int64_t node_offset, int64_t elem_offset) {
    const ConvertState& s = c.state;
    const int v = subvolume_of_leaf(s, leaf);
    if (v < 0) {
        log_message(LOG_ERROR, "octree node %d is not a leaf of the %d sub-volumes.\n", leaf, s.m_nvolumes);
        return RC_ERROR;
    }
    LocalNumbers numbers;
    return fill_subvolume_geometry(c, out, records, v, nodes, cells, node_offset, elem_offset, numbers);
}

Status write_kvsml_value(const PassView& c, OutputContext& output, int step, int subvol, int /*nvolumes*/,
                         int64_t nodes, int64_t node_offset) {
    const ConvertState& s = c.state;
    const ValueSelection sel = select_values(c);
    const std::string base = value_base(c, step, subvol, s.m_nvolumes);

    if (!c.multi_block()) {
        RecordScratch scratch;
        if (!scratch.ready()) {
            report_allocation_failure("m_subvolume_values");
            return RC_ERROR;
        }
        PositionalWriter file;
        PieceOut out(file, 0);
        if (!file.open(path_in_output(c, base + "_value.dat"), PositionalWriter::Open::create)) return RC_ERROR;
        if (nodes > 0 && !put_value_block(s, sel, nodes, node_offset, scratch, out)) return RC_ERROR;
        return file.close();
    }

    // Several blocks: every block adds its nodes to value-part files, which
    // the last block joins into the value file.  All kinds (kind after kind)
    // use one part per kind, so that the joined file is kind-major over all
    // blocks' nodes; a node-major selection needs only part 000.
    const int parts = sel.kind_major ? s.m_nkinds : 1;
    const char* mode = s.m_block > 0 ? "ab" : "wb";
    std::vector<std::string> part_paths;
    for (int k = 0; k < parts; ++k) {
        part_paths.push_back(path_in_output(c, strprintf("%s_value.%03d.tmp", base.c_str(), k)));
        ValueSelection one = sel;
        if (sel.kind_major) {
            one.first = k;
            one.count = 1;
        }
        PooledWriter part(output.writers);
        if (!part->open(part_paths.back(), mode) || !write_value_block(s, *part, one, nodes, node_offset) ||
            !part->close())
            return RC_ERROR;
    }
    if (s.m_block != s.m_nblocks - 1) return RC_OK;

    std::printf("\nConcatenating multi grid components...\n");
    std::fflush(stdout);
    // After the last block's geometry the node-offset table holds the
    // sub-volume's nodes over all blocks, which fixes every part's size.
    const int64_t* all_nodes = block_node_offset(c, output, subvol - 1);
    if (!all_nodes) {
        log_message(LOG_ERROR, "the block node-offset table has no entry for sub-volume %d.\n", subvol);
        return RC_ERROR;
    }
    const int64_t part_bytes = 4 * *all_nodes * (sel.kind_major ? 1 : sel.count);
    PooledWriter out(output.writers);
    if (!out->open(path_in_output(c, base + "_value.dat"), "wb")) return RC_ERROR;
    for (const std::string& part : part_paths)
        if (!append_file(*out, part, part_bytes)) return RC_ERROR;
    return out->close();
}

Status write_value_per_vol(const PassView& c, int group, int64_t nodes, int64_t node_offset) {
    const ValueSelection sel = select_values(c);
    RecordScratch scratch;
    if (!scratch.ready()) {
        report_allocation_failure("m_subvolume_values");
        return RC_ERROR;
    }
    // The block goes behind what the file holds.
    PositionalWriter file;
    const std::string path = group_file_path(c, group);
    if (!file.open(path, PositionalWriter::Open::existing)) return RC_ERROR;
    const int64_t end = file.size();
    if (end < 0) {
        log_message(LOG_ERROR, "can not open %s.\n", path.c_str());
        return RC_ERROR;
    }
    PieceOut out(file, end);
    if (nodes > 0 && !put_value_block(c.state, sel, nodes, node_offset, scratch, out)) return RC_ERROR;
    return file.close();
}

Status set_value(const PassView& c, OutputContext& out, int64_t nodes, int64_t node_offset) {
    const ConvertState& s = c.state;
    const ValueSelection sel = select_values(c);
    if (!allocate_array(out.m_subvolume_values, nodes * s.m_nkinds, "m_subvolume_values")) return RC_ERROR;
    fill_value_rows(s, out.m_subvolume_values.data(), sel, nodes, node_offset);
    return RC_OK;
}
