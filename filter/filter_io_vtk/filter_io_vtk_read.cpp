// The read of one step's files through the table of file formats
// (filter_io_vtk_formats.h), as a reading worker or a reading thread
// performs it: the input's format detected and its time steps listed with
// the start step, or one later step; the data set, joined from its parts;
// or the description of the input for --info (vtk_formats.h).
#include <vtkCellData.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkUnstructuredGrid.h>

#include <exception>
#include <new>
#include <optional>

#include "filter_io_vtk_internal.h"
#include "filter_io_vtk_isolation.h"
#include "filter_io_vtk_messages.h"
#include "vtk_pieces.h"
#include "io/filter_abort.h"
#include "io/filter_log.h"
#include "io/filter_util.h"
#include "vtk_formats.h"

namespace {

// The format and data-set kind of a step's first file, which a file that
// lists time steps can not be.
VtkFileType first_file_type(const std::string& path) {
    VtkFileType type = vtk_detect_file(path);
    if (type.lists_steps()) {
        vtk_log_lists_steps(type, path);
        type.kind = VTK_KIND_UNKNOWN;
    }
    return type;
}

// Reads the data set of a step's files (their kind must be `kind`, unless
// that is VTK_KIND_UNKNOWN for a time step inside a file, whose read gives
// the kind) into the result: the files' parts, joined into one when there
// are several.  `first_type` is the first file's type, detected by the
// caller.
Status load_step(const VtkStepFiles& step, int kind, const VtkFileType* first_type, VtkReadResult& into) {
    VtkParts parts;
    {
        // Only a step of one file is read by pieces: the parts of a
        // collection are joined whole.
        std::optional<VtkPieceScope> whole;
        if (step.files.size() > 1) whole.emplace(0, 1);
        if (vtk_read_parts(step, kind, first_type, parts) != RC_OK) return RC_ERROR;
    }
    vtkSmartPointer<vtkDataSet> dataset = parts.size() == 1 ? parts.front() : nullptr;
    if (!dataset) {
        for (size_t i = 0; i < parts.size(); ++i)
            if (vtk_check_point_ids(parts[i], step.files[i]) != RC_OK) return RC_ERROR;
        // A crash while the parts are joined names them all.
        vtk_isolation_reading(step.name);
        if (step.listed_by->join(parts, step.files, kind, dataset) != RC_OK) return RC_ERROR;
        if (vtk_check_cells(dataset, step.name, kind) != RC_OK) return RC_ERROR;
    }
    into.name = step.name;
    into.dataset = dataset;
    log_message(LOG_INFO, "|||| read vtk file %s : %lld points, %lld cells\n", step.name.c_str(),
                static_cast<long long>(dataset->GetNumberOfPoints()),
                static_cast<long long>(dataset->GetNumberOfCells()));
    return RC_OK;
}

// The input: a file given as vtk_file may list the files of every step (a
// collection); its format is looked at once (its message, if any, written
// once).  Then the start step's data set, the geometry's.
Status open_input(const VtkReadRequest& request, VtkReadResult& out) {
    const VtkNaming& naming = request.naming;
    bool type_known = false;
    VtkFileType type;
    if (!naming.vtk_file.empty()) {
        const std::string given = path_join(naming.dir, naming.vtk_file);
        if (vtk_file_is_readable(given)) {
            type = vtk_detect_file(given);
            if (type.lists_steps()) {
                if (type.format->list_steps(given, request.start_step, request.end_step, out.steps) != RC_OK)
                    return RC_ERROR;
                out.listing = type.format;
            } else {
                type_known = true;
            }
        }
    }
    VtkStepFiles files;
    if (!vtk_step_files(naming, out.listing, out.steps, static_cast<int>(request.start_step), files)) return RC_ERROR;
    files.arrays = request.arrays;
    if (vtk_check_readable(files.files.front()) != RC_OK) return RC_ERROR;
    // A file that holds its time steps gives a data set of the kind its
    // blocks make: the start step's read tells.
    const bool in_file = files.time_index >= 0;
    // Of several processes that hold the mesh in parts (vtk_held.h), the
    // others read only their pieces of a parallel XML file of unstructured
    // grids or polygonal data; any other input the first reads for all.
    if (request.pieces > 1 && request.piece > 0) {
        if (!in_file && !type_known) {
            type = first_file_type(files.files.front());
            type_known = true;
        }
        if (in_file || type.format != &kVtkParallelXmlFormat || !vtk_kind_is_unstructured(type.kind)) {
            out.kind = in_file ? VTK_KIND_UNKNOWN : type.kind;
            out.name = files.name;
            return RC_OK;
        }
    }
    if (in_file) {
        if (!load_step(files, VTK_KIND_UNKNOWN, nullptr, out)) return RC_ERROR;
        type.kind = vtk_kind_of_dataset(out.dataset);
    } else if (!type_known) {
        type = first_file_type(files.files.front());
    }
    log_message(LOG_INFO, "param->datasettype: %d\n", type.kind);
    out.kind = type.kind;
    if (type.kind == VTK_KIND_UNKNOWN) {
        // A file no format claims has been named already.
        if (type.format) log_message(LOG_ERROR, "Dataset type of ( %s) is unknown \n", files.name.c_str());
        return RC_ERROR;
    }
    return in_file ? RC_OK : load_step(files, type.kind, &type, out);
}

// A later step: its first file must hold the kind of the first step's.
Status read_step(const VtkReadRequest& request, VtkReadResult& out) {
    const VtkStepFiles& files = request.step;
    if (files.files.empty() || vtk_check_readable(files.files.front()) != RC_OK) return RC_ERROR;
    out.kind = request.kind;
    // A time step inside a file: its read checks the kind it gives.
    if (files.time_index >= 0) return load_step(files, request.kind, nullptr, out);
    const VtkFileType first = first_file_type(files.files.front());
    if (first.kind != request.kind) {
        if (first.format)  // a file no format claims has been named already
            log_message(LOG_ERROR, "The VTK file %s of step %d holds a %s, but the first step's file holds a %s.\n",
                        files.name.c_str(), request.step_number, vtk_kind_name(first.kind),
                        vtk_kind_name(request.kind));
        return RC_ERROR;
    }
    return load_step(files, request.kind, &first, out);
}

// A later step's data set of polygonal data or an unstructured grid
// becomes one of its kind with its point and cell arrays only: the mesh,
// most of its size, is let go here rather than handed over.
void keep_values_only(vtkSmartPointer<vtkDataSet>& dataset) {
    if (!vtkPolyData::SafeDownCast(dataset) && !vtkUnstructuredGrid::SafeDownCast(dataset)) return;
    vtkSmartPointer<vtkDataSet> values;
    values.TakeReference(dataset->NewInstance());
    values->GetPointData()->ShallowCopy(dataset->GetPointData());
    values->GetCellData()->ShallowCopy(dataset->GetCellData());
    dataset = values;
}

}  // namespace

