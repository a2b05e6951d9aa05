// A mesh that several processes read and divide together, each holding
// only a part of it: the volume division of zolk_filter_mpi.
//
// Process r reads a share of the input (core/mesh_share.h): a contiguous
// run of the nodes and one of the elements, in the serial order.  From
// that alone the processes find together what one process would find for
// the whole mesh:
//
//   the box       each process scans its nodes in order; the extremes are
//                 merged process after process by the scan's own rule
//                 (a value replaces the extreme only when strictly beyond
//                 it), starting from the first node, which gives the very
//                 floats of a scan of the whole in order;
//   the leaves    every element goes to the sub-volume of its first node:
//                 its process asks the node's process for the node's leaf;
//   the split     the element and connectivity counts of every sub-volume
//                 (summed over the processes) weigh the sub-volumes, and
//                 every process works out every process's share (WorkShare):
//                 its volume group writes a contiguous range of them;
//   the exchange  each element is sent, its corners as node numbers of the
//                 whole mesh, to the processes that write its sub-volume
//                 (one per step group); these ask the nodes' processes for
//                 the coordinates of the nodes their elements use.
//
// What a process then holds is a mesh of its own (the "held mesh"): its
// sub-volumes' elements and the nodes they use, both in ascending serial
// order, numbered from 0 in that order.  Dividing it as a single process
// divides a mesh gives every one of its sub-volumes the very element run,
// node run and local node numbers of the serial division, since the
// numbering keeps the serial order; the counts of every sub-volume are
// summed over the processes, so that OutputPlacement puts every record
// where the serial conversion puts it.  The state says so
// (MeshState::m_whole, SubvolumeState::m_first_held_subvolume).
//
// Per step, each process reads the values of its share of the nodes, the
// step's value ranges are merged like the box, and every node's values go
// to the processes of the step's step group that asked for the node when
// they fetched its coordinates (the routes kept from the exchange).
//
// Every operation is a sequence of local stages and collective calls: each
// local stage runs through `run`, which agrees on its result among the
// processes, so that a failure anywhere stops every process before the next
// collective call.  Nothing here uses MPI: the processes are the
// conversion's ParallelRun.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/conversion.h"
#include "core/filter_status.h"
#include "core/mesh_share.h"
#include "parallel/work_share.h"

// Runs a local stage and gives whether it succeeded on every process.
using HeldStageRunner = std::function<bool(const std::function<bool()>& stage)>;

// The box of the whole from every process's box of its consecutive share
// (a collective call): its extremes in whole.lo / whole.hi, the nodes of
// all and whether any id is out of order; false when no process has a node.
[[nodiscard]] bool merge_boxes(ParallelRun& processes, const ShareBox& mine, ShareBox& whole);

class HeldMesh {
public:
    // This process's part of the input, as the reader read it.
    MeshShare share;

    // After the share read, when share.search: the node ids in the
    // corners of the share's elements become node numbers of the whole
    // mesh, as a serial node search turns them (share.ids.last_id_wins).
    // The ids go to the processes of a directory, each the keeper of a
    // range of them, which answer every corner's id with its node's number.
    Status search_node_ids(Conversion& c, const HeldStageRunner& run);
    // After the share read: every process's part (which must follow each
    // other and cover the whole mesh) and the box of the whole mesh into
    // m_min / m_max.  The same result on every process.
    Status gather_layout(Conversion& c);
    // The division: leaves, counts, split (c.share), exchange, the held
    // mesh in c.state and its division, the counts of every sub-volume.
    // split_refused is set when the processes cannot share the sub-volumes.
    Status divide(Conversion& c, const HeldStageRunner& run, bool& split_refused);
    // One step: input_values holds the values (node-major, m_nkinds a
    // node) of this process's share of the nodes, element_values those of
    // its share of the elements (m_nelemkinds each), which are averaged onto
    // the nodes first.  The step's row of the value ranges and null
    // settings, and on the processes that write the step (those of its step
    // group) m_values of the held nodes.
    Status distribute_step(Conversion& c, int64_t row, std::vector<float>& input_values,
                           const std::vector<float>& element_values, const HeldStageRunner& run);
    // Whether this process writes step row `row`.
    [[nodiscard]] bool writes_step(int64_t row) const;
    // The split of the processes into step and volume groups.
    [[nodiscard]] const Split& split() const { return split_; }

