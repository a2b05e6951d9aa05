// PLOT3D input: multi-block grids with solution and function files,
// converted block by block into one output.
#pragma once

// The whole PLOT3D conversion. Returns 0, or 1 when a block failed.
int plot3d_convert();
int read_plot3d_grid();
int plot3d_getBlockValuesForTstep(int step);
// Sizes, element type, kinds and extents of the current block.
int setup_plot3d_struct_grid();
// The PLOT3D branch of read_struct_grid: the current block's x, y, z.
int plot3d_copy_block_coords();
