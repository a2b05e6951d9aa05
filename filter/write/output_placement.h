// Where every sub-volume's records go: the file and the byte offset of its
// coordinates, its connectivity and its value block of every step, in the
// layout of the pass.  Every offset follows from the division's counts
// alone, so the records of any sub-volume can be written on their own, in
// any order, by any thread -- or by another process that holds the same
// counts and writes only its share of the sub-volumes and the steps.
//
//   layout 0  each sub-volume's files are its own: every piece starts at 0
//   layout 1  group file g: two int32 (first and last sub-volume), then per
//             sub-volume with nodes its connectivity and node records, then
//             per step (index t from 0) one value block per sub-volume:
//               geometry of g  G_g = 8 + sum over g (4 conns + 12 nodes)
//               step block     S_g = sum over g (4 nodes values_per_node)
//               value block of v at step t: G_g + t S_g + (blocks of g before v)
//   layout 2  the coordinate, connectivity and step value files hold the
//             sub-volumes one after the other: v's piece starts after those
//             of the sub-volumes before it (a value row block takes
//             4 nodes m_nkinds bytes)
//
// Names are relative to the output directory (output_file_names.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/conversion.h"

// Which kinds a value block holds and how they are arranged, from the
// component parameter: negative selects every kind, kind after kind; a
// component number selects that component's kinds, node after node; any
// larger number selects every kind, node after node.
struct ValueSelection {
    bool kind_major = true;
    int32_t first = 0;  // first kind of the selected range
    int32_t count = 0;  // number of kinds in the range
};

[[nodiscard]] ValueSelection select_values(const PassView& c);

// A stretch of one output file.
struct FilePiece {
    std::string file;    // the name in the output directory
    int64_t offset = 0;  // where the piece starts
    int64_t bytes = 0;   // how long it is
};

class OutputPlacement {
public:
    // The placement of the pass's sub-volumes in its layout (file_type 0, 1
    // or 2; other layouts write nothing), from the counts of the division.
    explicit OutputPlacement(const PassView& c);
    // The same with the node and connectivity counts of each sub-volume
    // given: those of all blocks together, where the blocks of a data set
    // converted block by block are merged into the files of one data set.
    OutputPlacement(const PassView& c, const std::vector<int64_t>& nodes_per_subvolume,
                    const std::vector<int64_t>& conns_per_subvolume);

    [[nodiscard]] int layout() const { return layout_; }
    [[nodiscard]] int32_t subvolumes() const { return volumes_; }
    // Floats per node in a value block: the selected kinds, or every kind in
    // layout 2, whose value files always hold rows of all kinds.
    [[nodiscard]] int64_t values_per_node() const { return values_per_node_; }
    // The node and element offsets of sub-volume v: where its runs start in
    // m_subvolume_nodes and m_subvolume_elems (which begin with the runs of
    // m_first_held_subvolume).
    [[nodiscard]] int64_t node_offset(int v) const {
        return node_first_[static_cast<size_t>(v)] - node_first_[held_first_];
    }
    [[nodiscard]] int64_t elem_offset(int v) const {
        return elem_first_[static_cast<size_t>(v)] - elem_first_[held_first_];
    }

    // The pieces of sub-volume v; step is the step number (not the index).
    [[nodiscard]] FilePiece coordinates(int v) const;
    [[nodiscard]] FilePiece connectivity(int v) const;
    [[nodiscard]] FilePiece values(int v, int step) const;
    // Layout 1: the group file of sub-volume v, and the group's name.
    [[nodiscard]] int64_t group_of(int v) const;
    [[nodiscard]] std::string group_file(int64_t group) const;

private:
    [[nodiscard]] int64_t nodes(int v) const;
    [[nodiscard]] int64_t conns(int v) const;
    [[nodiscard]] int64_t geometry_bytes_before(int v) const;  // layout 1: in v's group, before v
    [[nodiscard]] int64_t value_bytes_before(int v) const;     // in v's group (layout 1) or file

    int layout_ = -1;
    int32_t volumes_ = 0;
    std::string prefix_;
    int64_t first_step_ = 0;
    int64_t values_per_node_ = 0;
    int64_t groups_ = 0;
    // Running sums over the sub-volumes (V + 1 entries): nodes, elements,
    // connectivity entries.
    std::vector<int64_t> node_first_, elem_first_, conn_first_;
    size_t held_first_ = 0;  // the sub-volume whose runs come first in the state
    const std::vector<int32_t>* group_start_ = nullptr;
    const std::vector<int32_t>* group_end_ = nullptr;
};