    // Bytes sent to and received from the other processes so far.
    int64_t bytes_sent = 0, bytes_received = 0;

    // Before the first step that needs it: the directory of the element
    // ids (kept for the steps); then, every step, the sparse values of the
    // share (share.sparse_nodes, sparse_elements) sent to the processes of
    // their nodes and elements, which place them into input_values (the
    // share's nodes, m_nkinds each) and element_values (the share's
    // elements, m_nelemkinds each) as a reading of the whole places them:
    // the null value where no entry names a node or element, and of entries
    // that name the same one, the last.
    Status place_sparse_values(Conversion& c, const HeldStageRunner& run, std::vector<float>& input_values,
                               std::vector<float>& element_values);

private:
    // A directory of ids among the processes: each keeps a range of them,
    // with the number (from 1, in the whole mesh) of the node or element
    // that each id of the range names.
    struct IdDirectory {
        int64_t top = 1;  // the ids 0 ... top - 1 in R ranges; the first also keeps ids below 0
        bool dense = true;
        int64_t lo = 0, hi = -1;  // the range of this process's ids, in a table where dense
        std::vector<int32_t> table;
        std::unordered_map<int32_t, int32_t> map;
        bool built = false;
        [[nodiscard]] int keeper(int32_t id, int R) const;
        [[nodiscard]] int32_t number_of(int32_t id) const;  // 0: no node or element has the id
    };
    // Every process's ids (its share's, numbered from first_number + 1 on)
    // into the directory; an id that several carry names the last of them
    // (last_wins) or the first.
    Status build_directory(Conversion& c, const HeldStageRunner& run, const std::vector<int32_t>& ids,
                           int64_t first_number, bool last_wins, IdDirectory& d);
    // The numbers of n ids (0 for an id that nothing carries), from their
    // keepers: every process calls it as often as every other.
    template <typename Id>
    Status look_up(Conversion& c, const HeldStageRunner& run, const IdDirectory& d, const Id* ids, int64_t n,
                   std::vector<int32_t>& numbers);
    IdDirectory element_directory_;

    // Moves typed entries: send_counts[q] entries for process q; the
    // received entries with received_counts[p] from process p.
    template <typename T>
    void exchange(ParallelRun& processes, const std::vector<T>& send, const std::vector<int64_t>& send_counts,
                  std::vector<T>& received, std::vector<int64_t>& received_counts);

    std::vector<int64_t> node_first_, element_first_;  // every process's part: R + 1 bounds each
    Split split_;
    std::vector<int64_t> step_bounds_;  // the step groups' rows: S_g + 1 bounds
    int64_t step_group_ = 0;
    // The routes of the values: the share's nodes (offsets from first_node)
    // that process q holds, route_nodes_[route_first_[q] ... route_first_[q + 1]).
    std::vector<int64_t> route_first_;
    std::vector<int32_t> route_nodes_;
    // The held nodes by the process whose share they are: R + 1 bounds.
    std::vector<int64_t> held_from_;
    int64_t held_nodes_ = 0;
    // The values sent each step, kept from step to step: fresh pages cost
    // the system more than the copy into them.
    std::vector<float> sent_, arrived_;
    // With element values: the corners of the share's elements (node
    // numbers of the whole mesh, from 1), kept for the averaging.
    NodeNumberArray input_corners_;
    int64_t corners_per_element_ = 0;

    // Element values onto the share's nodes (kinds m_nnodekinds ... of
    // input_values): every element's values go, once per corner, to the
    // corner's process, which sums them in the serial order (the elements
    // in rounds of ranges of the whole mesh's elements, so that they arrive
    // in ascending order whatever their processes) and divides.
    Status average_element_values(Conversion& c, std::vector<float>& input_values,
                                  const std::vector<float>& element_values, const HeldStageRunner& run);
};
