// The file formats the VTK family reads, as a table of rows.
//
// Each format is one row, defined in a file of its own: how a file of the
// format is recognised (detect), how one of its files becomes a data set
// (read), and, for a format whose file lists the files of time steps rather
// than holding a data set, the list (list_steps) and how the parts of one
// time step become one data set (join).  A format whose file holds its time
// steps itself (the formats of VTK's other readers: Exodus II, CGNS, ...)
// lists them too, each step naming its own file and a time index in it,
// and reads one time step (read_time).  The kind detection, the read of a
// step and the read-ahead all go through the table; nothing else tells the
// formats apart.
//
// A row works on what it is given and nothing else: a path (or the files of
// a step, and for a time step its index and the arrays to convert) in, a
// data set out, its messages -- its own and VTK's, and what a read that
// succeeds has to say (arrays filled with zeros, cells the reader split) --
// on the log of the calling thread, which a capture of that thread keeps
// (as a reading worker's journal and a reading thread do, until the
// conversion takes the step).  So a row runs on any thread, or in a reading
// worker that hands the data set over.
//
// Adding a format read through VTK: a file filter_io_vtk_<format>.cpp that
// defines its row (a VtkFileFormat), its declaration below, and its place
// in the table (filter_io_vtk_formats.cpp), before the rows that would
// claim its files.  A format whose file holds several blocks joins them in
// its read; one whose file holds several time steps lists them (its steps
// then name its own file).
#pragma once

#include <vtkDataSet.h>
#include <vtkSmartPointer.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/filter_status.h"
#include "filter_io_vtk_kinds.h"

// The data sets of the files of one step, in file order.
using VtkParts = std::vector<vtkSmartPointer<vtkDataSet>>;

// The time steps that a file lists: each step the files of its parts, in
// file order; step numbers index them from 0.
struct VtkTimeSteps {
    std::string path;                             // the file that lists them
    std::vector<std::vector<std::string>> steps;  // the files of each step
    // The steps are the time steps inside `path` itself (each step names
    // that file and its index), not files of their own.
    bool in_file = false;
    // The time value of each step where the file gives one (empty when it
    // gives none).
    std::vector<double> times;
};

struct VtkFileFormat {
    // Whether the probed file is of this format; when it is, `kind` is the
    // kind of data set it holds (VTK_KIND_UNKNOWN, after a message, when it
    // holds none that is converted).
    bool (*detect)(VtkFileProbe& probe, int& kind);
    // Reads one file of this format holding a data set of `kind`; fails
    // after a message.  Null for a format that lists time steps.
    Status (*read)(const std::string& path, int kind, vtkSmartPointer<vtkDataSet>& out);
    // The time steps the file lists, of which `first` to `last` are to be
    // converted (each of their files must be readable); fails after a
    // message.  Null for a format whose files hold a data set.
    Status (*list_steps)(const std::string& path, int64_t first, int64_t last, VtkTimeSteps& out);
    // Joins the data sets of the parts of one listed time step into one.
    Status (*join)(const VtkParts& parts, const std::vector<std::string>& files, int kind,
                   vtkSmartPointer<vtkDataSet>& out);
    // Reads the time step `time_index` (from 0, as listed) of a file that
    // holds its time steps into one data set, whose kind is whatever its
    // blocks make; with `arrays` not empty only those point and cell
    // arrays (an unknown name fails, naming the arrays the file has).
    // Fails after a message.  Null for the other formats.
    Status (*read_time)(const std::string& path, int time_index, const std::vector<std::string>& arrays,
                        vtkSmartPointer<vtkDataSet>& out) = nullptr;
};

