// The conversion state: the mesh, the variables of the current time step,
// the per-step statistics, the bounding box and the sub-volume bookkeeping
// of one conversion, in three parts by who writes them: the readers fill
// the mesh (MeshState) and the step values (StepState), the division the
// sub-volume members (SubvolumeState), and the driver and the writers read
// them; all of them receive the state they work on.  Arrays are std::vector
// (empty = "not allocated"), so nothing leaks when a conversion stops on an
// error; the connectivity and a step's node values may instead be records
// of the input file used in place (in_place_array.h), which are let go of
// the same way.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/element_types.h"
#include "core/in_place_array.h"

// The octree depth (n_layer) is at most this: 8^8 sub-volumes.  Larger
// values in the parameter file are reduced to it.
inline constexpr int64_t kMaxOctreeDepth = 8;

// Limits of what a data set may ask for, so that memory and output are
// bounded when a count is not backed by the bytes of the files (a header's
// vector length of a sparse value section, a step range given in the
// parameter file):
//   the value kinds (scalars per node) of a data set,
inline constexpr int32_t kMaxKinds = 4096;
//   and the entries of the per-step tables (steps times kinds): 2^26
//   entries are 1 GiB of ranges and null settings.
inline constexpr int64_t kMaxStepTableEntries = int64_t{1} << 26;

// Every binary number is read and written in the machine's byte order,
// which the formats fix as little-endian; nothing is ever byte-reversed.
inline constexpr uint8_t swap_bytes = 0;

// An octree cell. Children of node p are 8p+1 ... 8p+8.
struct OctreeNode {
    float max[3];
    float min[3];
    int nchild;
    int child[8];
    int parent;
};

using Name16 = std::array<char, 16>;  // blank-padded, no terminator

// The lattice of a structured grid: dim1 x dim2 (x dim3) nodes, node
// (i, j, k) at index i + dim1 (j + dim2 k).  ndim 2 grids have dim3 1 and
// quadrilateral cells, ndim 3 grids hexahedral cells.
struct GridShape {
    int64_t ndim = 0;
    int64_t dim1 = 1, dim2 = 1, dim3 = 1;
};

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The mesh of a pass and the layout of its variables.  The reader fills it,
// the geometry phase checks it (driver/validate.h); from then on it is read
// only: the division and the writers receive it as const.
struct MeshState {
    int64_t m_nnodes = 0;
    int64_t m_nelements = 0;
    std::vector<float> m_coords;        // 3 per node, or per row (m_node_rows)
    // Nodes that share rows: node n's coordinates are row m_node_rows[n]
    // (from 0) of m_coords and its values row m_node_rows[n] of m_values,
    // which hold m_nrows rows.  Empty when every node has a row of its own
    // (row n).  A reader that makes several nodes of one point of its input
    // (every corner of a VTK cell is a node of its own) gives them the
    // point's row, instead of repeating its coordinates and values per node.
    std::vector<int32_t> m_node_rows;
    int64_t m_nrows = 0;
    std::vector<int32_t> m_ids;         // node ids as given
    std::vector<int32_t> m_elemids;
    std::vector<int32_t> m_materials;
    std::vector<int8_t> m_elemtypes;    // type code per element
    int8_t m_element_type = 0;          // type of a one-type mesh
    int32_t m_elemcoms = 0;             // nodes per element of a one-type mesh
    int64_t m_connectsize = 0;
    NodeNumberArray m_connections;  // node numbers from 1 (ids before the node search)
    std::vector<int32_t> m_connections_saved;  // connectivity kept by the node search
    int32_t m_types[kElementTypeCodes] = {0};  // elements per type code; not touched by reset
    uint8_t m_several_types = 0;        // the mesh read holds elements of several type codes
    std::vector<int32_t> m_cell_first_node;    // structured grids: first corner (from 1) per cell
    GridShape m_grid;                   // structured grids: the lattice
    float m_min[3] = {0, 0, 0};
    float m_max[3] = {0, 0, 0};
    // When several processes share the mesh (division/held_mesh.h), each
    // holds only the part that its sub-volumes use, numbered in the serial
    // order: m_nnodes and m_nelements count that part, and these the whole
    // mesh, which the summary and the log name.
    struct WholeMesh {
        bool held_in_part = false;
        int64_t nodes = 0, elements = 0;
    } m_whole;

    // ---- the variables' layout ----
    int32_t m_nnodecomponents = 0, m_nnodekinds = 0;
    int32_t m_nelemcomponents = 0, m_nelemkinds = 0;
    int32_t m_ncomponents = 0;
    int32_t m_nkinds = 0;
    std::vector<Name16> m_component_name;
    std::vector<Name16> m_component_unit;
    std::vector<int32_t> m_veclen;      // per component
    std::vector<int32_t> m_nullflag;    // per kind
    std::vector<float> m_nulldata;      // per kind
};

// The values of the step being converted and the per-step tables.  The
// reader fills them step by step; the writers read them.
struct StepState {
    // One step, node-major: row r * m_nkinds + k, a row per node (or the
    // rows of m_node_rows); owned, or the step file's record used in place.
    NodeValueArray m_values;
    int32_t m_nsteps = 0;
    std::vector<float> m_value_min, m_value_max;  // s * m_nkinds + k
    std::vector<int32_t> mt_nullflag;
    std::vector<float> mt_nulldata;
    // The elements of every node, for element values averaged onto the
    // nodes (set_element_in_node).
    std::vector<int32_t> m_node_elem_count, m_node_elem_start, m_node_elems;
};

