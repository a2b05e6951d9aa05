// VTK legacy input through the VTK library: data-set detection, structured
// data sets and unstructured / polygonal data sets.
#pragma once

// Detects the kind of the start step's file; sets Fparam.struct_grid.
// Returns 0, or 1 when the file is missing, unreadable or of unknown kind.
int vtk_open_dataset();
int vtk_file_name(int step);
// ---- structured (points, rectilinear, structured grid) ----
int vtk_read_dims(int step);
// The VTK branch of read_struct_grid: real coordinates and box.
int vtk_read_struct_coords();
int vtk_read_struct_step(int step);
// ---- unstructured and polygonal ----
int vtk_cell_census();
int vtk_read_unstructured(int code);
int vtk_read_unstructured_step(int step, int code);
// Frees the reader objects (end of the run).
void vtk_release();