// The rows, each in its file.
extern const VtkFileFormat kVtkLegacyFormat;       // filter_io_vtk_legacy.cpp
extern const VtkFileFormat kVtkXmlFormat;          // filter_io_vtk_xml.cpp
extern const VtkFileFormat kVtkParallelXmlFormat;  // filter_io_vtk_xml.cpp
extern const VtkFileFormat kVtkCollectionFormat;   // filter_io_vtk_collection.cpp
// The formats of VTK's other readers, whose files hold their time steps
// (vtk_format_rows.cpp, on the readers of vtk_formats.h).
extern const VtkFileFormat kVtkExodusFormat;
extern const VtkFileFormat kVtkCgnsFormat;
extern const VtkFileFormat kVtkHdfFormat;
extern const VtkFileFormat kVtkPlyFormat;
extern const VtkFileFormat kVtkEnSightFormat;
extern const VtkFileFormat kVtkOpenFoamFormat;
extern const VtkFileFormat kVtkTecplotFormat;
extern const VtkFileFormat kVtkFluentFormat;
extern const VtkFileFormat kVtkLsDynaFormat;
// The name of one of those formats ("Exodus II"), for messages; "VTK" for
// any other row.
[[nodiscard]] const char* vtk_format_name_of_row(const VtkFileFormat* row);

// What the detection found: the row of the file's format and the kind of
// data set the file holds.
struct VtkFileType {
    const VtkFileFormat* format = nullptr;
    int kind = VTK_KIND_UNKNOWN;
    [[nodiscard]] bool lists_steps() const { return format && format->list_steps; }
};

// The format of a file: the first row of the table that claims it; no
// format, after the message "no VTK reader recognises FILE", when none does.
[[nodiscard]] VtkFileType vtk_detect_file(const std::string& path);

// A row's place in the table, and the row at a place (null when there is
// none): how a reading worker and the converter name a row to each other.
[[nodiscard]] int vtk_format_number(const VtkFileFormat* format);
[[nodiscard]] const VtkFileFormat* vtk_format_numbered(int number);

// The kind of a data set as read (VTK_KIND_UNKNOWN for a class the VTK
// family does not convert).
[[nodiscard]] int vtk_kind_of_dataset(vtkDataSet* dataset);

// The files of one step's data set.
struct VtkStepFiles {
    std::vector<std::string> files;
    std::string name;                          // the name messages give: the file, or the parts joined by " + "
    const VtkFileFormat* listed_by = nullptr;  // the format that listed the parts, which joins them
    // The time step inside the one file of a format that holds its time
    // steps (listed_by reads it); -1 when each file is a data set.
    int time_index = -1;
    // The point and cell arrays to convert (vtk_arrays), in their order;
    // empty: every one.
    std::vector<std::string> arrays;
};

// The key of a step's data set: its files, one per line, and its time
// index, if any.  The same key is the same data set.
[[nodiscard]] std::string vtk_step_key(const VtkStepFiles& step);
// The name messages give a time step inside a file: the file and its time.
[[nodiscard]] std::string vtk_time_step_name(const VtkTimeSteps& steps, int step);

// A file that lists time steps named where only a data set can be (a
// step's file): the message that only vtk_file can name it.
void vtk_log_lists_steps(const VtkFileType& type, const std::string& path);

// ---- the converted arrays (vtk_arrays; vtk_format_arrays.cpp) ----
// Splits the value of vtk_arrays ("a,b,c") into names; an empty name or a
// name given twice fails.
Status vtk_parse_array_list(const std::string& value, std::vector<std::string>& names);
// Keeps only the named point and cell arrays of the data set, in the order
// of `names` (a name keeps the point array and the cell array of that
// name).  A name the data set has neither as a point nor as a cell array
// fails with a message that lists the arrays it has; `path` names the data
// set in it.
Status vtk_select_arrays(vtkDataSet* dataset, const std::vector<std::string>& names, const std::string& path);

// Reads the data set of every file of a step, each of `kind`: a file is
// detected by the table (the first file's type may be given, when the
// caller has detected it), read by its row, its arrays chosen (the step's
// `arrays`) and its cells checked.  A time step inside a file is read by
// the row that listed it; its kind is what the read gives, which must be
// `kind` unless that is VTK_KIND_UNKNOWN (the first step, which decides
// the kind).  Fails after a message when a file can not be opened, is of
// another kind, or can not be read or used.
Status vtk_read_parts(const VtkStepFiles& step, int kind, const VtkFileType* first_type, VtkParts& parts);
