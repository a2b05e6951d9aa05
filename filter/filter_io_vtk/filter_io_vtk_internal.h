// State and helpers shared by the two VTK reader files (structured data sets
// in filter_io_vtk.cpp, unstructured and polygonal data sets in
// filter_io_vtk_unstructured.cpp).  Nothing outside this directory uses it.
#pragma once

#include <vtkDataReader.h>
#include <vtkDataSet.h>
#include <vtkIdList.h>
#include <vtkNew.h>
#include <vtkSmartPointer.h>

#include <cstdint>
#include <string>
#include <vector>

class vtkDataArray;
class vtkPolyData;
class vtkUnstructuredGrid;

// Data-set kinds of a legacy VTK file, as logged in "param->datasettype".
enum VtkKind : int {
    VTK_KIND_UNKNOWN = -1,
    VTK_KIND_STRUCTURED_POINTS = 0,
    VTK_KIND_RECTILINEAR_GRID = 1,
    VTK_KIND_STRUCTURED_GRID = 2,
    VTK_KIND_POLYDATA = 3,
    VTK_KIND_UNSTRUCTURED_GRID = 4,
};

const char* vtk_kind_name(int kind);

// One file read through its reader.  The reader owns the output; both are
// kept until the file is no longer needed.
struct VtkLoaded {
    std::string path;
    int kind = VTK_KIND_UNKNOWN;
    vtkSmartPointer<vtkDataReader> reader;
    vtkSmartPointer<vtkDataSet> dataset;
    bool loaded() const { return dataset != nullptr; }
};

// A point or cell array whose values become kinds: a numeric array with one
// tuple per point (or per cell).
struct VtkValueArray {
    vtkDataArray* array = nullptr;
    int ncomp = 0;
};

// The arrays of one data set that give values, point arrays first.
struct VtkArrayLayout {
    std::vector<VtkValueArray> point_arrays;
    std::vector<VtkValueArray> cell_arrays;
    int point_comps = 0;
    int cell_comps = 0;
    int kinds() const { return point_comps + cell_comps; }
    // The same number of arrays with the same component counts.
    bool same_shape(const VtkArrayLayout& other) const;
};

// Per cell of the geometry's data set: the element type code it is read as,
// or this value for cells that are passed over (VTK_EMPTY_CELL).
constexpr int8_t VTK_CELL_PASSED_OVER = -1;

struct VtkModule {
    std::string m_vtk_dir;                      // copy of Fparam.in_dir
    int m_vtk_datasettype = VTK_KIND_UNKNOWN;
    VtkLoaded geometry;                         // the file of start_step
    VtkLoaded step;                             // the file of the step being read
    vtkDataSet* m_vtk_dataset = nullptr;        // the data set in use (geometry or step)
    VtkArrayLayout layout;                      // arrays of m_vtk_dataset
    VtkArrayLayout first_layout;                // arrays of the geometry, which every step must match

    // Structured data sets: VTK's dimensions, and the grid they make once
    // axes of one node are dropped (a planar data set becomes a 2D grid).
    int vtk_dims[3] = {0, 0, 0};
    int ndim = 0;
    int64_t grid_dims[3] = {0, 0, 0};
    vtkSmartPointer<vtkDataSet> grid_dataset;   // the data set the sizes came from: its points are the coordinates

    // Unstructured data sets: the census of the geometry's cells.
    std::vector<int8_t> cell_codes;
    bool census_done = false;
    bool box_done = false;
    float box_min[3] = {0, 0, 0};
    float box_max[3] = {0, 0, 0};
};

extern VtkModule g_vtk;

// Routes VTK's own messages to the error file (once per process).
void vtk_install_output_window();

// Makes the reader of the kind, reads the file named in g_state.filename
// and keeps it in `into`.  Returns 0, or 255 after a message when the file
// cannot be opened or VTK reported an error or a warning while reading it.
int vtk_load_file(int kind, VtkLoaded& into);

// Detects the kind of the file named in g_state.filename (tests in the
// order structured points, structured grid, rectilinear grid, polygonal
// data, unstructured grid).  Returns VTK_KIND_UNKNOWN for none.
int vtk_detect_kind();

// Makes the data set of the step's file current: the geometry when the step
// reads the same file, else the step's own file, read now when it is not
// the one read last.  A file of another kind than the first fails.
int vtk_select_step_file(int step);

// The value arrays of a data set with npoints points and ncells cells.
VtkArrayLayout vtk_value_arrays(vtkDataSet* dataset, int64_t npoints, int64_t ncells);

// Stores GetRange of every component of the arrays as the step's minima and
// maxima, from kind kind_offset on.
int vtk_store_ranges(int step, const std::vector<VtkValueArray>& arrays, int kind_offset);

// ---- cell types ----

// The element type code a VTK cell type is read as, VTK_CELL_PASSED_OVER for
// VTK_EMPTY_CELL, or a negative value below that for types not converted.
int vtk_code_of_cell_type(int vtk_type);
// The VTK cell type whose corner order element type code 0 ... 7 has, or -1.
int vtk_cell_type_of_code(int code);
// Positions of the corners, in our corner order, of a pixel or a voxel;
// nullptr for cell types whose order is ours already.
const int* vtk_corner_order(int vtk_type);

// The point ids of the cells of a polygonal or unstructured data set,
// without copying where the data set allows.
class VtkCellWalker {
public:
    explicit VtkCellWalker(vtkDataSet* dataset);
    // ids stays valid until the next call.
    void points(vtkIdType cell, vtkIdType& npts, const vtkIdType*& ids);

private:
    vtkDataSet* dataset_;
    vtkUnstructuredGrid* ugrid_;
    vtkPolyData* poly_;
    vtkNew<vtkIdList> scratch_;
};
