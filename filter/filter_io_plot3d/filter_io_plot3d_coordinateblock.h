// One block of a PLOT3D grid: an idim x jdim x kdim lattice of points whose
// x, y and z are kept in the file's precision, with the block's extents.
#pragma once

#include <cstdint>

#include "filter_io_file_reader.h"

struct Plot3dGridBlock {
    int32_t idim = 0, jdim = 0, kdim = 0;
    int64_t npoints = 0;
    uint8_t has_iblanks = 0;
    Plot3dArray x, y, z;  // one value per point, i fastest
    float min[3] = {0, 0, 0};
    float max[3] = {0, 0, 0};
};

// Point count of an idim x jdim x kdim block, or -1 when a dimension is
// below 1 or the count does not fit the 32-bit node numbers of the output.
int64_t plot3d_block_points(int64_t idim, int64_t jdim, int64_t kdim);

// Reads the block's record (x, y, z and, with iblanks, as many ints that are
// dropped).  The reader is positioned at the record; the caller has checked
// the sizes against the file.  0, or 255 after a message.
void read_grid_block_coordinates(filter_io_reader& reader, Plot3dGridBlock& block);
// The block's minimum and maximum x, y and z.
void compute_grid_block_extents(Plot3dGridBlock& block);
