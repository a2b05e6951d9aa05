// The per-block records of PLOT3D solution and function files, and the
// reading of one block's variables into the node values of the conversion.
//
// Solution block: a header record of 4 reals (mach, alpha, reyn, time), then
// one record with 5 variables, each npoints reals, one after the other.
// Function block: one record with nvars variables, each npoints reals.
#pragma once

#include <cstdint>

#include "filter_io_file_reader.h"

constexpr int PLOT3D_SOLUTION_VARS = 5;

struct Plot3dSolutionBlock {
    int32_t idim = 0, jdim = 0, kdim = 0;
    int64_t npoints = 0;
    // Header reals of the last block read (kept for the log, not converted).
    double mach = 0, alpha = 0, reyn = 0, time = 0;
};

struct Plot3dFunctionBlock {
    int32_t idim = 0, jdim = 0, kdim = 0;
    int64_t npoints = 0;
    int32_t nvars = 0;
};

// Reads the two records of a solution block at the reader's position and
// stores variable j of point p at m_values[p*K + j] (K = m_nkinds), with the
// ranges of step index t at t*K + j.  Aborts on failure.
void read_solution_block_values(ConvertState& s, filter_io_reader& reader, Plot3dSolutionBlock& block, int t);
// Reads the record of a function block and stores variable j at column
// first_column + j of m_values and of the ranges of step index t.
void read_function_block_values(ConvertState& s, filter_io_reader& reader, const Plot3dFunctionBlock& block, int first_column,
                                int t);
