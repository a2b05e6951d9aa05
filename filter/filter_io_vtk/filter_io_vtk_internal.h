// State and helpers shared by the VTK reader files (kinds, files and
// structured data sets in filter_io_vtk.cpp, unstructured and polygonal data
// sets in filter_io_vtk_unstructured.cpp, XML files, parallel files and
// collections in filter_io_vtk_xml.cpp).  Nothing outside this directory
// uses it.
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

class vtkDataArray;
class vtkPolyData;
class vtkUnstructuredGrid;

// Data-set kinds of a VTK file, as logged in "param->datasettype" (an XML
// file's ImageData is structured points).
enum VtkKind : int {
    VTK_KIND_UNKNOWN = -1,
    VTK_KIND_STRUCTURED_POINTS = 0,
    VTK_KIND_RECTILINEAR_GRID = 1,
    VTK_KIND_STRUCTURED_GRID = 2,
    VTK_KIND_POLYDATA = 3,
    VTK_KIND_UNSTRUCTURED_GRID = 4,
};

const char* vtk_kind_name(int kind);

// How a file holds its data set, found from its content: a legacy file
// ("# vtk DataFile" header), a serial or parallel XML file (root element
// VTKFile with type ImageData ... UnstructuredGrid or PImageData ...
// PUnstructuredGrid), or a collection of data sets (type Collection).
enum class VtkFileFormat { legacy, xml, xml_parallel, collection };

struct VtkFileType {
    VtkFileFormat format = VtkFileFormat::legacy;
    int kind = VTK_KIND_UNKNOWN;  // unknown also for a collection
};

// The data set of one step: one file, or the parts of one time step of a
// collection joined into one data set.
struct VtkLoaded {
    std::string key;   // vtk_files_key of its files: the same key is the same data set
    std::string path;  // the name messages give: the file, or the parts joined by " + "
    int kind = VTK_KIND_UNKNOWN;
    vtkSmartPointer<vtkDataSet> dataset;
    bool loaded() const { return dataset != nullptr; }
};

// A collection given as vtk_file: its time steps, each the files of its
// parts in file order.  Step numbers index the time steps from 0.
struct VtkCollection {
    std::string path;
    std::vector<std::vector<std::string>> steps;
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
constexpr int8_t VTK_CELL_PASSED_OVER = kVtkCellPassedOver;

struct VtkModule {
    std::string m_vtk_dir;                      // copy of Fparam.in_dir
    int m_vtk_datasettype = VTK_KIND_UNKNOWN;
    bool is_collection = false;                 // vtk_file names a collection
    VtkCollection collection;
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
// The thread reads the files as the conversion would, but keeps every
// message to itself (the log's capture, and VTK's messages counted for this
// thread alone): a read that gave any message at all is thrown away and the
// step's files are read again when the step is converted, so that the
// messages come out where and as they would without reading ahead.  Files
// are handed to the VTK library by one thread at a time: before the
// conversion reads or probes a file itself, it stops the reading ahead (the
// crash isolation notes one file, the one being read).
class VtkReadAhead {
public:
    VtkReadAhead() = default;
    VtkReadAhead(const VtkReadAhead&) = delete;
    VtkReadAhead& operator=(const VtkReadAhead&) = delete;
    ~VtkReadAhead() { drop(); }

