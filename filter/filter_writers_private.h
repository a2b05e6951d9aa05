// Pieces shared by the writer files: output file names, the arrangement of
// value blocks, element records with local node indices, and the
// bookkeeping of PLOT3D data sets that are converted block by block.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "filter_util.h"

namespace writers {

// ---- file names (all in Fparam.out_dir, starting with Fparam.out_prefix) ----

// "<prefix>_%07d_%07d": the base of the coordinate and connectivity files of
// sub-volume n (from 1) out of nvolumes.
std::string geom_base(int subvol, int nvolumes);
// "<prefix>_%05d_%07d_%07d": the base of the value file of one step.
std::string value_base(int step, int subvol, int nvolumes);
// The path of a file in the output directory; also stored in
// g_state.filename, the path that failure messages print.
std::string out_path(const std::string& name);
// Layout 1 group file i (from 0): "<prefix>_%07d_%07lld.dat" (i + 1, out_num).
std::string group_file_path(int group);
// Layout 2: "<prefix>_coord.dat", "<prefix>_connect.dat",
// "<prefix>_%05d_value.dat".
std::string layout2_coord_path();
std::string layout2_connect_path();
std::string layout2_value_path(int step);

// A writer for the many small per-sub-volume files.  A fresh BinaryWriter
// allocates its 1 MiB buffer for every file; this one reuses a shared
// writer (or makes its own while the shared one is busy) and closes a file
// that an error path left open.
class PooledWriter {
public:
    PooledWriter();
    ~PooledWriter();
    PooledWriter(const PooledWriter&) = delete;
    PooledWriter& operator=(const PooledWriter&) = delete;
    BinaryWriter& operator*() { return *writer_; }
    BinaryWriter* operator->() { return writer_; }

private:
    std::unique_ptr<BinaryWriter> own_;
    BinaryWriter* writer_;
};

// Writes n numbers; nothing for n 0 (an empty vector's data pointer may be
// null, which the writer must not be handed).
inline bool write_floats(BinaryWriter& out, const float* v, size_t n) { return n == 0 || out.write_f32s(v, n); }
inline bool write_ints(BinaryWriter& out, const int32_t* v, size_t n) { return n == 0 || out.write_i32s(v, n); }

// ---- value blocks ----

// Which kinds a value block holds and how they are arranged, from
// Fparam.component: negative selects every kind, kind after kind; a
// component number selects that component's kinds, node after node; any
// larger number selects every kind, node after node.
struct ValueSelection {
    bool kind_major = true;
    int32_t first = 0;  // first kind of the selected range
    int32_t count = 0;  // number of kinds in the range
};

// Works out the selection; false (with a message) when the component table
// is inconsistent with m_nkinds.
bool select_values(ValueSelection& sel);
// False (with a message) when the nodes from node_offset are not all inside
// m_subvolume_nodes and m_values.
bool check_value_nodes(int64_t nodes, int64_t node_offset);
// Appends one value block of the nodes from node_offset to out.
bool write_value_block(BinaryWriter& out, const ValueSelection& sel, int64_t nodes, int64_t node_offset);
// Fills dest (m_nkinds rows of nodes floats, row k holding kind k) with the
// selected rows; the other rows are zeros.
void fill_value_rows(float* dest, const ValueSelection& sel, int64_t nodes, int64_t node_offset);

// ---- element records ----

// Prepares the per-element start of the connectivity of a mesh with several
// element types (once per conversion, linear in the elements).  Returns
// false with a message when the connectivity is shorter than the types say.
bool prepare_element_starts();
void release_element_starts();

// Appends to out the records of the elements m_subvolume_elems[begin ... end)
// of sub-volume v (from 0), each node as its local index
// m_nodes_trans[g - 1] - 1 plus shift.  Returns false with a message when an
// element names a node outside the mesh or outside the sub-volume.
bool append_cell_records(int v, int64_t begin, int64_t end, int64_t shift, std::vector<int32_t>& out);

// ---- sub-volume bookkeeping ----

// Checks that the per-sub-volume tables of the division cover m_nvolumes
// sub-volumes (message on failure).
bool check_subvolume_tables();
// The octree leaf of sub-volume v (from 0).
int leaf_of(int v);

// Layout 1: checks that m_vol_start / m_vol_end describe Fparam.out_num
// groups of sub-volumes inside 0 ... m_nvolumes - 1 (message on failure).
bool check_groups();

// Walks the sub-volumes v_begin ... v_end - 1 of layouts 1 and 2 with the
// running node and element offsets: prepares m_nodes_trans, and for each
// sub-volume with nodes fills m_subvolume_coord and m_subvolume_connect
// (set_geom) and calls emit(v).  Prints the failure summaries.
bool walk_subvolume_geometry(int v_begin, int v_end, int64_t& node_offset, int64_t& elem_offset,
                             const std::function<bool(int v)>& emit);

// ---- PLOT3D data sets converted block by block ----

// Structured grids (and every PLOT3D block) have hexahedral or
// quadrilateral cells given by their first corner.
bool structured_mesh();
// Unstructured meshes whose elements carry their own type codes.
bool several_element_types();

// True for PLOT3D input (the _multi forms of the KVSML and summary writers).
bool is_plot3d();
// True for PLOT3D input of more than one block, whose blocks are merged.
bool is_multi_block();
// The PLOT3D node-offset table entry of sub-volume v, sized to m_nvolumes
// (zeros) at block 0.
int64_t* block_node_offset(int v);

// Layouts 1 and 2 with several blocks (filter_write_multiblock.cpp).
int multiblock_geometry();
int multiblock_step_values(int step);

}  // namespace writers
