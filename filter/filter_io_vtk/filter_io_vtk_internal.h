// The VTK input of one conversion, shared by the VTK reader's files: the
// files of each step (filter_io_vtk_steps.cpp, through the table of file
// formats, filter_io_vtk_formats.h), the reads of the steps, several in
// flight, through the reading server or on threads (filter_io_vtk_ahead.cpp,
// filter_io_vtk_isolation.h, filter_io_vtk_transport.h), structured data sets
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
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/conversion.h"
#include "core/element_types.h"
#include "core/filter_status.h"
#include "filter_io_vtk_arrays.h"
#include "filter_io_vtk_formats.h"
#include "filter_io_vtk_kinds.h"
#include "filter_io_vtk_transport.h"
#include "vtk_pieces.h"

class vtkUnstructuredGrid;

// The data set of one step: one file, or the parts of one time step of a
// collection joined into one data set.
struct VtkLoaded {
    std::string key;   // vtk_step_key of its files: the same key is the same data set
    std::string path;  // the name messages give: the file, or the parts joined by " + "
    int kind = VTK_KIND_UNKNOWN;
    vtkSmartPointer<vtkDataSet> dataset;
    // Its points and cells as read: a later step's unstructured data set
    // holds its arrays alone (VtkReadRequest::values_only).
    int64_t points = -1, cells = -1;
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
    std::vector<std::string> arrays;      // vtk_arrays: the arrays converted, in order (empty: all)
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
    // The geometry's points and cells, which the steps' data sets must
    // have (kept when the geometry's data set is let go).
    int64_t points = -1, cells = -1;
};

// The reads of a VTK input: the start step's data set, and the steps' data
// sets, the next ones read while a step is converted.
//
// Every read is one VtkReadRequest (filter_io_vtk_transport.h) and goes
// either to the reading server (filter_io_vtk_isolation.h), which reads it
// in a worker process of its own so that a crash of the VTK library fails
// the conversion instead of ending it, or, without isolation, to a thread of
// this process with reader objects of its own.  Several reads are in flight
// at once (in_flight: how many, from one step's data-set size and the memory
// the machine has free); a read's result waits, messages and all, until the
// conversion takes it.  The messages of a read are written only then
// (vtk_finish_read), so the log and error files are those of reading the
// steps one after the other, whatever was read ahead and in which order the
// reads ended.
class VtkStepReads {
public:
    VtkStepReads() = default;
    VtkStepReads(const VtkStepReads&) = delete;
    VtkStepReads& operator=(const VtkStepReads&) = delete;
    ~VtkStepReads();

    // Reads go to the reading server (isolated) or to threads.
    void set_isolated(bool isolated) { isolated_ = isolated; }
    [[nodiscard]] bool isolated() const { return isolated_; }
    // How many reads ahead may be in flight (running, or done and not taken).
    void set_in_flight(int n) { in_flight_ = n < 1 ? 1 : n; }
    [[nodiscard]] int in_flight() const { return in_flight_; }

    // Queues a read of a step's data set behind those queued before;
    // nothing when it is queued (or read, not taken) already.
    void request(VtkReadRequest request);
    // Whether the read of this step's data set (its files, and its time
    // index in them) was queued: then waits for it and gives its result; it
    // is gone afterwards, and so are the reads queued before it.
    [[nodiscard]] bool take(const VtkStepFiles& step, VtkReadResult& out);
    // Reads now, whatever is in flight, and waits for the result.
    void read_now(const VtkReadRequest& request, VtkReadResult& out);
    // Gives up every read that was queued.
    void drop();

private:
    struct Read;
    void start_reads();
    void start(Read& r);
    void wait_for(Read& r);
    void receive_outcomes(int timeout_ms);
    void run_thread();
    [[nodiscard]] std::shared_ptr<Read> find(const VtkStepFiles& step);
    void give_up(Read& r);

    bool isolated_ = false;
    int in_flight_ = 1;
    // In the order asked for; taken from the front.  Guarded by lock_ when
    // threads read.
    std::deque<std::shared_ptr<Read>> reads_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::thread> threads_;
    bool stopping_ = false;
};

// Writes the messages of a read into the log and error files and gives its
// result: an exception that ended the read is thrown again here, and a read
// whose worker died (its message written) ends the conversion as a fatal
// error.
Status vtk_finish_read(VtkReadResult& result);

// The VTK input of one conversion.
// The last of this process's steps of the pass (from 0) that reads the
// files of each key, for the steps [first, end) it was made for; not known
// when a step's files cannot be named.
struct VtkLastUses {
    int64_t first = -1, end = -1;
    bool known = false;
    std::unordered_map<std::string, int64_t> of_key;
};

struct VtkInput {
    explicit VtkInput(Conversion& conversion) : c(conversion) {}
    Conversion& c;
    VtkDataSets sets;
    VtkGridSizes grid;
    VtkCellTables cells;
    // True once this process's steps of the pass are known: only then are
    // the next steps read ahead.
    bool steps_known = false;
    // With several processes that hold the mesh in parts: this process's
    // pieces of the input (vtk_held.h).
    VtkPieceShare pieces;
    VtkLastUses last_uses;  // made by vtk_release_done_data_sets
    VtkStepReads reads;  // last: its reads are given up before the rest goes
};

