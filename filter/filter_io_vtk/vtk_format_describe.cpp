// What the VTK input of a parameter file holds, for --info: the format of
// its first step's file and the reader that opens it, the blocks (the
// blocks, zones or parts of the reader's output, the parts of a
// collection's time step, or the one data set of a legacy or XML file) with
// their cell types, the arrays of the first step with their ranges, the
// time steps and their values, and the bounding box.
//
// The files go through the same table of formats, readers and joins as a
// conversion, so what is described is what a conversion would read; only
// the arrays are all described, whatever vtk_arrays chooses.  Like every
// read of the VTK input it runs in a reading worker (vtk_perform_read),
// unless vtk_isolation=0.
#include <vtkCellData.h>
#include <vtkCellTypes.h>
#include <vtkDataArray.h>
#include <vtkDataSet.h>
#include <vtkPointData.h>

#include <cctype>
#include <exception>
#include <map>
#include <memory>

#include "core/element_types.h"
#include "filter_io_vtk_formats.h"
#include "filter_io_vtk_internal.h"
#include "filter_io_vtk_messages.h"
#include "io/filter_log.h"
#include "io/filter_util.h"
#include "tools/input_description.h"
#include "vtk_formats.h"

namespace {

using tools::InputArray;
using tools::InputBlock;
using tools::InputCellCount;
using tools::InputDescription;

// "hexahedron" from vtkHexahedron, "biquadratic quad" from vtkBiQuadraticQuad.
std::string cell_type_name(int type) {
    const char* cls = vtkCellTypes::GetClassNameFromTypeId(type);
    std::string name = cls ? cls : "";
    if (name.rfind("vtk", 0) == 0) name = name.substr(3);
    if (name.empty() || name == "UnknownClass") return strprintf("VTK cell type %d", type);
    // A capital after a small letter starts a word, except in the prefixes
    // Bi and Tri (BiQuadratic, TriQuadratic).
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        const bool after_prefix = out == "bi" || out == "tri" || out.ends_with(" bi") || out.ends_with(" tri");
        if (i > 0 && std::isupper(c) && std::islower(static_cast<unsigned char>(name[i - 1])) && !after_prefix)
            out += ' ';
        out += static_cast<char>(std::tolower(c));
    }
    return out;
}

// Cells [first, first + count) of the data set, by VTK cell type.
std::vector<InputCellCount> cell_types_of(vtkDataSet* dataset, int64_t first, int64_t count) {
    std::map<int, int64_t> counts;
    const int64_t end = std::min<int64_t>(first + count, dataset->GetNumberOfCells());
    for (int64_t c = first; c < end; ++c) ++counts[dataset->GetCellType(c)];
    std::vector<InputCellCount> out;
    for (const auto& [type, n] : counts)
        out.push_back({cell_type_name(type), n, vtk_code_of_cell_type(type) != kVtkCellRefused});
    return out;
}

void describe_arrays(vtkFieldData* data, bool cell, std::vector<InputArray>& out) {
    for (int a = 0; a < data->GetNumberOfArrays(); ++a) {
        vtkDataArray* array = data->GetArray(a);
        if (!array) continue;
        InputArray d;
        d.name = array->GetName() ? array->GetName() : "";
        d.cell = cell;
        d.components = array->GetNumberOfComponents();
        for (int c = 0; c < d.components; ++c) {
            double range[2];
            array->GetRange(range, c);
            d.min.push_back(range[0]);
            d.max.push_back(range[1]);
        }
        out.push_back(std::move(d));
    }
}

// The arrays, counts and box of the (joined) data set of the first step.
void describe_dataset(vtkDataSet* dataset, InputDescription& d) {
    d.points = dataset->GetNumberOfPoints();
    d.cells = dataset->GetNumberOfCells();
    describe_arrays(dataset->GetPointData(), false, d.arrays);
    describe_arrays(dataset->GetCellData(), true, d.arrays);
    if (d.points > 0) {
        dataset->GetBounds(d.box);
        d.has_box = true;
    }
}

InputBlock block_of(const std::string& name, vtkDataSet* dataset) {
    return {name, dataset->GetClassName(), dataset->GetNumberOfPoints(), dataset->GetNumberOfCells(),
            cell_types_of(dataset, 0, dataset->GetNumberOfCells())};
}

// The VTK reader class of a legacy or XML file holding a data set of `kind`.
std::string reader_class(const VtkFileFormat* format, int kind) {
    static const char* const kLegacy[] = {"vtkStructuredPointsReader", "vtkRectilinearGridReader",
                                          "vtkStructuredGridReader", "vtkPolyDataReader",
                                          "vtkUnstructuredGridReader"};
    static const char* const kXml[] = {"ImageData", "RectilinearGrid", "StructuredGrid", "PolyData",
                                       "UnstructuredGrid"};
    if (kind < 0 || kind > VTK_KIND_UNSTRUCTURED_GRID) return "";
    if (format == &kVtkLegacyFormat) return kLegacy[kind];
    if (format == &kVtkParallelXmlFormat) return std::string("vtkXMLP") + kXml[kind] + "Reader";
    return std::string("vtkXML") + kXml[kind] + "Reader";
}

std::string format_name(const VtkFileFormat* format) {
    if (format == &kVtkLegacyFormat) return "VTK legacy";
    if (format == &kVtkParallelXmlFormat) return "VTK parallel XML";
    if (format == &kVtkCollectionFormat) return "VTK collection (.pvd)";
    return "VTK XML";
}

