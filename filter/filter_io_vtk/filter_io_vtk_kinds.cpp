// Data-set kinds, file probes and the cell check of the VTK family (see
// filter_io_vtk_kinds.h).
#include "filter_io_vtk_kinds.h"

#include <vtkCellArray.h>
#include <vtkIdList.h>
#include <vtkNew.h>
#include <vtkPolyData.h>
#include <vtkUnsignedCharArray.h>
#include <vtkUnstructuredGrid.h>
#include <vtkXMLDataParser.h>
#include <vtkXMLFileReadTester.h>

#include <cstdio>
#include <filesystem>
#include <utility>

#include "filter_io_vtk_isolation.h"
#include "filter_io_vtk_messages.h"
#include "io/filter_log.h"
#include "io/filter_util.h"

// Decides what a VTK file or data set is and whether its cells can be used, before other code
// relies on either. Detection builds a VtkFileProbe, which keeps the file's first bytes, and asks
// for the XML root type only once those bytes look like XML. Code that hands a file to VTK's
// parsers notes it with vtk_isolation_reading first, so that a crash in a worker can be tied to
// that file. After a read, the cell checks return a status and log what is wrong with the data
// set; they repair nothing.
const char* vtk_kind_name(int kind) {
    switch (kind) {
        case VTK_KIND_STRUCTURED_POINTS: return "structured points data set";
        case VTK_KIND_RECTILINEAR_GRID: return "rectilinear grid";
        case VTK_KIND_STRUCTURED_GRID: return "structured grid";
        case VTK_KIND_POLYDATA: return "polygonal data set";
        case VTK_KIND_UNSTRUCTURED_GRID: return "unstructured grid";
        default: return "data set of unknown kind";
    }
}

bool vtk_kind_is_structured(int kind) {
    return kind == VTK_KIND_STRUCTURED_POINTS || kind == VTK_KIND_RECTILINEAR_GRID ||
           kind == VTK_KIND_STRUCTURED_GRID;
}

bool vtk_kind_is_unstructured(int kind) { return kind == VTK_KIND_POLYDATA || kind == VTK_KIND_UNSTRUCTURED_GRID; }

