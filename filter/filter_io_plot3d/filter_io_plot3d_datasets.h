// PLOT3D solution files ("q" files), one per time step.
//
// Layout ("real" = the solution precision; records framed by length markers
// when the file is binary with record markers):
//   [number of blocks: 1 int]                  only with use_blockcount
//   [idim, jdim, kdim: 3 ints per block]       all blocks in one record
//   per block: [mach, alpha, reyn, time: 4 reals]
//              [5 variables, npoints reals each, one after the other]
#pragma once

#include "core/convert_state.h"
#include "filter_io_plot3d_dataset.h"

// Checks every step's solution file against the grid (block count and
// dimensions, enough data) and computes the block positions from the first
// step's file.  Aborts on any mismatch.
void measure_solution_files(Plot3dDataSet& ds);
// Reads block b of the solution file of step index t into columns 0..4 of
// m_values and the step's ranges.  Aborts on failure.
void read_solution_step(ConvertState& s, Plot3dDataSet& ds, int t, int32_t b);
