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

#include <array>
#include <cstdint>

#include "core/element_types.h"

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
};

// The part [first, first + count) of n items that process `rank` of
// `processes` reads: about n / processes each, in rank order.
inline void share_range(int64_t n, int processes, int rank, int64_t& first, int64_t& count) {
    first = n * rank / processes;
    count = n * (rank + 1) / processes - first;
}
