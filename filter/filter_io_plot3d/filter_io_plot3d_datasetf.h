// PLOT3D function files, one per time step: any number of variables per
// point.
//
// Layout ("real" = the function precision; records framed by length markers
// when the file is binary with record markers):
//   [number of blocks: 1 int]                      only with use_blockcount
//   [idim, jdim, kdim, nvars: 4 ints per block]    all blocks in one record
//   per block: [nvars variables, npoints reals each, one after the other]
#pragma once

#include "core/convert_state.h"
#include "filter_io_plot3d_dataset.h"

// Checks every step's function file against the grid (block count,
// dimensions, the same number of variables in every block and step, enough
// data) and computes the block positions from the first step's file.
void measure_function_files(Plot3dDataSet& ds);
// Reads block b of the function file of step index t into columns
// first_column ... first_column + nvars - 1 of m_values and the ranges.
void read_function_step(ConvertState& s, Plot3dDataSet& ds, int t, int32_t b, int first_column);
