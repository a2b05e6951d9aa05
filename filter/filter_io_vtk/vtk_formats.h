// Data sets of other formats that VTK's own readers open: Exodus II, CGNS,
// EnSight, OpenFOAM cases, Fluent cases, Tecplot ascii, PLY, LS-DYNA d3plot
// and vtkHDF.
//
// Each format is one row of kVtkFormats (vtk_format_request.cpp): how its
// files are told from their content, the VTK reader that opens them and how
// it is set up; and one row of the VTK family's table of file formats
// (filter_io_vtk_formats.h, vtk_format_rows.cpp), through which the
// conversion reads it.  A file of one of them holds its time steps; it
// reads, one time step at a time, into ONE data set, the blocks, zones or
// parts of the reader appended in the reader's order with their points kept
// apart (as the parts of one time step of a collection).  What the
// conversion does with that data set is the business of the VTK input:
// nothing here writes any output.
//
// The files:
//   vtk_format_request.cpp   the table; every request to a reader, the
//                            files it reads noted for the crash isolation
//   vtk_formats.cpp          detection from the content
//   vtk_format_rows.cpp      the rows of the VTK family's table
//   vtk_format_reader.cpp    the readers: settings, time steps, one step
//   vtk_format_messages.cpp  the readers' own messages (which fail a read)
//   vtk_format_join.cpp      the blocks of one step into one data set
//   vtk_format_openfoam.cpp  the case folder and its decomposition
//   vtk_format_arrays.cpp    the selection of the converted arrays
//   vtk_format_describe.cpp  what the VTK input holds, for --info
#pragma once

#include <vtkSmartPointer.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/filter_status.h"

class vtkAlgorithm;
class vtkDataObject;
class vtkDataSet;
struct VtkReadRequest;
namespace tools {
struct InputDescription;
}

enum class VtkFormat { exodus, cgns, ensight, openfoam, fluent, tecplot, ply, lsdyna, vtkhdf };

// What the table says of a format.
struct VtkFormatRow {
    VtkFormat format;
    const char* name;          // "Exodus II", as messages and --info give it
    const char* reader_class;  // the VTK reader that opens it
};
[[nodiscard]] const VtkFormatRow& vtk_format_row(VtkFormat format);
// Every row, in the order of detection.
[[nodiscard]] std::span<const VtkFormatRow> vtk_format_table();

// A file (or folder) one of the formats' readers opens, and what is handed
// to the reader: the file itself, or for an OpenFOAM case the file the
// reader is given and whether the case is read decomposed.
struct VtkFormatFile {
    VtkFormat format = VtkFormat::exodus;
    std::string path;         // as given: messages name it
    std::string reader_path;  // absolute: what the reader is given
    bool decomposed = false;  // OpenFOAM: processor* folders, no reconstructed times
};

// Whether the file at `path` is of the format, told from its content
// (magic numbers, the first tokens, the format's reader's own CanReadFile;
// for OpenFOAM the case beside a controlDict or .foam file): the suffix
// only chooses among the readers of one container (netCDF and HDF5 files:
// Exodus II, CGNS, vtkHDF) that all accept the file.  A legacy VTK file is
// none of these formats.  No message either way (the caller tries other
// formats too); `out` is what the reader is handed.
[[nodiscard]] bool vtk_format_claims(VtkFormat format, const std::string& path, VtkFormatFile& out);
// The first format of kVtkFormats that claims the file, if any.
[[nodiscard]] std::optional<VtkFormatFile> vtk_format_detect(const std::string& path);

// The .dat file of a Fluent case or mesh: the same base name.
[[nodiscard]] std::string vtk_fluent_data_file(const std::string& case_path);

// One block, zone or part of a step's data set, in the reader's order.
struct VtkFormatBlock {
    std::string name;
    std::string class_name;  // vtkUnstructuredGrid, vtkStructuredGrid, ...
    int64_t points = 0;
    int64_t cells = 0;
    int64_t first_point = 0;  // where its points and cells start in the joined data set
    int64_t first_cell = 0;
};

// One time step read into one data set.
struct VtkFormatStep {
    vtkSmartPointer<vtkDataSet> dataset;  // an unstructured grid, polygonal data or one structured block
    std::vector<VtkFormatBlock> blocks;
    // Arrays some blocks lacked, filled with zeros there: one line each,
    // naming the array and those blocks (for the log).
    std::vector<std::string> filled_arrays;
    int64_t decomposed_polyhedra = 0;  // OpenFOAM: cells the reader split into simpler cells
};

// A data set of one of the formats, opened: its reader, set up, and its
// time steps.  Reading a step hands the file to VTK.
class VtkFormatDataSet {
public:
    ~VtkFormatDataSet();
    VtkFormatDataSet(const VtkFormatDataSet&) = delete;
    VtkFormatDataSet& operator=(const VtkFormatDataSet&) = delete;

    // Opens the file with its reader and reads what the reader knows before
    // any data (blocks, arrays, time steps); every result array enabled.
    static Status open(const VtkFormatFile& file, std::unique_ptr<VtkFormatDataSet>& out);

