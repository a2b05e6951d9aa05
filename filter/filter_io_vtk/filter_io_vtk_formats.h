// The file formats the VTK family reads, as a table of rows.
//
// Each format is one row, defined in a file of its own: how a file of the
// format is recognised (detect), how one of its files becomes a data set
// (read), and, for a format whose file lists the files of time steps rather
// than holding a data set, the list (list_steps) and how the parts of one
// time step become one data set (join).  The kind detection, the read of a
// step and the read-ahead all go through the table; nothing else tells the
// formats apart.
//
// A row works on what it is given and nothing else: a path (or the files of
// a step) in, a data set out, its messages -- its own and VTK's -- on the log
// of the calling thread, which a capture of that thread can keep (as the
// reading-ahead thread does).  So a row can run on any thread, or later in
// a process of its own that hands the data sets over.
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
};

// The rows, each in its file.
extern const VtkFileFormat kVtkLegacyFormat;       // filter_io_vtk_legacy.cpp
extern const VtkFileFormat kVtkXmlFormat;          // filter_io_vtk_xml.cpp
extern const VtkFileFormat kVtkParallelXmlFormat;  // filter_io_vtk_xml.cpp
extern const VtkFileFormat kVtkCollectionFormat;   // filter_io_vtk_collection.cpp

// What the detection found: the row of the file's format and the kind of
// data set the file holds.
struct VtkFileType {
    const VtkFileFormat* format = nullptr;
    int kind = VTK_KIND_UNKNOWN;
    [[nodiscard]] bool lists_steps() const { return format && format->list_steps; }
};

// The format of a file: the first row of the table that claims it.
[[nodiscard]] VtkFileType vtk_detect_file(const std::string& path);

// A row's place in the table, and the row at a place (null when there is
// none): how a reading worker and the converter name a row to each other.
[[nodiscard]] int vtk_format_number(const VtkFileFormat* format);
[[nodiscard]] const VtkFileFormat* vtk_format_numbered(int number);

// The files of one step's data set.
struct VtkStepFiles {
    std::vector<std::string> files;
    std::string name;                          // the name messages give: the file, or the parts joined by " + "
    const VtkFileFormat* listed_by = nullptr;  // the format that listed the parts, which joins them
};

// Reads the data set of every file of a step, each of `kind`: a file is
// detected by the table (the first file's type may be given, when the
// caller has detected it), read by its row and its cells checked.  Fails
// after a message when a file can not be opened, is of another kind, or
// can not be read or used.
Status vtk_read_parts(const VtkStepFiles& step, int kind, const VtkFileType* first_type, VtkParts& parts);
