// Octree division of the bounding box into 8^n_layer sub-volumes and the
// per-sub-volume element and node lists.
//
// The division reads the pass (PassView: the validated mesh and the pass's
// settings) and writes only its results, the SubvolumeState of the
// conversion state.  What it leaves for the geometry output and the writers
// (sub-volume v counted from 0, leaf node m_tree_size - m_nvolumes + v):
//
//   m_elems_per_subvolume[v], m_nodes_per_subvolume[v], m_conns_per_subvolume[v]
//   m_subvolume_elems   the element (cell) indices of sub-volume 0, then 1, ...,
//                       each run ascending; sub-volume v's run starts at the sum
//                       of m_elems_per_subvolume over the sub-volumes before it.
//                       Built for every mesh, also one with several element
//                       types, so the writers never need to scan all elements
//                       per sub-volume: they walk the run of the sub-volume.
//   m_subvolume_nodes   the global node indices (from 0) of sub-volume 0, then
//                       1, ..., each run ascending; offsets as for the elements
//                       but summed over m_nodes_per_subvolume.  A node's local
//                       number in its sub-volume is its position in the run
//                       (from 0 in the connectivity records).
//   m_subvolume_rows    where nodes share rows of the coordinates and values
//                       (m_node_rows): the row of every entry of
//                       m_subvolume_nodes.
//   m_vol_start/m_vol_end  layout 1: first and last sub-volume of each group file.
//
// The whole division costs time linear in nodes + elements + connectivity
// entries + sub-volumes: no step scans all nodes or all elements once per
// sub-volume.  It relies on the mesh having passed the validation of the
// geometry phase.
#pragma once

#include <cstdint>
#include <functional>

#include "core/conversion.h"
#include "core/filter_status.h"

// Builds m_tree (breadth-first, child order table), m_tree_size and
// m_tree_depth.
Status create_tree_struct(SubvolumeState& d, int64_t n_layer, const float min[3], const float max[3]);
// The octree leaf (node index in m_tree) holding the point.
[[nodiscard]] int find_leaf(const SubvolumeState& d, float x, float y, float z);

// Layout 1: the first and last sub-volume of each of the pass's out_num
// group files (which the geometry phase has set: driver::set_group_files).
Status set_output_groups(const PassView& c, SubvolumeState& d);
// The per-type split of a mixed mesh (filter_io_ucd_mixed.cpp) keeps node
// lists with local numbers in m_subvolume_nodes / m_subvolume_trans and
// prepares m_nodes_trans per type with these three.
//
// Resizes m_subvolume_nodes and m_subvolume_trans to n entries each.
Status realloc_work(SubvolumeState& d, int64_t n);
// Resizes both lists to n entries and sets prov_len to n; on failure writes
// the realloc_work messages ("realloc_work error.\n" last).
Status resize_node_lists(SubvolumeState& d, int64_t n);
// m_nodes_trans[m_subvolume_nodes[i]] = m_subvolume_trans[i] for the count
// entries from node_offset.
void set_node_in_subvolume(SubvolumeState& d, int64_t count, int64_t node_offset);

// Runs one stage of this process's part of the division and returns
// whether the stage succeeded on every process (the processes exchange
// their parts only when all of them have them).  Empty: the stage alone.
using DivisionStageRunner = std::function<bool(const std::function<bool()>& stage)>;

// The whole division of one pass, from the octree to the per-sub-volume
// lists in d, with its log lines and failure messages.  The coordinates
// serve only to place the elements: once every element's sub-volume is
// known, and before the node runs are found, elements_placed runs (when
// given; its failure is the division's).  A grid divided in index space
// reads its real coordinates there.
//
// The processes of a conversion (c.parallel) share it: each finds the
// sub-volumes of a part of the elements and the node runs of a part of the
// sub-volumes, and the parts are put together on every process between the
// stages, so that every process ends with the same whole division.  With
// several processes, `run_stage` must agree on every stage's result among
// them.
Status divide_into_subvolumes(const PassView& c, SubvolumeState& d, const std::function<Status()>& elements_placed = {},
                              const DivisionStageRunner& run_stage = {});
// The log lines of the sub-volumes' totals (nodes over every sub-volume,
// elements), after the line that starts them when with_start.
void log_subvolume_totals(const SubvolumeState& d, bool with_start = true);
