// The conversion state shared by the driver, the readers and the writers.
//
// One program-wide instance, g_state, holds the mesh, the variables of the
// current time step, the per-step statistics, the bounding box and the
// sub-volume bookkeeping.  Arrays are std::vector (empty = "not allocated"),
// so nothing leaks when a conversion stops on an error.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// Element type codes shared by every reader and writer.
enum ElementType : int {
    ELEM_POINT = 0,
    ELEM_LINE = 1,
    ELEM_TRIANGLE = 2,
    ELEM_QUAD = 3,
    ELEM_TETRA = 4,
    ELEM_PYRAMID = 5,
    ELEM_PRISM = 6,
    ELEM_HEXA = 7,
    ELEM_LINE2 = 8,
    ELEM_TRIANGLE2 = 9,
    ELEM_QUAD2 = 10,
    ELEM_TETRA2 = 11,
    ELEM_PYRAMID2 = 12,
    ELEM_PRISM2 = 13,
    ELEM_HEXA2 = 14,
};

// Nodes per element type code (AVS UCD input): codes 0..14, 0 for code 15.
extern const int32_t ucd_node_counts[16];
// Nodes per VTK cell type number 0..19.
extern const int32_t vtk_node_counts[20];
// The table in use: ucd_node_counts or vtk_node_counts (unset for STL).
extern const int32_t* m_elem_nodes_table;
// When nonzero every binary number read or written would be byte-reversed;
// always 0 (files are in the machine's byte order, little-endian).
extern uint8_t swap_bytes;

// The bounding box of the first `nodes` nodes of g_state.m_coords into
// m_min / m_max: the first node sets both corners, every further coordinate
// widens them axis by axis.  Does nothing when nodes is 0 or less.
void set_box_of_nodes(int64_t nodes);

// Logs "|||| Trai    (type 2)  : %10d\n" ... for codes 2-7 and 9-14.
void log_element_type_counts(const int32_t types[16]);

// An octree cell. Children of node p are 8p+1 ... 8p+8.
struct OctreeNode {
    float max[3];
    float min[3];
    int nchild;
    int child[8];
    int parent;
};

using Name16 = std::array<char, 16>;  // blank-padded, no terminator

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

struct ConvertState {
    // ---- mesh ----
    int64_t m_nnodes = 0;
    int64_t m_nelements = 0;
    std::vector<float> m_coords;        // 3 per node
    std::vector<int32_t> m_ids;         // node ids as given
    std::vector<int32_t> m_elemids;
    std::vector<int32_t> m_materials;
    std::vector<int8_t> m_elemtypes;    // type code per element
    int8_t m_element_type = 0;          // type of a one-type mesh
    int32_t m_elemcoms = 0;             // nodes per element of a one-type mesh
    int64_t m_connectsize = 0;
    std::vector<int32_t> m_connections; // node numbers from 1 (ids before the node search)
    std::vector<int32_t> m_connections_saved;  // connectivity kept by the node search
    int32_t m_types[16] = {0};          // elements per type code; not touched by reset
    std::vector<int32_t> m_cell_first_node;    // structured grids: first corner (from 1) per cell
    float m_min[3] = {0, 0, 0};
    float m_max[3] = {0, 0, 0};

    // ---- variables ----
    int32_t m_nnodecomponents = 0, m_nnodekinds = 0;
    int32_t m_nelemcomponents = 0, m_nelemkinds = 0;
    int32_t m_ncomponents = 0;
    int32_t m_nkinds = 0;
    std::vector<Name16> m_component_name;
    std::vector<Name16> m_component_unit;
    std::vector<int32_t> m_veclen;      // per component
    std::vector<int32_t> m_nullflag;    // per kind
    std::vector<float> m_nulldata;      // per kind
    std::vector<float> m_values;        // node-major: n * m_nkinds + k
    int32_t m_nsteps = 0;
    std::vector<float> m_value_min, m_value_max;  // s * m_nkinds + k
    std::vector<int32_t> mt_nullflag;
    std::vector<float> mt_nulldata;
    std::vector<int32_t> m_node_elem_count, m_node_elem_start, m_node_elems;
    std::vector<FilePtr> m_value_files;  // structured input: per kind, kept open
    std::vector<FilePtr> m_coord_files;  // structured input: per axis, kept open

    // ---- sub-volumes ----
    int32_t m_nvolumes = 0;
    std::vector<OctreeNode> m_tree;
    int64_t m_tree_size = 0;
    std::vector<int32_t> m_node_leaf;
    std::vector<int32_t> m_elem_leaf;
    std::vector<std::vector<int32_t>> m_subvolume_elem_lists;
    std::vector<int32_t> m_elems_per_subvolume;
    std::vector<int32_t> m_nodes_per_subvolume;
    std::vector<int32_t> m_conns_per_subvolume;
    std::vector<int32_t> m_subvolume_nodes;
    std::vector<int32_t> m_subvolume_trans;
    std::vector<int32_t> m_subvolume_elems;
    int64_t prov_len = 0;
    int64_t prov_len_e = 0;
    std::vector<int32_t> m_nodes_trans;
    std::vector<uint8_t> m_nodeflag;
    std::vector<int32_t> m_subvolume_connect;
    std::vector<float> m_subvolume_coord;
    std::vector<float> m_subvolume_values;
    std::vector<int32_t> m_vol_start, m_vol_end, m_vol_num;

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

    // ---- reader bookkeeping that survives a reset within one conversion ----
    uint8_t m_ucdbin = 1;          // UCD input is binary (cleared by a valid ascii step list)
    int32_t m_ucd_step_mode = 0;   // 1 data_geom, 2 data, 3 geom
    int32_t m_last_value_step = -1;// AVS field: last step position read
    int32_t m_nfacets = 0;         // STL

    // ---- PLOT3D blocks (the writers merge blocks into one output) ----
    int32_t m_block = 0;
    int32_t m_nblocks = 1;
    std::vector<int64_t> m_block_node_offset;  // per sub-volume

    // The shared file-name buffer: the path of the file being opened, which
    // failure messages print.
    std::string filename;
};

extern ConvertState g_state;

// Starts a conversion from empty counts and empty arrays.  Leaves m_types,
// m_multi_element, the UCD/PLOT3D bookkeeping and filename alone.
void reset_convert_state();
// Frees every array of the conversion (and closes kept files). Returns 0.
int release_convert_state();
