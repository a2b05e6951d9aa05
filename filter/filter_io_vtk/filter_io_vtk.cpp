// Legacy VTK files through the VTK library: which kind of data set a file
// holds, VTK's own messages, the structured kinds (structured points,
// rectilinear grid, structured grid) and the census of the cells of the
// unstructured kinds with its cell-type tables.
//
// A structured data set is a lattice of nodes; cell values are turned into
// node values by averaging the cells around each node.  VTK reports a planar
// data set as d1 x d2 x 1 nodes (or with the 1 on another axis): the axes of
// one node are dropped, so it becomes a two-dimensional grid of
// quadrilaterals.

#include "filter_io_vtk.h"

#include <vtkCellData.h>
#include <vtkCellType.h>
#include <vtkDataArray.h>
#include <vtkErrorCode.h>
#include <vtkIdList.h>
#include <vtkImageData.h>
#include <vtkLogger.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkOutputWindow.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkPolyDataReader.h>
#include <vtkRectilinearGrid.h>
#include <vtkRectilinearGridReader.h>
#include <vtkStructuredGrid.h>
#include <vtkStructuredGridReader.h>
#include <vtkStructuredPointsReader.h>
#include <vtkUnstructuredGrid.h>
#include <vtkUnstructuredGridReader.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>

#include "convert_state.h"
#include "filter_abort.h"
#include "filter_io_vtk_internal.h"
#include "filter_log.h"
#include "filter_param.h"
#include "filter_util.h"

VtkModule g_vtk;

// ---------------------------------------------------------------------------
// VTK's own messages
// ---------------------------------------------------------------------------

namespace {

// Errors and warnings VTK has reported so far.  A read during which this
// grows has failed: the legacy readers report a truncated or malformed file
// only through such messages (a short ascii array is a mere "generic
// warning", and the reader's error code stays 0).
int64_t g_vtk_problems = 0;
// The last message written, so that a message repeated word for word (the
// five kind tests each report the same unreadable header) is written once.
std::string g_vtk_last_message;

// "ERROR: In ./IO/Legacy/vtkDataReader.cxx, line 567\nvtkDataReader (0x..):
// Unrecognized file type ...\n\n" -> "vtkDataReader (0x..): Unrecognized
// file type ... (vtkDataReader.cxx, line 567)"
std::string tidy_vtk_message(const char* text) {
    std::string t = text ? text : "";
    std::string where;
    size_t in = t.find("In ");
    size_t eol = t.find('\n');
    if (in != std::string::npos && eol != std::string::npos && in < eol) {
        where = t.substr(in + 3, eol - in - 3);
        size_t slash = where.rfind('/');
        if (slash != std::string::npos) where = where.substr(slash + 1);
        t = t.substr(eol + 1);
    }
    // The pipeline's failure notice ends in a dump of its request object.
    const std::string request = "returned failure for request";
    size_t failure = t.find(request);
    if (failure != std::string::npos) t.resize(failure + request.size());
    for (char& c : t)
        if (c == '\n' || c == '\r') c = ' ';
    while (!t.empty() && t.back() == ' ') t.pop_back();
    if (!where.empty()) t += " (" + where + ")";
    return t;
}

class FilterOutputWindow : public vtkOutputWindow {
public:
    static FilterOutputWindow* New();
    vtkTypeMacro(FilterOutputWindow, vtkOutputWindow);

