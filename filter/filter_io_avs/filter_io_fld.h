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
