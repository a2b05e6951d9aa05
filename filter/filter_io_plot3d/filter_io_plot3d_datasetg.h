// The grid file of a PLOT3D data set: the blocks with their coordinates and
// the overall extents; the solution and function files are measured with it.
//
// Grid file layout ("real" = the coordinate precision; every record framed
// by length markers when the file is binary with record markers):
//   [number of blocks: 1 int]                  only with use_blockcount
//   [idim, jdim, kdim: 3 ints per block]       all blocks in one record
//   per block: [x, y, z: npoints reals each (+ npoints int iblanks)]
#pragma once

#include <memory>

#include "core/conversion.h"
#include "core/filter_status.h"
#include "filter_io_plot3d_config.h"
#include "filter_io_plot3d_dataset.h"

// Reads the grid file the configuration describes (and measures the
// solution and function files) into a new data set.  Failures end the
// conversion.
Status read_plot3d_grid(const Conversion& c, const Plot3dConfig& config, std::unique_ptr<Plot3dDataSet>& out);