    void DisplayText(const char* text) override {
        const char* label = "VTK";
        switch (GetCurrentMessageType()) {
            case MESSAGE_TYPE_ERROR:
                label = "VTK error";
                ++g_vtk_problems;
                break;
            case MESSAGE_TYPE_WARNING:
            case MESSAGE_TYPE_GENERIC_WARNING:
                label = "VTK warning";
                ++g_vtk_problems;
                break;
            default:
                break;
        }
        std::string message = tidy_vtk_message(text);
        if (message == g_vtk_last_message) return;
        g_vtk_last_message = message;
        log_message(LOG_ERROR, "%s: %s\n", label, message.c_str());
    }
};
vtkStandardNewMacro(FilterOutputWindow);

bool file_is_readable(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return false;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

vtkSmartPointer<vtkDataReader> make_reader(int kind) {
    switch (kind) {
        case VTK_KIND_STRUCTURED_POINTS: return vtkSmartPointer<vtkStructuredPointsReader>::New();
        case VTK_KIND_RECTILINEAR_GRID: return vtkSmartPointer<vtkRectilinearGridReader>::New();
        case VTK_KIND_STRUCTURED_GRID: return vtkSmartPointer<vtkStructuredGridReader>::New();
        case VTK_KIND_POLYDATA: return vtkSmartPointer<vtkPolyDataReader>::New();
        case VTK_KIND_UNSTRUCTURED_GRID: return vtkSmartPointer<vtkUnstructuredGridReader>::New();
        default: return nullptr;
    }
}

bool is_structured_kind(int kind) {
    return kind == VTK_KIND_STRUCTURED_POINTS || kind == VTK_KIND_RECTILINEAR_GRID ||
           kind == VTK_KIND_STRUCTURED_GRID;
}

}  // namespace

void vtk_install_output_window() {
    static bool installed = false;
    if (installed) return;
    vtkNew<FilterOutputWindow> window;
    vtkOutputWindow::SetInstance(window);  // the singleton keeps its own reference
    vtkObject::GlobalWarningDisplayOn();
    // VTK's logger would print every message a second time on the terminal.
    vtkLogger::SetStderrVerbosity(vtkLogger::VERBOSITY_OFF);
    installed = true;
}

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

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

int vtk_file_name(int step) {
    if (!Fparam.field_file.empty()) {
        g_state.filename = path_join(g_vtk.m_vtk_dir, Fparam.field_file);
    } else if (!Fparam.in_prefix.empty()) {
        // One file per step: <dir>/<prefix><step, six digits>.<suffix>
        g_state.filename = strprintf("%s/%s%06d.%s", g_vtk.m_vtk_dir.c_str(), Fparam.in_prefix.c_str(),
                                     step, Fparam.in_suffix.c_str());
    } else {
        log_message(LOG_ERROR, "no input filename.\n");
        return RC_ERROR;
    }
    return RC_OK;
}

int vtk_detect_kind() {
    vtkNew<vtkDataReader> probe;
    probe->SetFileName(g_state.filename.c_str());
    g_vtk_last_message.clear();
    if (probe->IsFileStructuredPoints()) return VTK_KIND_STRUCTURED_POINTS;
    if (probe->IsFileStructuredGrid()) return VTK_KIND_STRUCTURED_GRID;
    if (probe->IsFileRectilinearGrid()) return VTK_KIND_RECTILINEAR_GRID;
    if (probe->IsFilePolyData()) return VTK_KIND_POLYDATA;
    if (probe->IsFileUnstructuredGrid()) return VTK_KIND_UNSTRUCTURED_GRID;
    return VTK_KIND_UNKNOWN;
}

int vtk_load_file(int kind, VtkLoaded& into) {
    into = VtkLoaded{};  // the earlier reader and its data set go first
    const std::string& path = g_state.filename;
    if (!file_is_readable(path)) {
        log_message(LOG_ERROR, "can not open %s.\n", path.c_str());
        return RC_ERROR;
    }
    vtkSmartPointer<vtkDataReader> reader = make_reader(kind);
    if (!reader) {
        log_message(LOG_ERROR, "Dataset type of ( %s) is unknown \n", path.c_str());
        return RC_ERROR;
    }
    reader->SetFileName(path.c_str());
    reader->ReadAllVectorsOn();
    reader->ReadAllScalarsOn();
    reader->ReadAllFieldsOn();
    const int64_t problems_before = g_vtk_problems;
    g_vtk_last_message.clear();
    reader->Update();
    vtkDataSet* dataset = vtkDataSet::SafeDownCast(reader->GetOutputDataObject(0));
    if (g_vtk_problems != problems_before || reader->GetErrorCode() != vtkErrorCode::NoError || !dataset) {
        log_message(LOG_ERROR, "can not read the VTK file %s (%s): VTK reported the errors above.\n",
                    path.c_str(), vtk_kind_name(kind));
        return RC_ERROR;
    }
    into.path = path;
    into.kind = kind;
    into.reader = reader;
    into.dataset = dataset;
    log_message(LOG_INFO, "|||| read vtk file %s : %lld points, %lld cells\n", path.c_str(),
                static_cast<long long>(dataset->GetNumberOfPoints()),
                static_cast<long long>(dataset->GetNumberOfCells()));
    return RC_OK;
}

int vtk_select_step_file(int step) {
    if (vtk_file_name(step) != RC_OK) return RC_ERROR;
    const std::string& path = g_state.filename;
    if (g_vtk.geometry.loaded() && path == g_vtk.geometry.path) {
        g_vtk.m_vtk_dataset = g_vtk.geometry.dataset;
        return RC_OK;
    }
    if (g_vtk.step.loaded() && path == g_vtk.step.path) {
        g_vtk.m_vtk_dataset = g_vtk.step.dataset;
        return RC_OK;
    }
    g_vtk.m_vtk_dataset = nullptr;
    if (!file_is_readable(path)) {
        log_message(LOG_ERROR, "can not open %s.\n", path.c_str());
        return RC_ERROR;
    }
    const int kind = vtk_detect_kind();
    if (kind != g_vtk.m_vtk_datasettype) {
        log_message(LOG_ERROR, "The VTK file %s of step %d holds a %s, but the first step's file holds a %s.\n",
                    path.c_str(), step, vtk_kind_name(kind), vtk_kind_name(g_vtk.m_vtk_datasettype));
        return RC_ERROR;
    }
    if (vtk_load_file(kind, g_vtk.step) != RC_OK) return RC_ERROR;
    g_vtk.m_vtk_dataset = g_vtk.step.dataset;
    return RC_OK;
}

int vtk_open_dataset() {
    vtk_install_output_window();
    vtk_release();
    g_vtk.m_vtk_dir = Fparam.in_dir;
    if (vtk_file_name(static_cast<int>(Fparam.start_step)) != RC_OK) return 1;
    const std::string path = g_state.filename;
    if (!file_is_readable(path)) {
        log_message(LOG_ERROR, "can not open %s.\n", path.c_str());
        return 1;
    }
    const int kind = vtk_detect_kind();
    log_message(LOG_INFO, "param->datasettype: %d\n", kind);
    g_vtk.m_vtk_datasettype = kind;
    if (kind == VTK_KIND_UNKNOWN) {
        log_message(LOG_ERROR, "Dataset type of ( %s) is unknown \n", path.c_str());
        return 1;
    }
    Fparam.struct_grid = is_structured_kind(kind) ? 1 : 0;
    if (vtk_load_file(kind, g_vtk.geometry) != RC_OK) return 1;
    g_vtk.m_vtk_dataset = g_vtk.geometry.dataset;
    return 0;
}

void vtk_release() {
    g_vtk = VtkModule{};
}

// ---------------------------------------------------------------------------
// Arrays that give values
// ---------------------------------------------------------------------------

bool VtkArrayLayout::same_shape(const VtkArrayLayout& other) const {
    auto comps = [](const std::vector<VtkValueArray>& arrays) {
        std::vector<int> out;
        for (const auto& a : arrays) out.push_back(a.ncomp);
        return out;
    };
    return comps(point_arrays) == comps(other.point_arrays) && comps(cell_arrays) == comps(other.cell_arrays);
}

namespace {

// A numeric array with one tuple per point (or cell) gives kinds; any other
// array (strings, another tuple count) is passed over with a log line.
void collect_value_arrays(vtkFieldData* data, int64_t ntuples, const char* where,
                          std::vector<VtkValueArray>& out, int& comps) {
    if (!data) return;
    for (int a = 0; a < data->GetNumberOfArrays(); ++a) {
        vtkAbstractArray* abstract = data->GetAbstractArray(a);
        const char* name = abstract && abstract->GetName() ? abstract->GetName() : "";
        vtkDataArray* array = data->GetArray(a);
        if (!array || array->GetNumberOfComponents() < 1 || array->GetNumberOfTuples() != ntuples) {
            log_message(LOG_INFO, "|||| vtk %s array %d (%s) passed over: not one numeric tuple per %s\n", where,
                        a, name, where);
            continue;
        }
        out.push_back({array, array->GetNumberOfComponents()});
        comps += array->GetNumberOfComponents();
    }
}

}  // namespace

VtkArrayLayout vtk_value_arrays(vtkDataSet* dataset, int64_t npoints, int64_t ncells) {
    VtkArrayLayout layout;
    collect_value_arrays(dataset->GetPointData(), npoints, "point", layout.point_arrays, layout.point_comps);
    collect_value_arrays(dataset->GetCellData(), ncells, "cell", layout.cell_arrays, layout.cell_comps);
    return layout;
}

int vtk_store_ranges(int step, const std::vector<VtkValueArray>& arrays, int kind_offset) {
    ConvertState& s = g_state;
    const int64_t t = static_cast<int64_t>(step) - Fparam.start_step;
    const int64_t nkinds = s.m_nkinds;
    const size_t needed = static_cast<size_t>((t + 1) * nkinds);
    if (t < 0 || s.m_value_min.size() < needed || s.m_value_max.size() < needed) {
        log_message(LOG_ERROR, "step %d is outside the steps whose value ranges are kept.\n", step);
        return RC_ERROR;
    }
    int kind = kind_offset;
    for (const VtkValueArray& a : arrays) {
        for (int c = 0; c < a.ncomp; ++c, ++kind) {
            double range[2];
            a.array->GetRange(range, c);
            s.m_value_min[t * nkinds + kind] = static_cast<float>(range[0]);
            s.m_value_max[t * nkinds + kind] = static_cast<float>(range[1]);
        }
    }
    return RC_OK;
}

// ---------------------------------------------------------------------------
// Structured data sets
// ---------------------------------------------------------------------------

namespace {

bool structured_dimensions(vtkDataSet* dataset, int dims[3]) {
    if (auto* image = vtkImageData::SafeDownCast(dataset)) {
        image->GetDimensions(dims);
        return true;
    }
    if (auto* rgrid = vtkRectilinearGrid::SafeDownCast(dataset)) {
        rgrid->GetDimensions(dims);
        return true;
    }
    if (auto* sgrid = vtkStructuredGrid::SafeDownCast(dataset)) {
        sgrid->GetDimensions(dims);
        return true;
    }
    return false;
}

// The grid made of VTK's dimensions: axes of one node are dropped, so that
// d1 x d2 x 1 (or 1 x d2 x d3 ...) is a two-dimensional grid.  The node and
// cell numbering of VTK is the same in both views.
struct GridShape {
    int ndim = 0;
    int64_t dims[3] = {1, 1, 1};
    int64_t nnodes = 0;
    int64_t ncells = 0;
};

int grid_shape(const int vtk_dims[3], const std::string& path, GridShape& g) {
    g = GridShape{};
    for (int a = 0; a < 3; ++a) {
        if (vtk_dims[a] > 1) g.dims[g.ndim++] = vtk_dims[a];
    }
    const bool any_empty = vtk_dims[0] < 1 || vtk_dims[1] < 1 || vtk_dims[2] < 1;
    if (any_empty || g.ndim < 2) {
        log_message(LOG_ERROR, "The VTK file %s has no cells to convert: its grid is %d x %d x %d nodes.\n",
                    path.c_str(), vtk_dims[0], vtk_dims[1], vtk_dims[2]);
        return RC_ERROR;
    }
    g.nnodes = g.dims[0] * g.dims[1] * g.dims[2];
    g.ncells = (g.dims[0] - 1) * (g.dims[1] - 1) * (g.ndim == 3 ? g.dims[2] - 1 : 1);
    if (g.nnodes > std::numeric_limits<int32_t>::max()) {
        log_message(LOG_ERROR, "The VTK file %s has %lld nodes, more than node numbers of 32 bits can hold.\n",
                    path.c_str(), static_cast<long long>(g.nnodes));
        return RC_ERROR;
    }
    return RC_OK;
}

// A structured grid's point list and a rectilinear grid's coordinate arrays
// come from the file and may disagree with its dimensions.
int check_grid_points(vtkDataSet* dataset, const int vtk_dims[3], int64_t nnodes, const std::string& path) {
    if (auto* rgrid = vtkRectilinearGrid::SafeDownCast(dataset)) {
        vtkDataArray* axes[3] = {rgrid->GetXCoordinates(), rgrid->GetYCoordinates(), rgrid->GetZCoordinates()};
        for (int a = 0; a < 3; ++a) {
            if (!axes[a] || axes[a]->GetNumberOfTuples() != vtk_dims[a]) {
                log_message(LOG_ERROR, "The VTK file %s has %lld %c coordinates for %d nodes along that axis.\n",
                            path.c_str(), static_cast<long long>(axes[a] ? axes[a]->GetNumberOfTuples() : 0),
                            "xyz"[a], vtk_dims[a]);
                return RC_ERROR;
            }
        }
    }
    if (dataset->GetNumberOfPoints() != nnodes) {
        log_message(LOG_ERROR, "The VTK file %s has %lld points for a grid of %lld nodes.\n", path.c_str(),
                    static_cast<long long>(dataset->GetNumberOfPoints()), static_cast<long long>(nnodes));
        return RC_ERROR;
    }
    return RC_OK;
}

// The shape of the current data set's grid, checked against its points.
int current_grid_shape(int vtk_dims[3], GridShape& g) {
    vtkDataSet* dataset = g_vtk.m_vtk_dataset;
    const std::string& path = g_state.filename;
    if (!structured_dimensions(dataset, vtk_dims)) {
        log_message(LOG_ERROR, "The VTK file %s does not hold a structured data set.\n", path.c_str());
        return RC_ERROR;
    }
    if (grid_shape(vtk_dims, path, g) != RC_OK) return RC_ERROR;
    return check_grid_points(dataset, vtk_dims, g.nnodes, path);
}

void set_structured_state(const GridShape& g, const VtkArrayLayout& layout) {
    ConvertState& s = g_state;
    Fparam.struct_grid = 1;
    Fparam.ndim = g.ndim;
    Fparam.dim1 = g.dims[0];
    Fparam.dim2 = g.dims[1];
    Fparam.dim3 = g.dims[2];
    s.m_nnodes = g.nnodes;
    s.m_nelements = g.ncells;
    s.m_elemcoms = g.ndim == 3 ? 8 : 4;
    s.m_element_type = g.ndim == 3 ? ELEM_HEXA : ELEM_QUAD;
    // The box in index space: the division places the nodes by grid index.
    for (int a = 0; a < 3; ++a) {
        Fparam.min_ext[a] = s.m_min[a] = 0.0f;
        Fparam.max_ext[a] = s.m_max[a] = static_cast<float>(g.dims[a] - 1);
    }
    Fparam.veclen = layout.kinds();
    s.m_ncomponents = s.m_nkinds = layout.kinds();
    s.m_connectsize = static_cast<int64_t>(s.m_elemcoms) * s.m_nelements;
    s.m_desctype = 1;
    s.m_datatype = 1;
}

}  // namespace

int vtk_read_dims(int step) {
    if (!is_structured_kind(g_vtk.m_vtk_datasettype)) {
        log_message(LOG_ERROR, "vtk_read_dims: the VTK input is a %s, not a structured data set.\n",
                    vtk_kind_name(g_vtk.m_vtk_datasettype));
        return RC_ERROR;
    }
    if (vtk_select_step_file(step) != RC_OK) return RC_ERROR;
    int vtk_dims[3];
    GridShape g;
    if (current_grid_shape(vtk_dims, g) != RC_OK) return RC_ERROR;
    g_vtk.layout = vtk_value_arrays(g_vtk.m_vtk_dataset, g.nnodes, g.ncells);
    g_vtk.first_layout = g_vtk.layout;
    std::copy(vtk_dims, vtk_dims + 3, g_vtk.vtk_dims);
    g_vtk.ndim = g.ndim;
    std::copy(g.dims, g.dims + 3, g_vtk.grid_dims);
    g_vtk.grid_dataset = g_vtk.m_vtk_dataset;
    set_structured_state(g, g_vtk.layout);
    log_message(LOG_INFO, "|||| vtk grid %d x %d x %d : %dD, %lld nodes, %lld cells, %d point and %d cell kinds\n",
                vtk_dims[0], vtk_dims[1], vtk_dims[2], g.ndim, static_cast<long long>(g.nnodes),
                static_cast<long long>(g.ncells), g_vtk.layout.point_comps, g_vtk.layout.cell_comps);
    return RC_OK;
}

int vtk_read_struct_coords() {
    ConvertState& s = g_state;
    vtkDataSet* dataset = g_vtk.grid_dataset;
    if (!dataset || dataset->GetNumberOfPoints() != s.m_nnodes) {
        log_message(LOG_ERROR, "vtk_read_struct_coords: no structured VTK data set of %lld nodes has been read.\n",
                    static_cast<long long>(s.m_nnodes));
        return RC_ERROR;
    }
    s.m_coords.resize(static_cast<size_t>(3 * s.m_nnodes));
    double bounds[6];
    dataset->GetBounds(bounds);
    for (int a = 0; a < 3; ++a) {
        s.m_min[a] = static_cast<float>(bounds[2 * a]);
        s.m_max[a] = static_cast<float>(bounds[2 * a + 1]);
    }
    float* out = s.m_coords.data();
    for (vtkIdType id = 0; id < s.m_nnodes; ++id) {
        double p[3];
        dataset->GetPoint(id, p);
        out[3 * id] = static_cast<float>(p[0]);
        out[3 * id + 1] = static_cast<float>(p[1]);
        out[3 * id + 2] = static_cast<float>(p[2]);
    }
    return RC_OK;
}

int vtk_cell_to_point(vtkDataArray* array, int64_t point, double* values) {
    const int64_t d1 = g_vtk.grid_dims[0], d2 = g_vtk.grid_dims[1];
    const int64_t i = point % d1, j = (point / d1) % d2, k = point / (d1 * d2);
    // Cells per axis; a 2D grid has one layer of cells.
    const int64_t c1 = d1 - 1, c2 = d2 - 1, c3 = g_vtk.ndim == 3 ? g_vtk.grid_dims[2] - 1 : 1;
    const int ncomp = array->GetNumberOfComponents();
    std::fill(values, values + ncomp, 0.0);
    int64_t ncells = 0;
    // Cells in ascending id order (the order of VTK's point-to-cell list).
    const int64_t k_first = g_vtk.ndim == 3 ? std::max<int64_t>(k - 1, 0) : 0;
    const int64_t k_last = g_vtk.ndim == 3 ? std::min(k, c3 - 1) : 0;
    for (int64_t ck = k_first; ck <= k_last; ++ck) {
        for (int64_t cj = std::max<int64_t>(j - 1, 0); cj <= std::min(j, c2 - 1); ++cj) {
            for (int64_t ci = std::max<int64_t>(i - 1, 0); ci <= std::min(i, c1 - 1); ++ci) {
                const vtkIdType cell = ci + c1 * (cj + c2 * ck);
                for (int c = 0; c < ncomp; ++c) values[c] += array->GetComponent(cell, c);
                ++ncells;
            }
        }
    }
    if (ncells > 0)
        for (int c = 0; c < ncomp; ++c) values[c] /= static_cast<double>(ncells);
    return RC_OK;
}

int vtk_read_point_arrays(int step, int& kind_offset, int veclen) {
    ConvertState& s = g_state;
    const int first_kind = kind_offset;
    for (const VtkValueArray& a : g_vtk.layout.point_arrays) {
        for (int64_t n = 0; n < s.m_nnodes; ++n) {
            float* out = &s.m_values[static_cast<size_t>(n * veclen + kind_offset)];
            for (int c = 0; c < a.ncomp; ++c) out[c] = static_cast<float>(a.array->GetComponent(n, c));
        }
        kind_offset += a.ncomp;
    }
    return vtk_store_ranges(step, g_vtk.layout.point_arrays, first_kind);
}

int vtk_read_cell_arrays(int step, int& kind_offset, int veclen) {
    ConvertState& s = g_state;
    const int first_kind = kind_offset;
    std::vector<double> average;
    for (const VtkValueArray& a : g_vtk.layout.cell_arrays) {
        average.resize(static_cast<size_t>(a.ncomp));
        for (int64_t n = 0; n < s.m_nnodes; ++n) {
            vtk_cell_to_point(a.array, n, average.data());
            float* out = &s.m_values[static_cast<size_t>(n * veclen + kind_offset)];
            for (int c = 0; c < a.ncomp; ++c) out[c] = static_cast<float>(average[c]);
        }
        kind_offset += a.ncomp;
    }
    // The ranges of the cell values themselves, not of their averages.
    return vtk_store_ranges(step, g_vtk.layout.cell_arrays, first_kind);
}

int vtk_read_struct_step(int step) {
    ConvertState& s = g_state;
    if (!g_vtk.grid_dataset) {
        log_message(LOG_ERROR, "vtk_read_struct_step: the sizes of the structured VTK data set are not known.\n");
        return RC_ERROR;
    }
    if (vtk_select_step_file(step) != RC_OK) return RC_ERROR;
    int vtk_dims[3];
    GridShape g;
    if (current_grid_shape(vtk_dims, g) != RC_OK) return RC_ERROR;
    if (!std::equal(vtk_dims, vtk_dims + 3, g_vtk.vtk_dims)) {
        log_message(LOG_ERROR,
                    "The VTK file %s of step %d has a grid of %d x %d x %d nodes, but the first step's file one "
                    "of %d x %d x %d.\n",
                    g_state.filename.c_str(), step, vtk_dims[0], vtk_dims[1], vtk_dims[2], g_vtk.vtk_dims[0],
                    g_vtk.vtk_dims[1], g_vtk.vtk_dims[2]);
        return RC_ERROR;
    }
    g_vtk.layout = vtk_value_arrays(g_vtk.m_vtk_dataset, g.nnodes, g.ncells);
    if (!g_vtk.layout.same_shape(g_vtk.first_layout)) {
        log_message(LOG_ERROR, "The VTK file %s of step %d has other point or cell arrays than the first step's file.\n",
                    g_state.filename.c_str(), step);
        return RC_ERROR;
    }
    const size_t nvalues = static_cast<size_t>(s.m_nnodes * s.m_nkinds);
    if (s.m_values.size() != nvalues) s.m_values.assign(nvalues, 0.0f);
    int kind_offset = 0;
    if (vtk_read_point_arrays(step, kind_offset, s.m_nkinds) != RC_OK) return RC_ERROR;
    if (vtk_read_cell_arrays(step, kind_offset, s.m_nkinds) != RC_OK) return RC_ERROR;
    std::fflush(stdout);
    return RC_OK;
}

// ---------------------------------------------------------------------------
// Cell types and the census of an unstructured or polygonal data set
// ---------------------------------------------------------------------------

namespace {

constexpr int8_t REFUSED = -2;

// Element type code of each VTK cell type 0 ... 15 (16 and above: refused).
// Pixels and voxels are read as quadrilaterals and hexahedra.
constexpr int8_t kCodeOfVtkType[16] = {
    VTK_CELL_PASSED_OVER,  // 0 VTK_EMPTY_CELL
    ELEM_POINT,            // 1 VTK_VERTEX
    REFUSED,               // 2 VTK_POLY_VERTEX
    ELEM_LINE,             // 3 VTK_LINE
    REFUSED,               // 4 VTK_POLY_LINE
    ELEM_TRIANGLE,         // 5 VTK_TRIANGLE
    REFUSED,               // 6 VTK_TRIANGLE_STRIP
    REFUSED,               // 7 VTK_POLYGON
    ELEM_QUAD,             // 8 VTK_PIXEL
    ELEM_QUAD,             // 9 VTK_QUAD
    ELEM_TETRA,            // 10 VTK_TETRA
    ELEM_HEXA,             // 11 VTK_VOXEL
    ELEM_HEXA,             // 12 VTK_HEXAHEDRON
    ELEM_PRISM,            // 13 VTK_WEDGE
    ELEM_PYRAMID,          // 14 VTK_PYRAMID
    REFUSED,               // 15 VTK_PENTAGONAL_PRISM
};

// The VTK cell type whose corner order each element type code 0 ... 7 has.
constexpr int kVtkTypeOfCode[8] = {VTK_VERTEX, VTK_LINE,    VTK_TRIANGLE, VTK_QUAD,
                                   VTK_TETRA,  VTK_PYRAMID, VTK_WEDGE,    VTK_HEXAHEDRON};

// A pixel's corners run along x, then y (0,1 / 2,3); a quadrilateral's go
// round.  A voxel is two pixels.
constexpr int kPixelCorners[4] = {0, 1, 3, 2};
constexpr int kVoxelCorners[8] = {0, 1, 3, 2, 4, 5, 7, 6};

}  // namespace

int vtk_code_of_cell_type(int vtk_type) {
    if (vtk_type < 0 || vtk_type >= 16) return REFUSED;
    return kCodeOfVtkType[vtk_type];
}

int vtk_cell_type_of_code(int code) {
    if (code < 0 || code >= 8) return -1;
    return kVtkTypeOfCode[code];
}

const int* vtk_corner_order(int vtk_type) {
    if (vtk_type == VTK_PIXEL) return kPixelCorners;
    if (vtk_type == VTK_VOXEL) return kVoxelCorners;
    return nullptr;
}

VtkCellWalker::VtkCellWalker(vtkDataSet* dataset)
    : dataset_(dataset),
      ugrid_(vtkUnstructuredGrid::SafeDownCast(dataset)),
      poly_(vtkPolyData::SafeDownCast(dataset)) {}

void VtkCellWalker::points(vtkIdType cell, vtkIdType& npts, const vtkIdType*& ids) {
    if (ugrid_) {
        ugrid_->GetCellPoints(cell, npts, ids);
    } else if (poly_) {
        poly_->GetCellPoints(cell, npts, ids);
    } else {
        dataset_->GetCellPoints(cell, scratch_);
        npts = scratch_->GetNumberOfIds();
        ids = scratch_->GetPointer(0);
    }
}

namespace {

// Every cell that is read must have the corners its type has, at points of
// the data set: the legacy reader checks neither.
int check_cell(vtkIdType cell, int vtk_type, vtkIdType npts, const vtkIdType* ids, vtkIdType npoints) {
    const std::string& path = g_vtk.geometry.path;
    if (npts != vtk_node_counts[vtk_type]) {
        log_message(LOG_ERROR, "Cell %lld of the VTK file %s is of VTK cell type %d but has %lld points, not %d.\n",
                    static_cast<long long>(cell), path.c_str(), vtk_type, static_cast<long long>(npts),
                    vtk_node_counts[vtk_type]);
        return RC_ERROR;
    }
    for (vtkIdType c = 0; c < npts; ++c) {
        if (ids[c] < 0 || ids[c] >= npoints) {
            log_message(LOG_ERROR, "Cell %lld of the VTK file %s uses point %lld, but the file has %lld points.\n",
                        static_cast<long long>(cell), path.c_str(), static_cast<long long>(ids[c]),
                        static_cast<long long>(npoints));
            return RC_ERROR;
        }
    }
    return RC_OK;
}

}  // namespace

int vtk_cell_census() {
    ConvertState& s = g_state;
    const int kind = g_vtk.m_vtk_datasettype;
    vtkDataSet* dataset = g_vtk.geometry.dataset;
    if (!dataset || (kind != VTK_KIND_POLYDATA && kind != VTK_KIND_UNSTRUCTURED_GRID)) {
        log_message(LOG_ERROR, "vtk_cell_census: the VTK input is a %s, not polygonal data or an unstructured grid.\n",
                    vtk_kind_name(kind));
        return RC_ERROR;
    }
    const vtkIdType ncells = dataset->GetNumberOfCells();
    const vtkIdType npoints = dataset->GetNumberOfPoints();
    g_vtk.cell_codes.assign(static_cast<size_t>(ncells), VTK_CELL_PASSED_OVER);
    g_vtk.census_done = false;
    g_vtk.box_done = false;
    int64_t counts[16] = {0};
    int64_t empty_cells = 0;
    VtkCellWalker walker(dataset);
    for (vtkIdType i = 0; i < ncells; ++i) {
        const int vtk_type = dataset->GetCellType(i);
        const int code = vtk_code_of_cell_type(vtk_type);
        if (code == REFUSED) {
            log_message(LOG_ERROR, "This version of ZOLK filter can not convert VTK cell type %d to UCD element type\n",
                        vtk_type);
            FILTER_ABORT("UCD TYPE NOT FOUND");
        }
        if (code == VTK_CELL_PASSED_OVER) {
            ++empty_cells;
            continue;
        }
        vtkIdType npts;
        const vtkIdType* ids;
        walker.points(i, npts, ids);
        if (check_cell(i, vtk_type, npts, ids, npoints) != RC_OK) return RC_ERROR;
        g_vtk.cell_codes[static_cast<size_t>(i)] = static_cast<int8_t>(code);
        ++counts[code];
    }
    if (empty_cells > 0)
        log_message(LOG_INFO, "|||| %lld empty vtk cells (VTK_EMPTY_CELL) passed over\n",
                    static_cast<long long>(empty_cells));

    int ncodes = 0;
    int largest = -1;
    for (int code = 0; code < 16; ++code) {
        if (counts[code] > std::numeric_limits<int32_t>::max()) {
            log_message(LOG_ERROR, "The VTK file %s has %lld cells of element type %d, too many to convert.\n",
                        g_vtk.geometry.path.c_str(), static_cast<long long>(counts[code]), code);
            return RC_ERROR;
        }
        s.m_types[code] = static_cast<int32_t>(counts[code]);
        if (counts[code] > 0) {
            ++ncodes;
            largest = code;
        }
    }
    if (ncodes == 0) {
        log_message(LOG_ERROR, "The VTK file %s has no cells to convert.\n", g_vtk.geometry.path.c_str());
        return RC_ERROR;
    }
    s.m_element_type = static_cast<int8_t>(largest);
    // Mixed means several element type codes: hexahedra and voxels make one
    // mesh of code 7, converted in one pass.
    const uint8_t mixed = ncodes > 1 ? 1 : 0;
    Fparam.mult_element_type = mixed;
    s.m_multi_element = mixed;
    log_message(LOG_INFO, "|||| vtk cells : %lld, element types : %d\n", static_cast<long long>(ncells), ncodes);
    log_element_type_counts(s.m_types);
    g_vtk.census_done = true;
    return RC_OK;
}