    // Queues the reading of the files (every one of the kind) behind the
    // reads queued before; nothing when they are queued (or read, not
    // taken) already.
    void request(std::vector<std::string> files, int kind);
    // Waits until these files are read.  True, with the data set of every
    // file, when they were read without any message.  The read is gone
    // afterwards either way, and so are the reads queued before it; false
    // at once when the files were not queued.
    [[nodiscard]] bool take(const std::vector<std::string>& files, std::vector<vtkSmartPointer<vtkDataSet>>& parts);
    // Hands a data set to the thread, which lets it go.
    void retire(vtkSmartPointer<vtkDataSet> dataset);
    // Waits for the read under way and forgets every other: no file is
    // handed to VTK by the thread afterwards.
    void drop();

private:
    struct Read {
        std::vector<std::string> files;
        int kind = 0;
        std::vector<vtkSmartPointer<vtkDataSet>> parts;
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
    VtkModule m;
    // True once this process's steps of the pass are known: only then are
    // the next steps read ahead.
    bool steps_known = false;
    VtkReadAhead ahead;  // last: its thread is waited for before the rest goes
};

// The thread that reads ahead: while it lives, VTK's messages on this
// thread are counted for it alone and go wherever the thread's log records
// go (its capture), never touching the conversion's count of problems.
class VtkReadingAheadScope {
public:
    VtkReadingAheadScope();
    ~VtkReadingAheadScope();
    VtkReadingAheadScope(const VtkReadingAheadScope&) = delete;
    VtkReadingAheadScope& operator=(const VtkReadingAheadScope&) = delete;
};

// Routes VTK's own messages to the error file (once per process).
void vtk_install_output_window();
// The errors and warnings VTK has reported so far: an operation during
// which the count grows has failed.
[[nodiscard]] int64_t vtk_problems_reported();
// The next message is written even when it repeats the last one.
void vtk_forget_last_message();

// Watches one operation of VTK: from its start, VTK's next message is
// written even when it repeats the last one, and failed() tells whether
// VTK has reported an error or a warning since.
class VtkProblemWatch {
public:
    VtkProblemWatch() : before_(vtk_problems_reported()) { vtk_forget_last_message(); }
    [[nodiscard]] bool failed() const { return vtk_problems_reported() != before_; }

private:
    int64_t before_;
};

// The file of a step: vtk_file, or "<dir>/<prefix><step %06d>.<suffix>",
// into the state's filename.
Status vtk_file_name(VtkInput& in, int step);
// The files of a step's data set: that file, or the parts of the step's
// time step of the collection; the state's filename becomes the name
// messages give (the parts joined by " + ").
Status vtk_step_files(VtkInput& in, int step, std::vector<std::string>& files);
// Detects the kind of the start step's data set and reads it as the
// geometry; a collection given as vtk_file is read first.
Status vtk_open_dataset(VtkInput& in);
[[nodiscard]] bool vtk_is_structured(const VtkInput& in);

// Reads the data set of the files (their kinds must be `kind`) and keeps it
// in `into`.  Fails after a message when a file cannot be opened, VTK
// reported an error or a warning while reading it, or its cells cannot be
// used.  `ready`, when given, holds the data set of every file as read
// ahead, kinds and cells checked: the files are not handed to VTK again.
Status vtk_load_files(VtkInput& in, const std::vector<std::string>& files, int kind, VtkLoaded& into,
                      const std::vector<vtkSmartPointer<vtkDataSet>>* ready = nullptr);
// The key of the data set of these files: the files, one per line.
[[nodiscard]] std::string vtk_files_key(const std::vector<std::string>& files);
// Reads one file of the kind (legacy or XML, serial or parallel) into
// `part`, with the messages of a failure.
Status vtk_read_file(const std::string& path, const VtkFileType& type, vtkSmartPointer<vtkDataSet>& part);
// The cells of a data set must be usable before anything asks for one: VTK
// builds a polygonal data set's cell table on the first request and, when
// the file's cells are inconsistent, reports an error and leaves no table,
// so that the next request reads through a null pointer.  An unstructured
// grid needs one cell type per cell.  `path` names the data set in messages.
Status vtk_check_cells(vtkDataSet* dataset, const std::string& path, int kind);

// Detects the kind of the file named in the state's filename (legacy files:
// tests in the order structured points, structured grid, rectilinear grid,
// polygonal data, unstructured grid; XML files: the root element's type).
// Returns VTK_KIND_UNKNOWN for none, and for a collection.
[[nodiscard]] int vtk_detect_kind(VtkInput& in);
// The same for any file, with how the file holds its data set.  An XML file
// of no kind that is converted gets a message naming it.
[[nodiscard]] VtkFileType vtk_file_type(const std::string& path);
// Whether a file that can be opened is not a directory.
[[nodiscard]] bool vtk_file_is_readable(const std::string& path);

// ---- XML files, parallel files and collections (filter_io_vtk_xml.cpp) ----
// The first bytes of the file (after a byte-order mark and blanks) open an
// XML element or declaration.
[[nodiscard]] bool vtk_file_looks_like_xml(const std::string& path);
// The type of an XML file's VTKFile root element; a message and
// VTK_KIND_UNKNOWN when it has none or one that is not converted.
[[nodiscard]] VtkFileType vtk_xml_file_type(const std::string& path);
// Reads one XML file (serial or parallel) of the kind.
Status vtk_read_xml_file(const std::string& path, const VtkFileType& type, vtkSmartPointer<vtkDataSet>& out);
// Reads the collection at path into in.m.collection and checks that it holds
// the steps start_step .. end_step.
Status vtk_read_collection(VtkInput& in, const std::string& path);
// Joins the data sets of a step's parts into one: points of all parts in
// part order (distinct nodes, none merged), cells likewise.  Unstructured
// grids and polygonal data only; the parts must have the same arrays.
Status vtk_join_parts(VtkInput& in, const std::vector<vtkSmartPointer<vtkDataSet>>& parts,
                      const std::vector<std::string>& files, int kind, vtkSmartPointer<vtkDataSet>& out);

// Makes the data set of the step's file current: the geometry when the step
// reads the same file, else the step's own file, read now when it is not
// the one read last (or taken from the read ahead).  A file of another kind
// than the first fails.  Once the steps are known, the files of the next
// step this process converts are then read ahead.
Status vtk_select_step_file(VtkInput& in, int step);
// Queues the reading ahead of the files of the next steps after `step` that
// this process converts in this pass (up to kVtkStepsReadAhead of them),
// unless reading ahead is off; steps whose files are those of the geometry
// or of the data set whose key is `current_key` (the step's) are in memory.
constexpr int kVtkStepsReadAhead = 2;
void vtk_read_ahead_after(VtkInput& in, int step, const std::string& current_key);

// The value arrays of a data set with npoints points and ncells cells.
[[nodiscard]] VtkArrayLayout vtk_value_arrays(vtkDataSet* dataset, int64_t npoints, int64_t ncells);

// Stores GetRange of every component of the arrays as the step's minima and
// maxima, from kind kind_offset on.
Status vtk_store_ranges(VtkInput& in, int step, const std::vector<VtkValueArray>& arrays, int kind_offset);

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
