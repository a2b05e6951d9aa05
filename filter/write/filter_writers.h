// Writers of a converted data set: KVSML object files, binary coordinate,
// connectivity and value files of the three layouts, and the .svi summary.
//
// Every function writes its own message to the error file on failure
// ("can not open %s.", "can not write %s." ...) and returns RC_ERROR.
//
// The writers read the pass (PassView: the settings, the validated mesh
// with the step's values and the division's results) and write only their
// files and their output context (OutputContext: what they keep from
// block to block, their buffered writers, one sub-volume's records).
//
// Each sub-volume's records are built on their own and written where
// OutputPlacement (output_placement.h) puts them, so the sub-volumes are
// written by the threads at once, in any order, with the same bytes as one
// after the other; the log lines and failures come out in sub-volume order
// (run_ordered_tasks).  The driver writes every sub-volume of a pass
// (output_geometry, output_step_values), or, when several processes share
// the pass, each process's share of them (PassView::share) into shared
// files that one process made beforehand (prepare_shared_files).
//
// Data sets converted block by block (the reader's traits say so; PLOT3D)
// are merged so that the finished files are those of one data set whose
// sub-volume v holds every block's cells and nodes of v.  Layout 0 appends
// later blocks' geometry with shifted node indices and joins per-kind value
// parts; layouts 1 and 2 join per-block part files while the last block is
// converted; the _multi forms of the KVSML and summary writers sum the
// counts and combine boxes and ranges (OutputContext::merge keeps what they
// need from block to block).  These merges run one sub-volume at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "core/conversion.h"
#include "core/filter_status.h"

namespace writers {
class CellRecords;
}

// The sub-volumes (from 0) a call writes: all of them, a contiguous range,
// or a list in ascending order.
class SubvolumeSet {
public:
    [[nodiscard]] static SubvolumeSet all(int32_t volumes) { return range(0, volumes); }
    [[nodiscard]] static SubvolumeSet range(int32_t first, int32_t end) {
        SubvolumeSet s;
        s.first_ = first;
        s.count_ = end > first ? end - first : 0;
        return s;
    }
    [[nodiscard]] static SubvolumeSet list(std::vector<int32_t> subvolumes) {
        SubvolumeSet s;
        s.count_ = static_cast<int64_t>(subvolumes.size());
        s.list_ = std::move(subvolumes);
        return s;
    }
    [[nodiscard]] int64_t size() const { return count_; }
    [[nodiscard]] int32_t operator[](int64_t i) const {
        return list_.empty() ? static_cast<int32_t>(first_ + i) : list_[static_cast<size_t>(i)];
    }

private:
    int64_t first_ = 0, count_ = 0;
    std::vector<int32_t> list_;
};

// Whole-layout output used by the driver: the geometry files of the layout
// chosen by file_type with its log lines, and one step's value files.
Status output_geometry(const PassView& c, OutputContext& out);
Status output_step_values(const PassView& c, OutputContext& out, int step);
// A step whose values other processes write: the log lines of layout 0
// that the writers of its sub-volumes make, from the counts every process
// holds (output_step_values makes them for the sub-volumes of the other
// processes of its step).
void log_step_values_written_elsewhere(const PassView& c);

// The same in pieces.  prepare_geometry_files creates the files several
// sub-volumes share (layout 1: the group files with their headers; layout 2:
// the coordinate and connectivity files) and prepare_step_files the step's
// shared value file (layout 2); each must run once before the writes of any
// sub-volume.  Layout 0 writes only files of single sub-volumes.
Status prepare_geometry_files(const PassView& c);
Status write_geometry(const PassView& c, OutputContext& out, const SubvolumeSet& which);
Status prepare_step_files(const PassView& c, int step);
Status write_step_values(const PassView& c, OutputContext& out, int step, const SubvolumeSet& which);
// Processes that share a pass: every shared file of the pass (geometry and
// every step), made by one process before any process writes into them.
Status prepare_shared_files(const PassView& c);

// KVSML description of one sub-volume of one step (layout 0).
Status write_kvsml_xmls(const PassView& c, int step, int subvol, int nvolumes, int64_t ncells, int64_t nnodes);
Status write_kvsml_xmls_multi(const PassView& c, OutputContext& out, int step, int subvol, int nvolumes,
                              int64_t ncells, int64_t nnodes);

// The records of single sub-volumes, one at a time (the merges of blocks,
// and the tests).
//
// Layout 0 geometry of one sub-volume; `records` gives the elements'
// connectivity as local indices.
Status write_geom(const PassView& c, OutputContext& out, const writers::CellRecords& records, int subvol,
                  int nvolumes, int leaf, int64_t cells, int64_t nodes, int64_t node_offset, int64_t elem_offset);
// Node and connectivity records of one sub-volume into out's m_subvolume_coord
// and m_subvolume_connect (layouts 1 and 2).
Status set_geom(const PassView& c, OutputContext& out, const writers::CellRecords& records, int leaf, int64_t nodes,
                int64_t cells, int64_t node_offset, int64_t elem_offset);
// Layout 0 values of one sub-volume of one step.
Status write_kvsml_value(const PassView& c, OutputContext& out, int step, int subvol, int nvolumes, int64_t nodes,
                         int64_t node_offset);
// Layout 1: appends one value block to group file `group` (from 0).
Status write_value_per_vol(const PassView& c, int group, int64_t nodes, int64_t node_offset);
// Layout 2: fills out's m_subvolume_values for one sub-volume.
Status set_value(const PassView& c, OutputContext& out, int64_t nodes, int64_t node_offset);

// The .svi summary: structure after the geometry output, value ranges after
// the last step.
Status write_svi(const PassView& c, const float min[3], const float max[3]);
Status write_svi_multi(const PassView& c, OutputContext& out, const float min[3], const float max[3]);
Status write_svi_value(const PassView& c);
Status write_svi_value_multi(const PassView& c, OutputContext& out);
