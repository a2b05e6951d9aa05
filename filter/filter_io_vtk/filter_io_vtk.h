// VTK legacy input through the VTK library: data-set detection, structured
// data sets and unstructured / polygonal data sets.
#pragma once

#include <cstdint>

class vtkDataArray;

// Detects the kind of the start step's file; sets Fparam.struct_grid.
// Returns 0, or 1 when the file is missing, unreadable or of unknown kind.
int vtk_open_dataset();
int vtk_file_name(int step);
// ---- structured (points, rectilinear, structured grid) ----
int vtk_read_dims(int step);
// The VTK branch of read_struct_grid: real coordinates and box.
int vtk_read_struct_coords();
int vtk_read_struct_step(int step);
// The point arrays, then the cell arrays (averaged onto the nodes), of the
// current step's structured data set into m_values and the step's ranges.
// kind_offset is the running kind position, shared by the two calls.
int vtk_read_point_arrays(int step, int& kind_offset, int veclen);
int vtk_read_cell_arrays(int step, int& kind_offset, int veclen);
// The average of the cell array over the cells of the structured grid that
// use grid node `point`: one double per component into values.
int vtk_cell_to_point(vtkDataArray* array, int64_t point, double* values);
// ---- unstructured and polygonal ----
int vtk_cell_census();
int vtk_read_unstructured(int code);
// Takes the data set of the step's file and its array layout; 255 when the
// data set is neither polygonal data nor an unstructured grid.
int vtk_open_unstructured(int step, int code);
// Nodes, connections and coordinates of the cells of element type code:
// every corner of every such cell is a node of its own.
int vtk_read_cells(int code);
int vtk_read_unstructured_step(int step, int code);
int vtk_read_unstructured_values(int step, int code);
// Frees the reader objects (end of the run).
void vtk_release();
