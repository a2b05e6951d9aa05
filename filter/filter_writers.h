// Writers of a converted data set: KVSML object files, binary coordinate,
// connectivity and value files of the three layouts, and the .svi summary.
//
// Every function writes its own message to the error file on failure
// ("can not open %s.", "can not write %s." ...) and returns RC_ERROR.
//
// Data sets converted block by block (the reader's traits say so; PLOT3D)
// are merged so that the finished files are those of one data set whose
// sub-volume v holds every block's cells and nodes of v.  Layout 0 appends
// later blocks' geometry with shifted node indices and joins per-kind value
// parts; layouts 1 and 2 join per-block part files while the last block is
// converted; the _multi forms of the KVSML and summary writers sum the
// counts and combine boxes and ranges (Conversion::merge keeps what they
// need from block to block).
#pragma once

#include <cstdint>

#include "conversion.h"
#include "filter_status.h"

namespace writers {
class CellRecords;
}

// KVSML description of one sub-volume of one step (layout 0).
Status write_kvsml_xmls(Conversion& c, int step, int subvol, int nvolumes, int64_t ncells, int64_t nnodes);
Status write_kvsml_xmls_multi(Conversion& c, int step, int subvol, int nvolumes, int64_t ncells, int64_t nnodes);

// Layout 0 geometry of one sub-volume.
// `records` gives the elements' connectivity as local indices.
// What write_geom notes of a sub-volume that another process writes: the
// nodes each block adds, which fix the node numbers of later blocks.
Status skip_geom(Conversion& c, int subvol, int64_t nodes);
Status write_geom(Conversion& c, const writers::CellRecords& records, int subvol, int nvolumes, int leaf,
                  int64_t cells, int64_t nodes, int64_t node_offset, int64_t elem_offset);
// Node and connectivity records of one sub-volume into m_subvolume_coord and
// m_subvolume_connect (layouts 1 and 2).
Status set_geom(Conversion& c, const writers::CellRecords& records, int leaf, int64_t nodes, int64_t cells,
                int64_t node_offset, int64_t elem_offset);
// Layout 0 values of one sub-volume of one step.
Status write_kvsml_value(Conversion& c, int step, int subvol, int nvolumes, int64_t nodes, int64_t node_offset);
// Layout 1: appends one value block to group file `group` (from 0).
Status write_value_per_vol(Conversion& c, int group, int64_t nodes, int64_t node_offset);
// Layout 2: fills m_subvolume_values for one sub-volume.
Status set_value(Conversion& c, int64_t nodes, int64_t node_offset);

// Whole-layout output used by the driver: the geometry files of the layout
// chosen by file_type, and one step's value files.
Status output_geometry(Conversion& c);
Status output_step_values(Conversion& c, int step);

// The .svi summary: structure after the geometry output, value ranges after
// the last step.
Status write_svi(Conversion& c, const float min[3], const float max[3]);
Status write_svi_multi(Conversion& c, const float min[3], const float max[3]);
Status write_svi_value(Conversion& c);
Status write_svi_value_multi(Conversion& c);
