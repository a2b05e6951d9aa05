// AVS field input: the field header and the structured-grid coordinates and
// values it describes.
#pragma once

int read_filter_fld();
int alloc_step_files();
// Coordinates of any structured input (uniform, AVS field files, geometry
// file, VTK structured data set, PLOT3D block).
int read_struct_grid();
int read_geom_file();
int read_coord_files();
int read_variables_per_step(int step);
int read_step_variable_file(int step);
int read_field_values(int t);

// True when the last field header read gave min_ext or max_ext lines.  Without
// them the grid's extent comes from its coordinates (uniform grids: the first
// two values of each axis description; other grids: the box of the nodes).
bool fld_extent_lines_given();
