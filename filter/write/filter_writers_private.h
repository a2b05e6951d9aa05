// Pieces shared by the writer files: output file names, the records of one
// sub-volume (node records, element records with local node indices, value
// blocks) built in a thread's staging buffers and written to their place,
// and the walk over the sub-volumes of the block merges.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/conversion.h"
#include "core/element_corners.h"
#include "division/subvolume_nodes.h"
#include "io/binary_records.h"
#include "io/writer_pool.h"
#include "write/aligned_run.h"
#include "write/filter_writers.h"
#include "write/output_placement.h"

namespace writers {

// ---- file names (all in the output directory, starting with the pass's prefix) ----

// "<prefix>_%07d_%07d": the base of the coordinate and connectivity files of
// sub-volume n (from 1) out of nvolumes.
[[nodiscard]] std::string geom_base(const PassView& c, int subvol, int nvolumes);
// "<prefix>_%05d_%07d_%07d": the base of the value file of one step.
[[nodiscard]] std::string value_base(const PassView& c, int step, int subvol, int nvolumes);
// The path of a file in the output directory (the writers' messages name
// the paths they open themselves).
[[nodiscard]] std::string path_in_output(const PassView& c, const std::string& name);
// Layout 1 group file i (from 0): "<prefix>_%07d_%07lld.dat" (i + 1, out_num).
[[nodiscard]] std::string group_file_path(const PassView& c, int group);
// Layout 2: "<prefix>_coord.dat", "<prefix>_connect.dat",
// "<prefix>_%05d_value.dat".
[[nodiscard]] std::string layout2_coord_path(const PassView& c);
[[nodiscard]] std::string layout2_connect_path(const PassView& c);
[[nodiscard]] std::string layout2_value_path(const PassView& c, int step);

// At most this many threads create files in one directory at once: the
// kernel creates them one at a time, and beyond a few threads the others
// only wait for the directory.
inline constexpr int kFileCreatingThreads = 4;

// Writes n numbers; nothing for n 0.
inline Status write_floats(BinaryWriter& out, const float* v, size_t n) { return out.write_f32s(v, n); }
inline Status write_ints(BinaryWriter& out, const int32_t* v, size_t n) { return out.write_i32s(v, n); }

// ---- where a sub-volume's records go ----

// `file` open at path for writing stretches of it (a file made beforehand,
// created when missing): kept open when it already is at that path, else
// closed and opened there.  nullptr when the close or the open failed.
[[nodiscard]] inline PositionalWriter* open_for_pieces(PositionalWriter& file, const std::string& path) {
    if (file.is_open() && file.path() == path) return &file;
    if (!file.close()) return nullptr;
    return file.open(path, PositionalWriter::Open::existing) ? &file : nullptr;
}

// One stretch of a file: from `base` of a file that other writers may fill
// too, or behind what a file holds (a later block's records, appended).
class PieceOut {
public:
    PieceOut(PositionalWriter& file, int64_t base) : file_(file), base_(base), at_(base) {}
    [[nodiscard]] static PieceOut appending(PositionalWriter& file) {
        PieceOut out(file, 0);
        out.append_ = true;
        return out;
    }
    // Behind what was put last.
    Status put(const void* data, size_t bytes) {
        if (bytes == 0) return true;
        if (append_) return file_.write(data, bytes);
        const Status ok = file_.write_at(at_, data, bytes);
        at_ += static_cast<int64_t>(bytes);
        return ok;
    }
    // At an offset from the start of the piece (not when appending).
    Status put_at(int64_t offset, const void* data, size_t bytes) {
        return bytes == 0 || file_.write_at(base_ + offset, data, bytes);
    }
    // The file offsets of the next put and of an offset from the piece's
    // start, for writes that should end on the file's page boundaries.
    [[nodiscard]] int64_t next_file_offset() const {
        if (!append_) return at_;
        const int64_t size = file_.size();
        return size > 0 ? size : 0;
    }
    [[nodiscard]] int64_t file_offset_at(int64_t offset) const { return base_ + offset; }

private:
    PositionalWriter& file_;
    int64_t base_ = 0, at_ = 0;
    bool append_ = false;
};

// What one thread needs to build a sub-volume's records: the local numbers
// of its nodes and staging buffers (a fixed size, so that memory does not
// grow with the sub-volume), allocated on first use.
class RecordScratch {
public:
    // Numbers staged before one write: 64 Ki of them (256 KiB), so that a value
    // block of four kinds goes out in writes of 64 KiB a kind.  Writes of
    // 16 KiB took about a sixth more time on one thread (the system's cost per
    // write and per page-cache page it adds); twice as much gained little
    // more and costs every thread its stages.
    static constexpr size_t kStageValues = size_t{1} << 16;
    // A kind-major value block too large for one write goes out row by row,
    // up to kRowsPerPass rows gathered in one pass over the nodes, each row
    // staged in a region of its own large enough for aligned writes of
    // kWriteAlignBytes (AlignedRun).  The regions take the float stage,
    // which is that much larger.
    static constexpr size_t kRowsPerPass = 4;
    static constexpr size_t kRowRegionValues = 2 * static_cast<size_t>(kWriteAlignBytes) / sizeof(float);
    static constexpr size_t kFloatValues = kRowsPerPass * kRowRegionValues;
    static_assert(kFloatValues >= kStageValues);
    [[nodiscard]] bool ready();
    // The float stage of the runs written one after the other.
    [[nodiscard]] float* stage() { return floats.data(); }

