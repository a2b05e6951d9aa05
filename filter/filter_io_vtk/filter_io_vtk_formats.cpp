// The table of the file formats the VTK family reads (see
// filter_io_vtk_formats.h), and the reads that go through it.
#include "filter_io_vtk_formats.h"

#include <vtkImageData.h>
#include <vtkPolyData.h>
#include <vtkRectilinearGrid.h>
#include <vtkStructuredGrid.h>
#include <vtkUnstructuredGrid.h>

#include <iterator>

#include "io/filter_log.h"
#include "io/filter_util.h"

namespace {

// In the order of detection: the first row that claims a file reads it.
// The XML rows share one look at the root element; the serial XML row takes
// every XML file the other XML rows leave (refusing those of no converted
// type), and the legacy row every file with the legacy header.  The formats
// of VTK's other readers never begin like XML and each checks its own
// signature (a legacy file is none of them), so they come after the XML
// rows and leave every file those and the legacy row read as they did.  A
// file no row claims is no VTK input.  The collection and those formats
// list time steps; the parallel XML row's read joins the pieces of its
// file.
const VtkFileFormat* const kFormats[] = {
    &kVtkParallelXmlFormat,
    &kVtkCollectionFormat,
    &kVtkXmlFormat,
    &kVtkExodusFormat,
    &kVtkCgnsFormat,
    &kVtkHdfFormat,
    &kVtkPlyFormat,
    &kVtkEnSightFormat,
    &kVtkOpenFoamFormat,
    &kVtkTecplotFormat,
    &kVtkFluentFormat,
    &kVtkLsDynaFormat,
    &kVtkLegacyFormat,
};

// Reads one time step inside the file of a format that holds its steps.
Status read_time_step(const VtkStepFiles& step, int kind, VtkParts& parts) {
    const VtkFileFormat* row = step.listed_by;
    if (!row || !row->read_time || step.files.size() != 1) {
        log_message(LOG_ERROR, "%s names a time step, but no format that holds its time steps listed it.\n",
                    step.name.c_str());
        return RC_ERROR;
    }
    const std::string& path = step.files.front();
    if (vtk_check_readable(path) != RC_OK) return RC_ERROR;
    vtkSmartPointer<vtkDataSet> part;
    if (row->read_time(path, step.time_index, step.arrays, part) != RC_OK) return RC_ERROR;
    const int got = vtk_kind_of_dataset(part);
    if (got == VTK_KIND_UNKNOWN) {
        log_message(LOG_ERROR, "%s gives a %s, which is not converted.\n", step.name.c_str(), part->GetClassName());
        return RC_ERROR;
    }
    if (kind != VTK_KIND_UNKNOWN && got != kind) {
        log_message(LOG_ERROR, "%s holds a %s, but the first step a %s.\n", step.name.c_str(), vtk_kind_name(got),
                    vtk_kind_name(kind));
        return RC_ERROR;
    }
    if (vtk_check_cells(part, step.name, got) != RC_OK) return RC_ERROR;
    parts.push_back(part);
    return RC_OK;
}

}  // namespace

VtkFileType vtk_detect_file(const std::string& path) {
    VtkFileProbe probe(path);
    VtkFileType type;
    for (const VtkFileFormat* format : kFormats) {
        if (format->detect(probe, type.kind)) {
            type.format = format;
            return type;
        }
    }
    type.kind = VTK_KIND_UNKNOWN;
    log_message(LOG_ERROR, "no VTK reader recognises %s\n", path.c_str());
    return type;
}

int vtk_format_number(const VtkFileFormat* format) {
    for (size_t i = 0; i < std::size(kFormats); ++i)
        if (kFormats[i] == format) return static_cast<int>(i);
    return -1;
}

const VtkFileFormat* vtk_format_numbered(int number) {
    return number >= 0 && static_cast<size_t>(number) < std::size(kFormats) ? kFormats[number] : nullptr;
}

int vtk_kind_of_dataset(vtkDataSet* dataset) {
    if (vtkImageData::SafeDownCast(dataset)) return VTK_KIND_STRUCTURED_POINTS;
    if (vtkRectilinearGrid::SafeDownCast(dataset)) return VTK_KIND_RECTILINEAR_GRID;
    if (vtkStructuredGrid::SafeDownCast(dataset)) return VTK_KIND_STRUCTURED_GRID;
    if (vtkPolyData::SafeDownCast(dataset)) return VTK_KIND_POLYDATA;
    if (vtkUnstructuredGrid::SafeDownCast(dataset)) return VTK_KIND_UNSTRUCTURED_GRID;
    return VTK_KIND_UNKNOWN;
}

std::string vtk_step_key(const VtkStepFiles& step) {
    std::string key;
    for (const std::string& f : step.files) key += f + "\n";
    if (step.time_index >= 0) key += strprintf("time step %d\n", step.time_index);
    return key;
}

std::string vtk_time_step_name(const VtkTimeSteps& steps, int step) {
    if (step < 0 || static_cast<size_t>(step) >= steps.times.size()) return steps.path;
    return strprintf("%s (time %.9g)", steps.path.c_str(), steps.times[static_cast<size_t>(step)]);
}

void vtk_log_lists_steps(const VtkFileType& type, const std::string& path) {
    if (type.format && type.format->read_time)
        log_message(LOG_ERROR,
                    "The %s file %s can only be named by vtk_file: per-step files are legacy or XML VTK files.\n",
                    vtk_format_name_of_row(type.format), path.c_str());
    else
        log_message(LOG_ERROR, "The VTK file %s is a collection of data sets, which only vtk_file can name.\n",
                    path.c_str());
}

Status vtk_read_parts(const VtkStepFiles& step, int kind, const VtkFileType* first_type, VtkParts& parts) {
    parts.clear();
    if (step.time_index >= 0) return read_time_step(step, kind, parts);
    for (size_t i = 0; i < step.files.size(); ++i) {
        const std::string& path = step.files[i];
        if (vtk_check_readable(path) != RC_OK) return RC_ERROR;
        const VtkFileType type = i == 0 && first_type ? *first_type : vtk_detect_file(path);
        if (!type.format) return RC_ERROR;  // no reader recognises it: said
        if (type.lists_steps()) {
            vtk_log_lists_steps(type, path);
            return RC_ERROR;
        }
        if (type.kind != kind) {
            log_message(LOG_ERROR, "The VTK file %s holds a %s, but %s holds a %s.\n", path.c_str(),
                        vtk_kind_name(type.kind), step.files.front().c_str(), vtk_kind_name(kind));
            return RC_ERROR;
        }
        vtkSmartPointer<vtkDataSet> part;
        if (type.format->read(path, kind, part) != RC_OK) return RC_ERROR;
        if (!step.arrays.empty() && vtk_select_arrays(part, step.arrays, path) != RC_OK) return RC_ERROR;
        if (vtk_check_cells(part, path, kind) != RC_OK) return RC_ERROR;
        parts.push_back(part);
    }
    return RC_OK;
}
