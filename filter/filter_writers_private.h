// Pieces shared by the writer files: output file names, the arrangement of
// value blocks, element records with local node indices, and the walk over
// the sub-volumes of layouts 1 and 2.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "binary_records.h"
#include "conversion.h"

namespace writers {

// ---- file names (all in the output directory, starting with the pass's prefix) ----

// "<prefix>_%07d_%07d": the base of the coordinate and connectivity files of
// sub-volume n (from 1) out of nvolumes.
[[nodiscard]] std::string geom_base(const Conversion& c, int subvol, int nvolumes);
// "<prefix>_%05d_%07d_%07d": the base of the value file of one step.
[[nodiscard]] std::string value_base(const Conversion& c, int step, int subvol, int nvolumes);
// The path of a file in the output directory; also stored in the state's
// filename, the path that failure messages print.
[[nodiscard]] std::string out_path(Conversion& c, const std::string& name);
// Layout 1 group file i (from 0): "<prefix>_%07d_%07lld.dat" (i + 1, out_num).
[[nodiscard]] std::string group_file_path(Conversion& c, int group);
// Layout 2: "<prefix>_coord.dat", "<prefix>_connect.dat",
// "<prefix>_%05d_value.dat".
[[nodiscard]] std::string layout2_coord_path(Conversion& c);
[[nodiscard]] std::string layout2_connect_path(Conversion& c);
[[nodiscard]] std::string layout2_value_path(Conversion& c, int step);

// Writes n numbers; nothing for n 0.
inline Status write_floats(BinaryWriter& out, const float* v, size_t n) { return out.write_f32s(v, n); }
inline Status write_ints(BinaryWriter& out, const int32_t* v, size_t n) { return out.write_i32s(v, n); }

// ---- value blocks ----

// Which kinds a value block holds and how they are arranged, from the
// component parameter: negative selects every kind, kind after kind; a
// component number selects that component's kinds, node after node; any
// larger number selects every kind, node after node.
struct ValueSelection {
    bool kind_major = true;
    int32_t first = 0;  // first kind of the selected range
    int32_t count = 0;  // number of kinds in the range
};

[[nodiscard]] ValueSelection select_values(const Conversion& c);
// Appends one value block of the nodes from node_offset to out.
Status write_value_block(const ConvertState& s, BinaryWriter& out, const ValueSelection& sel, int64_t nodes,
                         int64_t node_offset);
// Fills dest (m_nkinds rows of nodes floats, row k holding kind k) with the
// selected rows; the other rows are zeros.
void fill_value_rows(const ConvertState& s, float* dest, const ValueSelection& sel, int64_t nodes,
                     int64_t node_offset);

// ---- element records ----

// The connectivity of the pass's elements as records of local node indices.
// With several element types it keeps the connectivity start of every
// element (linear in the elements, made once per geometry output).
class CellRecords {
public:
    explicit CellRecords(const Conversion& c);
    Status prepare();
    // Appends to out the records of the elements m_subvolume_elems[begin ...
    // end), each node as its local index m_nodes_trans[g - 1] - 1 plus shift.
    Status append(int v, int64_t begin, int64_t end, int64_t shift, std::vector<int32_t>& out) const;

private:
    // The global node numbers (from 1) of element e, in record order.
    int global_nodes(int64_t e, int64_t globals[kMaxElementNodes]) const;

    const Conversion& c_;
    std::vector<int64_t> starts_;
};

// ---- sub-volume bookkeeping ----

// The octree leaf of sub-volume v (from 0).
[[nodiscard]] int leaf_of(const ConvertState& s, int v);

// Walks the sub-volumes v_begin ... v_end - 1 of layouts 1 and 2 with the
// running node and element offsets: prepares m_nodes_trans, and for each
// sub-volume with nodes fills m_subvolume_coord and m_subvolume_connect
// (set_geom) and calls emit(v).  Prints the failure summaries.
Status walk_subvolume_geometry(Conversion& c, const CellRecords& cells, int v_begin, int v_end,
                               int64_t& node_offset, int64_t& elem_offset, const std::function<Status(int v)>& emit);

// The merge's node-offset entry of sub-volume v of a block-by-block data set
// (sized to m_nvolumes, zeros, at block 0); nullptr when out of range.
[[nodiscard]] int64_t* block_node_offset(Conversion& c, int v);

// Layouts 1 and 2 with several blocks (filter_write_multiblock.cpp).
Status multiblock_geometry(Conversion& c, const CellRecords& cells);
Status multiblock_step_values(Conversion& c, int step);

}  // namespace writers