// A file of a format that holds its time steps: its reader's blocks.
Status describe_format_file(const std::string& path, int64_t start_step, InputDescription& d) {
    // The formats of the table and of vtk_formats.cpp are tried in the same
    // order: the format found is the row's.
    const std::optional<VtkFormatFile> file = vtk_format_detect(path);
    if (!file) {
        log_message(LOG_ERROR, "no VTK reader recognises %s\n", path.c_str());
        return RC_ERROR;
    }
    std::unique_ptr<VtkFormatDataSet> data;
    if (VtkFormatDataSet::open(*file, data) != RC_OK) return RC_ERROR;
    d.format = data->row().name;
    d.reader = data->row().reader_class;
    d.times = data->times();
    d.time_steps = data->steps();
    if (start_step < 0 || start_step >= data->steps()) {
        log_message(LOG_ERROR, "The %s file %s has %d time steps (steps 0 to %d): it has no step %lld.\n", d.format.c_str(),
                    path.c_str(), data->steps(), data->steps() - 1, static_cast<long long>(start_step));
        return RC_ERROR;
    }
    VtkFormatStep step;
    if (data->read_step(static_cast<int>(start_step), {}, step) != RC_OK) return RC_ERROR;
    for (const VtkFormatBlock& b : step.blocks)
        d.blocks.push_back({b.name, b.class_name, b.points, b.cells, cell_types_of(step.dataset, b.first_cell, b.cells)});
    describe_dataset(step.dataset, d);
    for (const std::string& note : data->notes()) d.notes.push_back(note);
    for (const std::string& filled : step.filled_arrays) d.notes.push_back(filled);
    if (step.decomposed_polyhedra > 0)
        d.notes.push_back(strprintf("%lld polyhedra split into pyramids and tetrahedra by the reader",
                                    static_cast<long long>(step.decomposed_polyhedra)));
    return RC_OK;
}

// A collection: the parts of the first step's time step, joined as a
// conversion joins them.
Status describe_collection(const VtkFileType& type, const std::string& path, int64_t start_step,
                           InputDescription& d) {
    VtkTimeSteps listed;
    if (type.format->list_steps(path, start_step, start_step, listed) != RC_OK) return RC_ERROR;
    d.format = format_name(type.format);
    d.time_steps = static_cast<int64_t>(listed.steps.size());
    d.times = listed.times;
    VtkStepFiles step;
    step.files = listed.steps[static_cast<size_t>(start_step)];
    step.listed_by = type.format;
    d.files = step.files;
    const VtkFileType first = vtk_detect_file(step.files.front());
    if (!first.format) return RC_ERROR;
    if (first.lists_steps() || first.kind == VTK_KIND_UNKNOWN) {
        log_message(LOG_ERROR, "The first part %s of the collection %s holds no data set that is converted.\n",
                    step.files.front().c_str(), path.c_str());
        return RC_ERROR;
    }
    d.reader = reader_class(first.format, first.kind);
    VtkParts parts;
    if (vtk_read_parts(step, first.kind, &first, parts) != RC_OK) return RC_ERROR;
    for (size_t p = 0; p < parts.size(); ++p) d.blocks.push_back(block_of(step.files[p], parts[p]));
    vtkSmartPointer<vtkDataSet> joined = parts.front();
    if (parts.size() > 1 && type.format->join(parts, step.files, first.kind, joined) != RC_OK) return RC_ERROR;
    describe_dataset(joined, d);
    return RC_OK;
}

// A legacy or XML file: one data set.
Status describe_data_file(const VtkFileType& type, const std::string& path, InputDescription& d) {
    if (type.kind == VTK_KIND_UNKNOWN) {
        log_message(LOG_ERROR, "Dataset type of ( %s) is unknown \n", path.c_str());
        return RC_ERROR;
    }
    d.format = format_name(type.format);
    d.reader = reader_class(type.format, type.kind);
    VtkStepFiles step;
    step.files = {path};
    step.name = path;
    VtkParts parts;
    if (vtk_read_parts(step, type.kind, &type, parts) != RC_OK) return RC_ERROR;
    d.blocks.push_back(block_of(path, parts.front()));
    describe_dataset(parts.front(), d);
    return RC_OK;
}

Status describe(const VtkReadRequest& request, InputDescription& d) {
    std::string path;
    const bool one_file = !request.naming.vtk_file.empty();
    if (vtk_file_name(request.naming, static_cast<int>(request.start_step), path) != RC_OK) return RC_ERROR;
    if (vtk_check_readable(path) != RC_OK) return RC_ERROR;
    d.files = {path};
    const VtkFileType type = vtk_detect_file(path);
    if (!type.format) return RC_ERROR;  // no reader recognises it: said
    if (type.lists_steps() && !one_file) {
        vtk_log_lists_steps(type, path);
        return RC_ERROR;
    }
    if (type.format->read_time) return describe_format_file(path, request.start_step, d);
    if (type.lists_steps()) return describe_collection(type, path, request.start_step, d);
    return describe_data_file(type, path, d);
}

}  // namespace

Status vtk_describe_input(const VtkReadRequest& request, InputDescription& d) {
    vtk_install_output_window();
    d.first_step = request.start_step;
    d.last_step = request.end_step;
    return describe(request, d);
}