VtkReadResult vtk_perform_read(const VtkReadRequest& request, MessageBatch& messages) {
    VtkReadResult out;
    const CaptureMessages capture(messages);
    VtkPieceScope pieces(request.piece, request.pieces);
    try {
        switch (request.what) {
            case VtkReadRequest::open_input: out.ok = static_cast<bool>(open_input(request, out)); break;
            case VtkReadRequest::describe_input:
                out.ok = static_cast<bool>(vtk_describe_input(request, out.description));
                break;
            default: out.ok = static_cast<bool>(read_step(request, out)); break;
        }
        out.in_pieces = pieces.used();
        if (out.dataset) {
            out.points = out.dataset->GetNumberOfPoints();
            out.cells = out.dataset->GetNumberOfCells();
            if (request.what == VtkReadRequest::read_step && request.values_only) keep_values_only(out.dataset);
            out.bytes = static_cast<uint64_t>(out.dataset->GetActualMemorySize()) * 1024;
        }
    } catch (const std::bad_alloc&) {
        out.thrown = VtkReadResult::out_of_memory;
    } catch (const FilterAbort& e) {
        out.thrown = VtkReadResult::fatal;
        out.thrown_text = e.what();
    } catch (const std::exception& e) {
        out.thrown = VtkReadResult::other;
        out.thrown_text = e.what();
    }
    if (!out.ok) out.dataset = nullptr;
    return out;
}

// ---- the conversion's side ----
