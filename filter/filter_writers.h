// Writers of a converted data set: KVSML object files, binary coordinate,
// connectivity and value files of the three layouts, and the .svi summary.
//
// Every function returns 0, or 255 after writing its own message to the
// error file ("can not open %s.", "can not write %s." ...).
//
// PLOT3D input (Fparam.input_format 4) is converted block by block
// (g_state.m_block of m_nblocks); the writers merge the blocks so that the
// finished files are those of one data set whose sub-volume v holds every
// block's cells and nodes of v.  Layout 0 appends later blocks' geometry
// with shifted node indices and joins per-kind value parts; layouts 1 and
// 2 join per-block part files while the last block is converted; the _multi
// forms of the KVSML and summary writers sum the counts and combine boxes
// and ranges.
#pragma once

#include <cstdint>

// KVSML description of one sub-volume of one step (layout 0).
int write_kvsml_xmls(int step, int subvol, int nvolumes, int64_t ncells, int64_t nnodes);
int write_kvsml_xmls_multi(int step, int subvol, int nvolumes, int64_t ncells, int64_t nnodes);

// Layout 0 geometry of one sub-volume.
int write_geom(int subvol, int nvolumes, int leaf, int64_t cells, int64_t nodes, int64_t node_offset,
               int64_t elem_offset);
// Node and connectivity records of one sub-volume into m_subvolume_coord and
// m_subvolume_connect (layouts 1 and 2).
int set_geom(int leaf, int64_t nodes, int64_t cells, int64_t node_offset, int64_t elem_offset);
// Layout 0 values of one sub-volume of one step.
int write_kvsml_value(int step, int subvol, int nvolumes, int64_t nodes, int64_t node_offset);
// Layout 1: appends one value block to group file `group` (from 0).
int write_value_per_vol(int group, int64_t nodes, int64_t node_offset);
// Layout 2: fills m_subvolume_values for one sub-volume.
int set_value(int64_t nodes, int64_t node_offset);

// Whole-layout output used by the driver: the geometry files of the layout
// chosen by Fparam.file_type, and one step's value files.
int output_geometry();
int output_step_values(int step);

// The .svi summary: structure after the geometry output, value ranges after
// the last step.
int write_svi(const float min[3], const float max[3]);
int write_svi_multi(const float min[3], const float max[3]);
int write_svi_value();
int write_svi_value_multi();