    // Left unset when allocated: a thread's pages of them become memory of
    // the process only where it stages numbers.
    template <typename T>
    class Buffer {
    public:
        [[nodiscard]] bool allocate(size_t n) {
            if (size_ == n) return true;
            data_.reset(new (std::nothrow) T[n]);
            size_ = data_ ? n : 0;
            return data_ != nullptr;
        }
        [[nodiscard]] T* data() { return data_.get(); }
        [[nodiscard]] size_t size() const { return size_; }

    private:
        std::unique_ptr<T[]> data_;
        size_t size_ = 0;
    };

    LocalNumbers numbers;
    Buffer<float> floats;  // kFloatValues
    Buffer<int32_t> ints;  // kStageValues
};

// ---- value blocks ----

// Writes one value block of the nodes from node_offset (OutputPlacement:
// values_per_node floats per node, arranged as sel says).
Status put_value_block(const ConvertState& s, const ValueSelection& sel, int64_t nodes, int64_t node_offset,
                       RecordScratch& scratch, PieceOut& out);
// Layout 2: m_nkinds rows of nodes floats, row k holding kind k when it is
// selected and zeros otherwise.
Status put_value_rows(const ConvertState& s, const ValueSelection& sel, int64_t nodes, int64_t node_offset,
                      RecordScratch& scratch, PieceOut& out);
// The same rows into memory (dest holds m_nkinds rows of nodes floats).
void fill_value_rows(const ConvertState& s, float* dest, const ValueSelection& sel, int64_t nodes,
                     int64_t node_offset);
// Appends one value block to a buffered writer (the block merges' parts).
Status write_value_block(const ConvertState& s, BinaryWriter& out, const ValueSelection& sel, int64_t nodes,
                         int64_t node_offset);

// ---- node and element records ----

// The node records (x y z) of the nodes from node_offset.
Status put_node_records(const ConvertState& s, int64_t nodes, int64_t node_offset, RecordScratch& scratch,
                        PieceOut& out);

// The connectivity of the pass's elements as records of local node indices:
// a node's index is its local number in the sub-volume (its position in the
// sub-volume's node run) plus a shift (the nodes earlier blocks gave the
// sub-volume).  Shared by the threads; each brings the local numbers of its
// sub-volume.
class CellRecords {
public:
    explicit CellRecords(const PassView& c);
    Status prepare();
    // Writes the records of the elements m_subvolume_elems[begin ... end) of
    // sub-volume v.
    Status put(int v, int64_t begin, int64_t end, int64_t shift, const LocalNumbers& numbers,
               RecordScratch& scratch, PieceOut& out) const;
    // Appends the same records to a vector.
    Status append(int v, int64_t begin, int64_t end, int64_t shift, const LocalNumbers& numbers,
                  std::vector<int32_t>& out) const;

private:
    // Writes the records of elements from `begin` to to[used ...] until room
    // is short of an element or `end` is reached; returns where it stopped,
    // -1 on an index overflow.
    int64_t stage(int v, int64_t begin, int64_t end, int64_t shift, const LocalNumbers& numbers, int32_t* to,
                  size_t room, size_t& used) const;

    const SubvolumeState& division_;
    ElementCorners corners_;
};

// ---- sub-volume bookkeeping ----

// The octree leaf of sub-volume v (from 0).
[[nodiscard]] int leaf_of(const ConvertState& s, int v);

// Blocks after the first append their records to a sub-volume's files, so
// their node indices continue after the nodes the earlier blocks wrote.
// Gives the shift for this block and records the block's nodes (the entry
// of sub-volume v only: threads may do this for different sub-volumes).
Status take_block_shift(const PassView& c, OutputContext& out, int v, int64_t nodes, int64_t& shift);

// Walks the sub-volumes v_begin ... v_end - 1 of layouts 1 and 2 with the
// running node and element offsets: for each sub-volume with nodes fills
// out's m_subvolume_coord and m_subvolume_connect (set_geom) and calls
// emit(v).  Prints the failure summaries.  One sub-volume at a time (the
// block merges).
Status walk_subvolume_geometry(const PassView& c, OutputContext& out, const CellRecords& cells, int v_begin,
                               int v_end, int64_t& node_offset, int64_t& elem_offset,
                               const std::function<Status(int v)>& emit);

// Opens a part file that the blocks of a data set wrote, for reading, and
// checks that it holds the bytes they wrote ("can not open %s." or "%s
// holds %lld bytes, the blocks wrote %lld." when not).
Status open_block_part(RecordFile& file, const std::string& path, int64_t expected_bytes);

// The merge's node-offset entry of sub-volume v of a block-by-block data set
// (sized to m_nvolumes, zeros, at block 0); nullptr when out of range.
[[nodiscard]] int64_t* block_node_offset(const PassView& c, OutputContext& out, int v);

// Layouts 1 and 2 with several blocks (filter_write_multiblock.cpp).
// Each writes the sub-volumes `which` (a contiguous range) of the data set.
Status multiblock_geometry(const PassView& c, OutputContext& out, const CellRecords& cells,
                           const SubvolumeSet& which);
Status multiblock_step_values(const PassView& c, OutputContext& out, int step, const SubvolumeSet& which);

}  // namespace writers
