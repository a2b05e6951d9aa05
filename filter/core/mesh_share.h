// One process's share of the input when several processes read a mesh
// together, each only a part of it (division/held_mesh.h): a contiguous
// run of the nodes and a contiguous run of the elements in the order of
// the serial reading, process after process.
//
// A reader that reads shares fills the conversion state with its part
// alone: m_nnodes nodes (their coordinates) from first_node on, and
// m_nelements elements (their corners as node numbers of the whole mesh,
// from 1) from first_element on; the counts of the whole mesh are here.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/element_types.h"
#include "core/row_extremes.h"

// The box of a share's nodes as the processes put the box of the whole
// together (HeldMesh::merge_boxes): the extremes of its nodes scanned in
// order from the infinities, and its first node's coordinates.
struct ShareBox {
    float lo[3] = {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                   std::numeric_limits<float>::infinity()};
    float hi[3] = {-std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                   -std::numeric_limits<float>::infinity()};
    float first[3] = {0, 0, 0};
    int64_t nodes = 0;  // how many nodes were scanned: 0, no first node
    bool unordered = false;  // a node id is not the node's number in the file
};

// The box of n nodes' coordinates (3 floats each) as a share's part of the
// box of the whole.
inline ShareBox scan_box(const float* xyz, int64_t n) {
    ShareBox box;
    box.nodes = n;
    if (n <= 0) return box;
    ordered_min_max_rows(xyz, n, 3, box.lo, box.hi);
    std::copy(xyz, xyz + 3, box.first);
    return box;
}

// The node search of a mesh read in shares: its connectivity names nodes
// by ids that are not 1, 2, 3, ... in file order (or the parameters ask
// for the search).  The reader gives the ids of the share's nodes and
// leaves ids in the share's corners; the processes then turn them into node
// numbers together (HeldMesh::search_node_ids).
struct NodeIdSearch {
    std::vector<int32_t> node_ids;     // the share's nodes' ids
    bool last_id_wins = false;         // nodes that share an id: the id names the last of them (else the first)
    bool negative_ids_refused = false;
    std::string path;                  // the file the messages name (empty: none)
    // The first node whose id is not its number in the file: from 0 in the
    // whole mesh, -1 when none; after the search, that of the whole mesh.
    int64_t first_unordered = -1;
    int32_t first_unordered_id = 0;
};

// The entries of one component of a step's sparse values (value layouts 3
// and 4) that a process read: its share of the component's entries, in
// file order, each naming its node (by number, from 1) or element (by id),
// with the component's values.  The processes send every entry to the
// process of its node or element (HeldMesh::place_sparse_values).
struct SparseComponent {
    int64_t kind = 0;  // the component's first kind among its section's kinds
    int32_t veclen = 0;
    float null_value = 0;  // of the nodes or elements that no entry names
    int64_t first_entry = 0, entries = 0;  // this process's entries of all `entries`
    std::vector<int32_t> names;
    std::vector<float> values;  // veclen per name
};

struct MeshShare {
    int processes = 1, rank = 0;  // set by the driver before the read
    // The whole mesh: nodes, elements, connectivity entries.
    int64_t nodes = 0, elements = 0, connections = 0;
    // This process's part.
    int64_t first_node = 0, node_count = 0;
    int64_t first_element = 0, element_count = 0;
    // The element types of this process's elements: how many of each code
    // (the processes add them up; a mesh of several types is read whole).
    std::array<int64_t, kElementTypeCodes> type_counts{};
    // A share found in a byte range of a text file, whose place among the
    // others is known only once every process has found its own: how many
    // items (facets) this process found (read_geometry_share), and, for
    // finish_geometry_share, how many the processes before it and all of
    // them found.
    int64_t found = 0, found_before = 0, found_total = 0;
    // The share's elements' ids where the node search (its messages) or
    // sparse element values need them.
    std::vector<int32_t> element_ids;
    // A step's sparse node and element values, and the file they are in.
    std::vector<SparseComponent> sparse_nodes, sparse_elements;
    std::string step_path;
    // Whether the processes search the node ids (any share's ids out of
    // order, or the parameters ask for it), and what the search needs.
    bool search = false;
    NodeIdSearch ids;
    // A step's file that holds the mesh again: the box of the share's nodes
    // in it (read_step_share sets step_box.nodes), which the processes put
    // together into the step's box.
    ShareBox step_box;
};

// The part [first, first + count) of n items that process `rank` of
// `processes` reads: about n / processes each, in rank order.
inline void share_range(int64_t n, int processes, int rank, int64_t& first, int64_t& count) {
    first = n * rank / processes;
    count = n * (rank + 1) / processes - first;
}
