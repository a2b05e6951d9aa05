// The VTK input of one conversion, shared by the VTK reader's files: the
// files of each step (filter_io_vtk_steps.cpp, through the table of file
// formats, filter_io_vtk_formats.h), the reading ahead of the next steps
// (filter_io_vtk_ahead.cpp), structured data sets
// (filter_io_vtk_structured.cpp), the census of the cells of unstructured
// grids and polygonal data (filter_io_vtk.cpp) and their meshes and values
// (filter_io_vtk_unstructured.cpp).  Nothing outside this directory uses it.
#pragma once

#include <vtkDataSet.h>
#include <vtkIdList.h>
#include <vtkNew.h>
#include <vtkSmartPointer.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/conversion.h"
#include "core/element_types.h"
#include "core/filter_status.h"
#include "filter_io_vtk_arrays.h"
#include "filter_io_vtk_formats.h"
#include "filter_io_vtk_kinds.h"

class vtkUnstructuredGrid;

// The data set of one step: one file, or the parts of one time step of a
// collection joined into one data set.
struct VtkLoaded {
    std::string key;   // vtk_files_key of its files: the same key is the same data set
    std::string path;  // the name messages give: the file, or the parts joined by " + "
    int kind = VTK_KIND_UNKNOWN;
    vtkSmartPointer<vtkDataSet> dataset;
    bool loaded() const { return dataset != nullptr; }
};

// The data sets of the input: where its files lie, the kind of data set
// they hold, the time steps that vtk_file lists (a collection), the
// geometry's data set and the current step's, and the arrays of the one in
// use.
struct VtkDataSets {
    std::string dir;              // the input folder: the pass's in_dir when the input was opened
    int kind = VTK_KIND_UNKNOWN;  // of every step's data set, as the start step's file holds it
    // The format of vtk_file when it lists the time steps, and the steps;
    // null when each step is a file.
    const VtkFileFormat* listing = nullptr;
    VtkTimeSteps steps;
    VtkLoaded geometry;                   // the data set of start_step
    VtkLoaded step;                       // the data set of the step being read
    const VtkLoaded* current = nullptr;   // the data set in use: the geometry's or the step's
    VtkArrayLayout layout;                // arrays of the current data set
    VtkArrayLayout first_layout;          // arrays of the geometry, which every step must match
    [[nodiscard]] vtkDataSet* current_dataset() const { return current ? current->dataset.Get() : nullptr; }
};

// Structured data sets: VTK's dimensions, and the grid they make once axes
// of one node are dropped (a planar data set becomes a 2D grid).
struct VtkGridSizes {
    int vtk_dims[3] = {0, 0, 0};
    int ndim = 0;
    int64_t grid_dims[3] = {0, 0, 0};
    vtkSmartPointer<vtkDataSet> dataset;  // the data set the sizes came from: its points are the coordinates
};

// Per cell of the geometry's data set: the element type code it is read as,
// or this value for cells that are passed over (VTK_EMPTY_CELL).
constexpr int8_t VTK_CELL_PASSED_OVER = kVtkCellPassedOver;

// Unstructured grids and polygonal data: the census of the geometry's cells
// and the tables built from it.
struct VtkCellTables {
    std::vector<int8_t> codes;  // per cell
    bool census_done = false;
    bool box_done = false;
    float box_min[3] = {0, 0, 0};
    float box_max[3] = {0, 0, 0};
    // The cells that use each point (point p's run is
    // point_cells[point_cell_start[p] .. point_cell_start[p + 1])).
    bool point_cells_built = false;
    std::vector<int64_t> point_cell_start, point_cells;
    // The first corner of each cell in the numbering of the pass of element
    // type corner_start_code (cells of other types have none), the total
    // at the end: the corners of each cell are written by the threads.
    int corner_start_code = -1;
    std::vector<int64_t> corner_start;
};

// Reading the next steps' files while a step is converted.
//
// VTK's readers are serial, and with every step in a file of its own the
// read of a step takes longer than its conversion on the threads.  So once
// this process knows its steps, the files of the next ones are read, one
// step after the other, on a thread of their own while the current step is
// converted; the step's conversion then takes the data set that is ready.
// The same thread releases the data sets that are done with.
//
// The thread reads the files as the conversion would (vtk_read_parts), but
// keeps every message to itself (the log's capture, and VTK's messages
// counted for this thread alone): a read that gave any message at all is
// thrown away and the step's files are read again when the step is
// converted, so that the messages come out where and as they would without
// reading ahead.  Files are handed to the VTK library by one thread at a
// time: before the conversion reads or probes a file itself, it stops the
// reading ahead (the crash isolation notes one file, the one being read).
class VtkReadAhead {
public:
    VtkReadAhead() = default;
    VtkReadAhead(const VtkReadAhead&) = delete;
    VtkReadAhead& operator=(const VtkReadAhead&) = delete;
    ~VtkReadAhead() { drop(); }