// ---- the files of each step (filter_io_vtk_steps.cpp) ----

// Where the input's files lie and how they are named.
[[nodiscard]] VtkNaming vtk_naming(const VtkInput& in);
// The file of a step: vtk_file, or "<dir>/<prefix><step %06d>.<suffix>".
Status vtk_file_name(const VtkNaming& naming, int step, std::string& path);
// The files of a step's data set: that file, or the parts of the step's
// time step that the listing (vtk_file, when it lists them) gives.
Status vtk_step_files(const VtkNaming& naming, const VtkFileFormat* listing, const VtkTimeSteps& listed, int step,
                      VtkStepFiles& out);
Status vtk_step_files(const VtkInput& in, int step, VtkStepFiles& out);
// Performs one read, every message into `messages`: what a reading worker
// or a reading thread does.
[[nodiscard]] VtkReadResult vtk_perform_read(const VtkReadRequest& request, MessageBatch& messages);
// What the conversion holds of a data set like `dataset`, in bytes: its
// coordinates (12 bytes a node), connectivity (4 bytes a corner) and one
// step's values (4 bytes a node and component of each array), a node per
// point with shared nodes and per cell corner otherwise.
[[nodiscard]] uint64_t vtk_conversion_bytes(vtkDataSet& dataset, bool shared_nodes);
// How many reads may be in flight for steps whose data sets take
// step_bytes each, beside a conversion that holds conversion_bytes (0:
// not known): vtk_reads when set, otherwise together no more than the
// conversion (but two); then by the memory the machine has free, at most
// the cores this process may use, at least one.
[[nodiscard]] int vtk_reads_in_flight(const FilterParam& param, uint64_t step_bytes, uint64_t conversion_bytes);
// Detects the format of the start step's file and reads its data set as
// the geometry; a collection given as vtk_file is read first.
Status vtk_open_dataset(VtkInput& in);
[[nodiscard]] bool vtk_is_structured(const VtkInput& in);
// Makes the data set of the step's files current: the geometry when the
// step reads the same files, else the step's own, read now when it is not
// the one read last (or taken from the read ahead).  A file of another kind
// than the first fails.  Once the steps are known, the files of the next
// steps this process converts are then read ahead.
Status vtk_select_step_file(VtkInput& in, int step);
// Queues the reading ahead of the files of the next steps after `step` that
// this process converts in this pass (as many as reads may be in flight),
// unless reading ahead is off; steps whose files are those of the geometry
// or of the data set whose key is `current_key` (the step's) are in memory.
void vtk_read_ahead_after(VtkInput& in, int step, const std::string& current_key);
// After the values of `step` are copied out of the current data set: the
// step's data set, and the geometry's too unless keep_geometry, are let go
// while the step is written, when no later step that this process converts
// in this pass reads their files (a step whose files cannot be named keeps
// both).  The geometry's counts stay in in.cells for the later steps' checks.
void vtk_release_done_data_sets(VtkInput& in, int step, bool keep_geometry);
// The step's data set has other arrays than the geometry's: fails with a
// message naming the step's files.
[[nodiscard]] Status vtk_check_same_arrays(const VtkInput& in, int step);

// ---- structured (points, rectilinear, structured grid) ----
Status vtk_read_dims(VtkInput& in, int step);
// The real coordinates and box.
Status vtk_read_struct_coords(VtkInput& in);
Status vtk_read_struct_step(VtkInput& in, int step);
// The point arrays and the cell arrays (averaged onto the nodes) of the
// current step's structured data set into m_values, each at its kinds,
// and the step's ranges.
Status vtk_read_point_arrays(VtkInput& in, int step, int veclen);
Status vtk_read_cell_arrays(VtkInput& in, int step, int veclen);

// ---- unstructured and polygonal ----
Status vtk_cell_census(VtkInput& in);
// The census's figures into the state (m_types, the pass's element type,
// whether the mesh mixes types) and the log: the cells of every element
// type code, how many VTK cell types they have, the cells in all and the
// empty ones passed over.  Fails when a code has more cells than 32 bits
// count, or none has any.
Status vtk_record_census(VtkInput& in, const int64_t counts[kElementTypeCodes], int vtk_types, int64_t ncells,
                         int64_t empty_cells);
Status vtk_read_unstructured(VtkInput& in, int code);
// Takes the data set of the step's file and its array layout; fails when the
// data set is neither polygonal data nor an unstructured grid.
Status vtk_open_unstructured(VtkInput& in, int step, int code);
// The component table of the current layout: every kind a scalar
// component named after its array.
void vtk_set_component_table(VtkInput& in, int nkinds);
// Nodes, connections and coordinates of the cells of element type code:
// every corner of every such cell is a node of its own, naming its point's
// row (m_node_rows), or with vtk_shared_nodes=1 the points are the nodes.
// The coordinates hold a row per point of the data set.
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