bool vtk_file_is_readable(const std::string& path) {
    std::FILE* f = open_input_file(path, "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

Status vtk_check_readable(const std::string& path) {
    if (vtk_file_is_readable(path)) return RC_OK;
    log_message(LOG_ERROR, "can not open %s.\n", path.c_str());
    return RC_ERROR;
}

// With file "out/run.pvd", the name "p0.vtu" gives "out/p0.vtu", while an absolute name is
// returned unchanged. A file given without a folder has an empty parent path, and the name then
// stays relative to the working directory.
std::string vtk_path_beside(const std::string& file, const std::string& name) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(file).parent_path();
    const fs::path given(name);
    return given.is_absolute() || folder.empty() ? given.string() : (folder / given).string();
}

bool vtk_parse_xml(vtkXMLDataParser* parser, const std::string& path, const char* what) {
    parser->SetFileName(path.c_str());
    const VtkProblemWatch watch;
    vtk_isolation_reading(path);
    // Both tests are needed: a problem VTK reports during the parse makes it fail even when
    // Parse() returns success.
    if (parser->Parse() && !watch.failed()) return true;
    log_message(LOG_ERROR, "can not read the %s %s: VTK reported the errors above.\n", what, path.c_str());
    return false;
}

VtkFileProbe::VtkFileProbe(std::string path) : path_(std::move(path)) {
    std::FILE* f = open_input_file(path_, "rb");  // regular files only
    if (!f) return;
    char head[256];
    const size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    // The length is passed because a binary file can hold zero bytes in its head. A file shorter
    // than 256 bytes gives a shorter head.
    head_.assign(head, n);
}

bool VtkFileProbe::looks_like_xml() const {
    // The bytes are compared as unsigned: where plain char is signed, 0xEF would read as a
    // negative number and the byte-order mark would not match.
    const auto* head = reinterpret_cast<const unsigned char*>(head_.data());
    const size_t n = head_.size();
    size_t i = 0;
    if (n >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) i = 3;  // UTF-8 byte-order mark
    while (i < n && (head[i] == ' ' || head[i] == '\t' || head[i] == '\r' || head[i] == '\n')) ++i;
    return i < n && head[i] == '<';
}

const std::optional<std::string>& VtkFileProbe::xml_root_type() {
    // The flag, not the optional, tells whether the file was tested. A failed test leaves the
    // optional empty, and without the flag each call would parse the file and log the error again.
    if (xml_looked_at_) return xml_root_type_;
    xml_looked_at_ = true;
    vtk_isolation_reading(path_);
    vtkNew<vtkXMLFileReadTester> tester;
    tester->SetFileName(path_.c_str());
    // Otherwise a message equal to the last one on this thread, perhaps from an earlier file,
    // would be dropped.
    vtk_forget_last_message();
    // The tester parses only up to the root element.
    if (!tester->TestReadFile() || !tester->GetFileDataType()) {
        log_message(LOG_ERROR,
                    "The file %s is not a VTK XML file: its XML is not well formed or its root element is not "
                    "VTKFile.\n",
                    path_.c_str());
        return xml_root_type_;
    }
    xml_root_type_ = tester->GetFileDataType();
    return xml_root_type_;
}

Status vtk_check_cells(vtkDataSet* dataset, const std::string& path, int kind) {
    if (auto* poly = vtkPolyData::SafeDownCast(dataset)) {
        const VtkProblemWatch watch;
        // Builds the cell table now, while the watch is in place, so that inconsistent cells show
        // up here and not at a later request for a cell.
        poly->BuildCells();
        if (watch.failed() || poly->NeedToBuildCells()) {
            log_message(LOG_ERROR, "can not use the cells of the VTK file %s (%s): VTK reported the errors above.\n",
                        path.c_str(), vtk_kind_name(kind));
            return RC_ERROR;
        }
    } else if (auto* ugrid = vtkUnstructuredGrid::SafeDownCast(dataset)) {
        vtkUnsignedCharArray* types = ugrid->GetCellTypesArray();
        const vtkIdType ncells = ugrid->GetNumberOfCells();
        // A missing type array counts as zero types, so a grid with cells but no types is refused
        // and a grid without cells passes.
        const vtkIdType ntypes = types ? types->GetNumberOfTuples() : 0;
        if (ncells > 0 && ntypes != ncells) {
            log_message(LOG_ERROR, "The VTK file %s has %lld cells but %lld cell types.\n", path.c_str(),
                        static_cast<long long>(ncells), static_cast<long long>(ntypes));
            return RC_ERROR;
        }
    }
    return RC_OK;
}

namespace {

// The first cell of `cells` (counted from `first_cell`) with a point id
// outside [0, npoints), with its message.
Status check_ids_of(vtkCellArray* cells, vtkIdType first_cell, vtkIdType npoints, const std::string& path) {
    if (!cells) return RC_OK;
    double range[2] = {0, -1};
    vtkDataArray* ids = cells->GetConnectivityArray();
    if (!ids || ids->GetNumberOfTuples() == 0) return RC_OK;
    ids->GetRange(range, 0);
    // The range of the ids settles the usual case without visiting the cells. With 10 points, ids
    // 0 to 9 pass here, while a 10 or a -1 leads to the scan below, which finds the cell to name.
    if (range[0] >= 0 && range[1] < static_cast<double>(npoints)) return RC_OK;
    const vtkIdType ncells = cells->GetNumberOfCells();
    vtkNew<vtkIdList> points;
    for (vtkIdType cell = 0; cell < ncells; ++cell) {
        cells->GetCellAtId(cell, points);
        for (vtkIdType c = 0; c < points->GetNumberOfIds(); ++c) {
            const vtkIdType id = points->GetId(c);
            if (id >= 0 && id < npoints) continue;
            log_message(LOG_ERROR, "Cell %lld of the VTK file %s uses point %lld, but the file has %lld points.\n",
                        static_cast<long long>(first_cell + cell), path.c_str(), static_cast<long long>(id),
                        static_cast<long long>(npoints));
            return RC_ERROR;
        }
    }
    // The range covers the whole connectivity array but the scan only the ids that cells use, so
    // the scan has the last word.
    return RC_OK;
}

}  // namespace

Status vtk_check_point_ids(vtkDataSet* dataset, const std::string& path) {
    const vtkIdType npoints = dataset->GetNumberOfPoints();
    if (auto* ugrid = vtkUnstructuredGrid::SafeDownCast(dataset)) return check_ids_of(ugrid->GetCells(), 0, npoints, path);
    if (auto* poly = vtkPolyData::SafeDownCast(dataset)) {
        // Polygonal data numbers its cells vertices first, then lines,
        // polygons and strips.
        vtkIdType first = 0;
        for (vtkCellArray* cells : {poly->GetVerts(), poly->GetLines(), poly->GetPolys(), poly->GetStrips()}) {
            if (check_ids_of(cells, first, npoints, path) != RC_OK) return RC_ERROR;
            // Keeps the cell numbers in messages those of the whole data set: after 2 vertex cells
            // and 3 lines, the first polygon is cell 5.
            if (cells) first += cells->GetNumberOfCells();
        }
    }
    // Data sets of other classes also end here and pass unchecked.
    return RC_OK;
}