    // Queues the reading of the step's files (every one of the kind) behind
    // the reads queued before; nothing when they are queued (or read, not
    // taken) already.
    void request(VtkStepFiles step, int kind);
    // Waits until these files are read.  True, with the data set of every
    // file, when they were read without any message.  The read is gone
    // afterwards either way, and so are the reads queued before it; false
    // at once when the files were not queued.
    [[nodiscard]] bool take(const std::vector<std::string>& files, VtkParts& parts);
    // Hands a data set to the thread, which lets it go.
    void retire(vtkSmartPointer<vtkDataSet> dataset);
    // Waits for the read under way and forgets every other: no file is
    // handed to VTK by the thread afterwards.
    void drop();

private:
    struct Read {
        VtkStepFiles step;
        int kind = 0;
        VtkParts parts;
        bool done = false;
        bool clean = false;
    };
    void run();  // the thread
    [[nodiscard]] Read* find(const std::vector<std::string>& files);

    std::thread thread_;
    std::mutex lock_;
    std::condition_variable changed_;
    // In the order they were asked for; the thread reads the first not done.
    // Only the conversion's thread adds and takes off entries (at the back,
    // at the front), so an entry stays where it is while it is read.
    std::deque<Read> reads_;
    std::vector<vtkSmartPointer<vtkDataSet>> retired_;
    bool stopping_ = false;
};

// The VTK input of one conversion.
struct VtkInput {
    explicit VtkInput(Conversion& conversion) : c(conversion) {}
    Conversion& c;
    VtkDataSets sets;
    VtkGridSizes grid;
    VtkCellTables cells;
    // True once this process's steps of the pass are known: only then are
    // the next steps read ahead.
    bool steps_known = false;
    VtkReadAhead ahead;  // last: its thread is waited for before the rest goes
};

// ---- the files of each step (filter_io_vtk_steps.cpp) ----

// The file of a step: vtk_file, or "<dir>/<prefix><step %06d>.<suffix>".
Status vtk_file_name(const VtkInput& in, int step, std::string& path);
// The files of a step's data set: that file, or the parts of the step's
// time step that vtk_file lists.
Status vtk_step_files(const VtkInput& in, int step, VtkStepFiles& out);
// Detects the format of the start step's file and reads its data set as
// the geometry; a collection given as vtk_file is read first.
Status vtk_open_dataset(VtkInput& in);
[[nodiscard]] bool vtk_is_structured(const VtkInput& in);
// The key of the data set of these files: the files, one per line.
[[nodiscard]] std::string vtk_files_key(const std::vector<std::string>& files);
// Makes the data set of the step's files current: the geometry when the
// step reads the same files, else the step's own, read now when it is not
// the one read last (or taken from the read ahead).  A file of another kind
// than the first fails.  Once the steps are known, the files of the next
// steps this process converts are then read ahead.
Status vtk_select_step_file(VtkInput& in, int step);
// Queues the reading ahead of the files of the next steps after `step` that
// this process converts in this pass (up to kVtkStepsReadAhead of them),
// unless reading ahead is off; steps whose files are those of the geometry
// or of the data set whose key is `current_key` (the step's) are in memory.
constexpr int kVtkStepsReadAhead = 2;
void vtk_read_ahead_after(VtkInput& in, int step, const std::string& current_key);
// The step's data set has other arrays than the geometry's: fails with a
// message naming the step's files.
[[nodiscard]] Status vtk_check_same_arrays(const VtkInput& in, int step);

// ---- structured (points, rectilinear, structured grid) ----
Status vtk_read_dims(VtkInput& in, int step);
// The real coordinates and box.
Status vtk_read_struct_coords(VtkInput& in);
Status vtk_read_struct_step(VtkInput& in, int step);
// The point arrays, then the cell arrays (averaged onto the nodes), of the
// current step's structured data set into m_values and the step's ranges.
// kind_offset is the running kind position, shared by the two calls.
Status vtk_read_point_arrays(VtkInput& in, int step, int& kind_offset, int veclen);
Status vtk_read_cell_arrays(VtkInput& in, int step, int& kind_offset, int veclen);

// ---- unstructured and polygonal ----
Status vtk_cell_census(VtkInput& in);
Status vtk_read_unstructured(VtkInput& in, int code);
// Takes the data set of the step's file and its array layout; fails when the
// data set is neither polygonal data nor an unstructured grid.
Status vtk_open_unstructured(VtkInput& in, int step, int code);
// Nodes, connections and coordinates of the cells of element type code:
// every corner of every such cell is a node of its own.
Status vtk_read_cells(VtkInput& in, int code);
Status vtk_read_unstructured_step(VtkInput& in, int step, int code);
Status vtk_read_unstructured_values(VtkInput& in, int step, int code);

// The point ids of the cells of a polygonal or unstructured data set,
// without copying where the data set allows.  Walkers of one data set may
// run on several threads at once, one walker each: the ids are read
// straight from the cell array only where it stores vtkIdType (VTK's
// pointer access is thread-safe only then), otherwise copied into the
// walker's own list.
class VtkCellWalker {
public:
    explicit VtkCellWalker(vtkDataSet* dataset);
    // ids stays valid until the next call.
    void points(vtkIdType cell, vtkIdType& npts, const vtkIdType*& ids);

private:
    vtkDataSet* dataset_;
    vtkUnstructuredGrid* direct_;  // the grid whose cells are read in place, or null
    vtkNew<vtkIdList> scratch_;
};