    [[nodiscard]] const VtkFormatFile& file() const { return file_; }
    [[nodiscard]] const VtkFormatRow& row() const { return vtk_format_row(file_.format); }
    // The reader's time values in its order; empty for a data set without
    // time, which has the one step 0.
    [[nodiscard]] const std::vector<double>& times() const { return times_; }
    [[nodiscard]] int steps() const { return times_.empty() ? 1 : static_cast<int>(times_.size()); }
    // The time of a step (0 without time).
    [[nodiscard]] double time_of(int step) const;
    // What the opening found worth a line in the log (a Fluent case read
    // without its .dat file).
    [[nodiscard]] const std::vector<std::string>& notes() const { return notes_; }

    // Reads step `step` (0 .. steps() - 1) into one data set; with `arrays`
    // not empty only those arrays (vtk_arrays).  Fails after a message when
    // the step does not exist, the reader reported an error or threw, an
    // array named is in no block, or it read no points.
    Status read_step(int step, const std::vector<std::string>& arrays, VtkFormatStep& out);
    // The reader's own output of step `step`, its tree of blocks not yet
    // joined (read_step joins it); fails after a message.
    Status read_output(int step, vtkSmartPointer<vtkDataObject>& output);

private:
    VtkFormatDataSet() = default;

    VtkFormatFile file_;
    vtkSmartPointer<vtkAlgorithm> reader_;
    std::vector<double> times_;
    std::vector<std::string> notes_;
    // OpenFOAM: the decomposed polyhedra counted for the mesh of this size.
    int64_t counted_points_ = -1, counted_cells_ = -1, counted_polyhedra_ = 0;
};

// ---- the blocks of one step into one data set (vtk_format_join.cpp) ----
// Appends the non-empty leaves of the reader's output, in its order:
// points not merged, an array missing from some blocks filled with zeros
// there; with `arrays` not empty only those arrays, in their order.  A
// single structured block stays as it is; anything else becomes one
// unstructured grid (polygonal data of one block stays polygonal).
Status vtk_format_join(vtkDataObject* output, const std::string& path, const std::vector<std::string>& arrays,
                       VtkFormatStep& out);

// ---- requests to the readers (vtk_format_request.cpp) ----
// Runs one request of a reader of the file (UpdateInformation, an update):
// true when it returned.  An exception out of it fails it with a message;
// a reader that calls exit() in it ends a reading worker as one that failed
// on the file (the server names it), and the converter's own process (a
// read with vtk_isolation=0) with status 1 after a message naming the file,
// never with the status it gave.
[[nodiscard]] bool vtk_format_request(const VtkFormatFile& file, const std::function<void()>& request);

// Notes the files the reader is about to read for the crash isolation
// (filter_io_vtk_isolation.h), which bounds the reading worker's memory by
// the largest file noted and names the file noted last when the library
// crashes: for a format whose reader reads a folder of files (an OpenFOAM
// case, an EnSight case's geometry and variables, the files of a d3plot
// family, a Fluent case's .dat file) the largest file under the folder, then
// the file itself.
void vtk_format_note_files(const VtkFormatFile& file);

// ---- OpenFOAM cases (vtk_format_openfoam.cpp) ----
// The case of `path`: its system/controlDict (with the FoamFile header), a
// .foam / .OpenFOAM file beside the case's system folder, or the case
// folder itself.  Fills the file the reader is given and whether the case
// is read decomposed.
[[nodiscard]] bool vtk_openfoam_case(const std::string& path, VtkFormatFile& out);
// The reader of the case: the parallel reader for a decomposed case.
[[nodiscard]] vtkSmartPointer<vtkAlgorithm> vtk_openfoam_reader(const VtkFormatFile& file, bool decompose_polyhedra);
// The number of cells the reader decomposes in the mesh of a step: the
// polyhedra of the mesh read without decomposition.  `mesh` is the data
// set read with decomposition: without pyramids and tetrahedra there is
// nothing to count (a decomposed polyhedron always gives some).
Status vtk_openfoam_decomposed_cells(const VtkFormatFile& file, double time, bool has_time, vtkDataSet* mesh,
                                     int64_t& count);

// ---- the converted arrays (vtk_format_arrays.cpp; the key's parse and the
// selection of one data set are in filter_io_vtk_formats.h) ----
// Every name is a point or a cell array of at least one of the data sets
// (the blocks of a step); otherwise fails with a message listing the arrays
// they have.  `path` names them in it.
Status vtk_check_array_names(const std::vector<vtkDataSet*>& datasets, const std::vector<std::string>& names,
                             const std::string& path);
// Keeps only the named point and cell arrays, in the order of `names`.
void vtk_keep_arrays(vtkDataSet* dataset, const std::vector<std::string>& names);

// ---- what the input holds, for --info (vtk_format_describe.cpp) ----
// Describes the VTK input that a describe_input request names (the naming
// of its files, its steps) without converting it: the format and reader of
// its first step's file, the blocks (parts of a collection's time step,
// blocks of a reader's output) with their cell types, the arrays of the
// first step with their ranges, the time steps and the bounding box.
// Every array is described.  Fails after a message.
Status vtk_describe_input(const VtkReadRequest& request, tools::InputDescription& out);