// The division's results: the octree, the sub-volumes' element and node
// runs and their counts, and the group files of layout 1.  The division
// fills them (division/filter_division.h); the writers read them.
struct SubvolumeState {
    int32_t m_nvolumes = 0;
    std::vector<OctreeNode> m_tree;
    int64_t m_tree_size = 0;
    int64_t m_tree_depth = 0;           // layers below the root
    std::vector<int32_t> m_node_leaf;
    std::vector<int32_t> m_elem_leaf;
    std::vector<std::vector<int32_t>> m_subvolume_elem_lists;
    std::vector<int32_t> m_elems_per_subvolume;
    std::vector<int32_t> m_nodes_per_subvolume;
    std::vector<int32_t> m_conns_per_subvolume;
    std::vector<int32_t> m_subvolume_nodes;
    // Where nodes share rows (m_node_rows): the row of every entry of
    // m_subvolume_nodes, entry for entry, which the writers gather the
    // coordinates and values of a sub-volume's nodes from; empty otherwise.
    std::vector<int32_t> m_subvolume_rows;
    std::vector<int32_t> m_subvolume_trans;
    std::vector<int32_t> m_subvolume_elems;
    int64_t prov_len = 0;
    int64_t prov_len_e = 0;
    std::vector<int32_t> m_nodes_trans;
    std::vector<uint8_t> m_nodeflag;
    std::vector<int32_t> m_vol_start, m_vol_end, m_vol_num;
    // The runs of m_subvolume_elems and m_subvolume_nodes start with this
    // sub-volume's: 0, unless the process holds only the sub-volumes it
    // writes (the counts per sub-volume are those of every sub-volume).
    int32_t m_first_held_subvolume = 0;
};

struct ConvertState : MeshState, StepState, SubvolumeState {
    // ---- header values shared by a format's geometry and variable readers ----
    int32_t m_desctype = 0;
    int32_t m_datatype = 0;
    uint8_t m_headfoot = 0;
    int64_t m_filesize = 0;
    float m_step_time = 0;
    char m_title[70] = {0};

    // ---- process and mode ----
    int32_t numpe = 1;
    int32_t mype = 0;
    uint8_t m_multi_element = 0;   // copy of Fparam.mult_element_type; not touched by reset

    // ---- data sets converted block by block (PLOT3D); not touched by reset ----
    int32_t m_block = 0;           // the block of this pass, from 0
    int32_t m_nblocks = 1;
};

// The conversion state of the program's own conversion (the executable
// converts one data set; tests and tools make their own states).
extern ConvertState g_state;

// Starts a conversion from empty counts and empty arrays.  Leaves m_types,
// m_multi_element and the block numbers alone.
void reset_convert_state(ConvertState& s);
// Frees every array of the conversion (and closes kept files).
void release_convert_state(ConvertState& s);

// The row of m_coords and m_values that holds node n's coordinates and
// values, and how many rows they hold.
[[nodiscard]] inline int64_t node_row(const MeshState& s, int64_t n) {
    return s.m_node_rows.empty() ? n : s.m_node_rows[static_cast<size_t>(n)];
}
[[nodiscard]] inline int64_t row_count(const MeshState& s) { return s.m_node_rows.empty() ? s.m_nnodes : s.m_nrows; }
// The rows of the nodes of m_subvolume_nodes from `offset` on: the nodes
// themselves, or their rows (m_subvolume_rows) where nodes share rows.
[[nodiscard]] inline const int32_t* subvolume_rows(const SubvolumeState& d, int64_t offset) {
    return (d.m_subvolume_rows.empty() ? d.m_subvolume_nodes : d.m_subvolume_rows).data() + offset;
}

// The bounding box of the first `nodes` nodes of coords (x y z per node):
// the first node sets both corners, every further coordinate widens them
// axis by axis (a coordinate strictly below the minimum or above the
// maximum replaces it).  Does nothing when nodes is 0 or less.
void box_of_nodes(const float* coords, int64_t nodes, float min[3], float max[3]);
// The box of every node of the mesh, each at its row (node_row), scanned
// in node order as box_of_nodes scans: the box of the nodes themselves,
// without the rows that no node uses.
void box_of_mesh_nodes(const MeshState& s, float min[3], float max[3]);
// The box of the first `nodes` nodes of m_coords into m_min / m_max.
void set_box_of_nodes(ConvertState& s, int64_t nodes);

// The corners of element e of a mesh that may not have been checked yet: its
// type's node count when the mesh keeps a type per element, else
// m_elemcoms; -1 for an unknown type code.
[[nodiscard]] int64_t element_corner_count(const MeshState& s, int64_t e);
// The element (from 0) whose corners hold connectivity entry `entry`, the
// elements' corners counted as element_corner_count counts them: for the
// messages about a bad entry.  The last element when the entry lies beyond
// them or an element's type is unknown.
[[nodiscard]] int64_t element_of_entry(const MeshState& s, int64_t entry);

// Structured grids: the first corner (from 1) of every cell, in grid order
// (the first index fastest), into m_cell_first_node, which holds
// m_nelements entries.
void set_cell_first_nodes(MeshState& s);
