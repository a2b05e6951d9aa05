// Handing a VTK read from a reading worker to the converter: the request
// (what names the data set of a step, the opening of the input, or the
// description of the input for --info) and the result (what the read found
// and the data set it made, or the description), each written into a memfd
// by one side and read by the other.
//
// A data set travels as VTK holds it: its points, its cells as VTK stores
// them (offsets and connectivity of 32 or 64 bits, cell types, the faces of
// polyhedra; the four cell arrays of polygonal data), the extents, origin,
// spacing and direction of images and the coordinates of rectilinear
// grids, and its point and cell arrays with their names, value types and
// component counts (and which of them are the active attributes).  Each
// array's values are written once, at an offset that is a multiple of 64,
// and the converter's arrays use them where they lie in its read-only
// mapping of the memfd: nothing is copied on its side.  The mapping lasts as
// long as any array of the data set does (each array, when VTK lets it go,
// gives back its share of the mapping), so a data set is released, mapping
// and all, as soon as the conversion lets go of it; the mapping is given
// back to the system on a thread of its own, which the conversion does not
// wait for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/filter_status.h"
#include "filter_io_vtk_formats.h"
#include "io/filter_log.h"
#include "tools/input_description.h"

// Where the files of the steps lie and how they are named: vtk_file, or
// "<dir>/<in_prefix><step %06d>.<in_suffix>".
struct VtkNaming {
    std::string dir;
    std::string vtk_file;  // empty when every step has a file of its own
    std::string in_prefix;
    std::string in_suffix;
};

// What a read is asked to do.
struct VtkReadRequest {
    enum What : int32_t {
        open_input = 1,      // detect the input's format, list its time steps, read the start step's data set
        read_step = 2,       // read the data set of one step's files, of a known kind
        describe_input = 3,  // what the input holds (--info PARAMFILE), its start step read, nothing kept
    };
    int32_t what = read_step;
    // open_input, describe_input: the naming of the files and the range of
    // steps; open_input: the arrays every step converts (vtk_arrays, in
    // their order; empty: all), which the steps' files carry as well.
    VtkNaming naming;
    int64_t start_step = 0;
    int64_t end_step = 0;
    std::vector<std::string> arrays;
    // read_step: the step (its files, its time index in a file that holds
    // its time steps, its arrays) and the kind every file must hold.
    int32_t step_number = 0;
    VtkStepFiles step;
    int32_t kind = VTK_KIND_UNKNOWN;
    // open_input, read_step: the process of `pieces` processes that share
    // the input (vtk_held.h) the read is for; a parallel XML file of
    // unstructured grids or polygonal data then gives only that process's
    // pieces.  pieces 1: the whole data set.
    int32_t piece = 0;
    int32_t pieces = 1;
    // read_step of polygonal data or an unstructured grid: 1 hands over the
    // step's point and cell arrays alone, without its points and cells (the
    // conversion keeps the first step's mesh and checks the counts, which
    // the result gives).  0: the whole data set.
    uint8_t values_only = 0;
};

// What a read found.
struct VtkReadResult {
    bool ok = false;
    // An exception that ended the read, thrown again where the conversion
    // takes the result.
    enum Thrown : int32_t { nothing = 0, out_of_memory = 1, fatal = 2, other = 3 };
    int32_t thrown = nothing;
    std::string thrown_text;
    MessageBatch messages;  // in the order they were made
    // open_input: the kind of the input's data sets, and the time steps
    // vtk_file lists (listing null when each step is a file).
    int32_t kind = VTK_KIND_UNKNOWN;
    const VtkFileFormat* listing = nullptr;
    VtkTimeSteps steps;
    // The data set read, and the name messages give it.
    std::string name;
    vtkSmartPointer<vtkDataSet> dataset;
    // The data set holds only the pieces of the request's process.
    bool in_pieces = false;
    // The points and cells of the data set as read (values_only leaves
    // them out of `dataset`); -1 without a data set.
    int64_t points = -1, cells = -1;
    // describe_input: what the input holds.
    tools::InputDescription description;
    // Its size as handed over (the memfd), or as VTK counts it when it was
    // read in this process: how many reads may be in flight follows from it.
    uint64_t bytes = 0;
};

// The request as bytes, and back (false when the bytes are not one).
[[nodiscard]] std::string vtk_encode_request(const VtkReadRequest& request);
[[nodiscard]] bool vtk_decode_request(const std::string& bytes, VtkReadRequest& request);
// Reads the request a memfd holds; the worker then works in the
// converter's working directory.
[[nodiscard]] bool vtk_read_request(int fd, VtkReadRequest& request);

// Writes the result (everything but its messages, which the worker's
// journal holds) into a new memfd, sealed against changes; -1, with errno,
// when it can not be made.
[[nodiscard]] int vtk_write_result(const VtkReadResult& result);
// Maps the memfd a worker wrote and rebuilds the result from it, its data
// set's arrays in the mapping.  Fails, with `why`, when the memfd does not
// hold a result.
Status vtk_read_result(int fd, VtkReadResult& result, std::string& why);
// Appends the records of a worker's journal to `messages`, in order; a
// record the worker did not finish writing is left out.
void vtk_read_journal(int fd, MessageBatch& messages);

// The current working directory (a worker works in the converter's).
[[nodiscard]] std::string vtk_working_directory();
