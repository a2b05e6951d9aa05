// VTK files through the VTK library: which kind of data set a file holds,
// VTK's own messages, the files of each step (one legacy or XML file, or the
// parts of a collection's time step), the structured kinds (structured
// points or image data, rectilinear grid, structured grid) and the census of
// the cells of the unstructured kinds with its cell-type tables.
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
#include <vtkDataReader.h>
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
#include <vtkUnsignedCharArray.h>
#include <vtkUnstructuredGridReader.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>

#include "core/convert_state.h"
#include "core/filter_param.h"
#include "core/step_values.h"
#include "filter_io_vtk_arrays.h"
#include "filter_io_vtk_internal.h"
#include "filter_io_vtk_isolation.h"
#include "vtk_declared_sizes.h"
#include "io/filter_abort.h"
#include "io/filter_log.h"
#include "io/filter_util.h"

// ---------------------------------------------------------------------------
// VTK's own messages
// ---------------------------------------------------------------------------

namespace {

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

// Set on the thread that reads a step ahead: its VTK messages are its own.
thread_local bool t_reading_ahead = false;
thread_local int64_t t_ahead_problems = 0;

// VTK's messages go to the error file through this window, which VTK holds
// as its process-wide output window.
class FilterOutputWindow : public vtkOutputWindow {
public:
    static FilterOutputWindow* New();
    vtkTypeMacro(FilterOutputWindow, vtkOutputWindow);

    // Errors and warnings VTK has reported so far.  A read during which this
    // grows has failed: the legacy readers report a truncated or malformed
    // file only through such messages (a short ascii array is a mere
    // "generic warning", and the reader's error code stays 0).
    // On the thread that reads ahead, its own count.
    int64_t problems() const { return t_reading_ahead ? t_ahead_problems : problems_; }
    // A message repeated word for word (the five kind tests each report the
    // same unreadable header) is written once, until this is called.
    void forget_last_message() {
        if (!t_reading_ahead) last_message_.clear();
    }

    void DisplayText(const char* text) override {
        const char* label = "VTK";
        bool problem = false;
        switch (GetCurrentMessageType()) {
            case MESSAGE_TYPE_ERROR:
                label = "VTK error";
                problem = true;
                break;
            case MESSAGE_TYPE_WARNING:
            case MESSAGE_TYPE_GENERIC_WARNING:
                label = "VTK warning";
                problem = true;
                break;
            default:
                break;
        }
        std::string message = tidy_vtk_message(text);
        if (t_reading_ahead) {
            // The read ahead is thrown away for any message; the record only
            // makes that visible to it.
            ++t_ahead_problems;
            log_message(LOG_ERROR, "%s: %s\n", label, message.c_str());
            return;
        }
        if (problem) ++problems_;
        if (message == last_message_) return;
        last_message_ = message;
        log_message(LOG_ERROR, "%s: %s\n", label, message.c_str());
    }

private:
    int64_t problems_ = 0;
    std::string last_message_;
};
vtkStandardNewMacro(FilterOutputWindow);

bool file_is_readable(const std::string& path) {
    std::FILE* f = open_input_file(path, "rb");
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

// The installed window, installing it first when VTK holds another one.
FilterOutputWindow& output_window() {
    if (auto* ours = FilterOutputWindow::SafeDownCast(vtkOutputWindow::GetInstance())) return *ours;
    vtkNew<FilterOutputWindow> window;
    vtkOutputWindow::SetInstance(window);  // the singleton keeps its own reference
    vtkObject::GlobalWarningDisplayOn();
    // VTK's logger would print every message a second time on the terminal.
    vtkLogger::SetStderrVerbosity(vtkLogger::VERBOSITY_OFF);
    return *window;
}

}  // namespace

void vtk_install_output_window() { (void)output_window(); }

VtkReadingAheadScope::VtkReadingAheadScope() {
    t_reading_ahead = true;
    t_ahead_problems = 0;
}

VtkReadingAheadScope::~VtkReadingAheadScope() { t_reading_ahead = false; }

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

int64_t vtk_problems_reported() { return output_window().problems(); }

void vtk_forget_last_message() { output_window().forget_last_message(); }

bool vtk_file_is_readable(const std::string& path) { return file_is_readable(path); }

Status vtk_file_name(VtkInput& in, int step) {
    if (!in.c.param.field_file.empty()) {
        in.c.state.filename = path_join(in.m.m_vtk_dir, in.c.param.field_file);
    } else if (!in.c.pass.in_prefix.empty()) {
        // One file per step: <dir>/<prefix><step, six digits>.<suffix>
        in.c.state.filename = strprintf("%s/%s%06d.%s", in.m.m_vtk_dir.c_str(), in.c.pass.in_prefix.c_str(),
                                     step, in.c.param.in_suffix.c_str());
    } else {
        log_message(LOG_ERROR, "no input filename.\n");
        return RC_ERROR;
    }
    return RC_OK;
}

Status vtk_step_files(VtkInput& in, int step, std::vector<std::string>& files) {
    files.clear();
    if (!in.m.is_collection) {
        if (vtk_file_name(in, step) != RC_OK) return RC_ERROR;
        files.push_back(in.c.state.filename);
        return RC_OK;
    }
    const VtkCollection& col = in.m.collection;
    if (step < 0 || static_cast<size_t>(step) >= col.steps.size()) {
        log_message(LOG_ERROR, "The collection %s has %zu time steps (steps 0 to %lld): it has no step %d.\n",
                    col.path.c_str(), col.steps.size(), static_cast<long long>(col.steps.size()) - 1, step);
        return RC_ERROR;
    }
    files = col.steps[static_cast<size_t>(step)];
    std::string name;
    for (const std::string& f : files) name += (name.empty() ? "" : " + ") + f;
    in.c.state.filename = name;
    return RC_OK;
}

VtkFileType vtk_file_type(const std::string& path) {
    if (vtk_file_looks_like_xml(path)) return vtk_xml_file_type(path);
    vtk_isolation_reading(path);
    vtkNew<vtkDataReader> probe;
    probe->SetFileName(path.c_str());
    output_window().forget_last_message();
    VtkFileType t;
    if (probe->IsFileStructuredPoints())
        t.kind = VTK_KIND_STRUCTURED_POINTS;
    else if (probe->IsFileStructuredGrid())
        t.kind = VTK_KIND_STRUCTURED_GRID;
    else if (probe->IsFileRectilinearGrid())
        t.kind = VTK_KIND_RECTILINEAR_GRID;
    else if (probe->IsFilePolyData())
        t.kind = VTK_KIND_POLYDATA;
    else if (probe->IsFileUnstructuredGrid())
        t.kind = VTK_KIND_UNSTRUCTURED_GRID;
    return t;
}

int vtk_detect_kind(VtkInput& in) {
    const VtkFileType t = vtk_file_type(in.c.state.filename);
    if (t.format == VtkFileFormat::collection) {
        log_message(LOG_ERROR, "The VTK file %s is a collection of data sets, which only vtk_file can name.\n",
                    in.c.state.filename.c_str());
        return VTK_KIND_UNKNOWN;
    }
    return t.kind;
}

namespace {

Status read_legacy_file(const std::string& path, int kind, vtkSmartPointer<vtkDataSet>& out) {
    vtkSmartPointer<vtkDataReader> reader = make_reader(kind);
    if (!reader) {
        log_message(LOG_ERROR, "Dataset type of ( %s) is unknown \n", path.c_str());
        return RC_ERROR;
    }
    if (vtk_legacy_declared_sizes(path) != RC_OK) return RC_ERROR;
    reader->SetFileName(path.c_str());
    reader->ReadAllVectorsOn();
    reader->ReadAllScalarsOn();
    reader->ReadAllFieldsOn();
    const VtkProblemWatch watch;
    vtk_isolation_reading(path);
    reader->Update();
    vtkDataSet* dataset = vtkDataSet::SafeDownCast(reader->GetOutputDataObject(0));
    if (watch.failed() || reader->GetErrorCode() != vtkErrorCode::NoError || !dataset) {
        log_message(LOG_ERROR, "can not read the VTK file %s (%s): VTK reported the errors above.\n",
                    path.c_str(), vtk_kind_name(kind));
        return RC_ERROR;
    }
    out = dataset;
    return RC_OK;
}

}  // namespace

Status vtk_check_cells(vtkDataSet* dataset, const std::string& path, int kind) {
    if (auto* poly = vtkPolyData::SafeDownCast(dataset)) {
        const VtkProblemWatch watch;
        poly->BuildCells();
        if (watch.failed() || poly->NeedToBuildCells()) {
            log_message(LOG_ERROR, "can not use the cells of the VTK file %s (%s): VTK reported the errors above.\n",
                        path.c_str(), vtk_kind_name(kind));
            return RC_ERROR;
        }
    } else if (auto* ugrid = vtkUnstructuredGrid::SafeDownCast(dataset)) {
        vtkUnsignedCharArray* types = ugrid->GetCellTypesArray();
        const vtkIdType ncells = ugrid->GetNumberOfCells();
        const vtkIdType ntypes = types ? types->GetNumberOfTuples() : 0;
        if (ncells > 0 && ntypes != ncells) {
            log_message(LOG_ERROR, "The VTK file %s has %lld cells but %lld cell types.\n", path.c_str(),
                        static_cast<long long>(ncells), static_cast<long long>(ntypes));
            return RC_ERROR;
        }
    }
    return RC_OK;
}

std::string vtk_files_key(const std::vector<std::string>& files) {
    std::string key;
    for (const std::string& f : files) key += f + "\n";
    return key;
}

Status vtk_read_file(const std::string& path, const VtkFileType& type, vtkSmartPointer<vtkDataSet>& part) {
    return type.format == VtkFileFormat::legacy ? read_legacy_file(path, type.kind, part)
                                                : vtk_read_xml_file(path, type, part);
}

Status vtk_load_files(VtkInput& in, const std::vector<std::string>& files, int kind, VtkLoaded& into,
                      const std::vector<vtkSmartPointer<vtkDataSet>>* ready) {
    into = VtkLoaded{};  // the earlier data set goes first
    const std::string key = vtk_files_key(files);
    const std::string name = in.c.state.filename;
    std::vector<vtkSmartPointer<vtkDataSet>> parts;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string& path = files[i];
        if (!file_is_readable(path)) {
            log_message(LOG_ERROR, "can not open %s.\n", path.c_str());
            return RC_ERROR;
        }
        // A part read ahead was checked there, type and cells, without a
        // message: it is not handed to VTK again.
        if (ready) {
            parts.push_back((*ready)[i]);
            continue;
        }
        // The caller found the first file's kind; every other part must
        // have it too.  XML files are told apart (serial or parallel) again.
        VtkFileType type{VtkFileFormat::legacy, kind};
        if (i > 0 || vtk_file_looks_like_xml(path)) type = vtk_file_type(path);
        if (type.format == VtkFileFormat::collection) {
            log_message(LOG_ERROR, "The VTK file %s is a collection of data sets, which only vtk_file can name.\n",
                        path.c_str());
            return RC_ERROR;
        }
        if (type.kind != kind) {
            log_message(LOG_ERROR, "The VTK file %s holds a %s, but %s holds a %s.\n", path.c_str(),
                        vtk_kind_name(type.kind), files.front().c_str(), vtk_kind_name(kind));
            return RC_ERROR;
        }
        vtkSmartPointer<vtkDataSet> part;
        if (vtk_read_file(path, type, part) != RC_OK || vtk_check_cells(part, path, kind) != RC_OK) return RC_ERROR;
        parts.push_back(part);
    }
    vtkSmartPointer<vtkDataSet> dataset = parts.size() == 1 ? parts.front() : nullptr;
    if (!dataset) {
        if (vtk_join_parts(in, parts, files, kind, dataset) != RC_OK) return RC_ERROR;
        if (vtk_check_cells(dataset, name, kind) != RC_OK) return RC_ERROR;
    }
    into.key = key;
    into.path = name;
    into.kind = kind;
    into.dataset = dataset;
    log_message(LOG_INFO, "|||| read vtk file %s : %lld points, %lld cells\n", name.c_str(),
                static_cast<long long>(dataset->GetNumberOfPoints()),
                static_cast<long long>(dataset->GetNumberOfCells()));
    return RC_OK;
}

Status vtk_select_step_file(VtkInput& in, int step) {
    std::vector<std::string> files;
    if (vtk_step_files(in, step, files) != RC_OK) return RC_ERROR;
    const std::string key = vtk_files_key(files);
    if (in.m.geometry.loaded() && key == in.m.geometry.key) {
        in.m.m_vtk_dataset = in.m.geometry.dataset;
        vtk_read_ahead_after(in, step, key);
        return RC_OK;
    }
    if (in.m.step.loaded() && key == in.m.step.key) {
        in.m.m_vtk_dataset = in.m.step.dataset;
        vtk_read_ahead_after(in, step, key);
        return RC_OK;
    }
    in.m.m_vtk_dataset = nullptr;
    // The data sets read ahead are used when exactly these files were read
    // without a message.  Otherwise this thread reads them, and files are
    // handed to VTK by one thread at a time: the reading ahead stops first.
    std::vector<vtkSmartPointer<vtkDataSet>> ready;
    const bool have_ready = in.ahead.take(files, ready);
    if (!have_ready) in.ahead.drop();
    const std::string path = in.c.state.filename;
    if (!file_is_readable(files.front())) {
        log_message(LOG_ERROR, "can not open %s.\n", files.front().c_str());
        return RC_ERROR;
    }
    const int kind = in.m.m_vtk_datasettype;
    if (have_ready && files.size() == 1) {
        // Nothing more of this step goes to VTK (its one file is checked and
        // read): the next step can be read from now on, while the data set
        // read before is released and this one made current.
        vtk_read_ahead_after(in, step, key);
    } else if (!have_ready) {
        in.c.state.filename = files.front();
        const int found = vtk_detect_kind(in);
        in.c.state.filename = path;
        if (found != kind) {
            log_message(LOG_ERROR, "The VTK file %s of step %d holds a %s, but the first step's file holds a %s.\n",
                        path.c_str(), step, vtk_kind_name(found), vtk_kind_name(kind));
            return RC_ERROR;
        }
    }
    // The data set of the step before goes on the reading thread.
    in.ahead.retire(std::move(in.m.step.dataset));
    if (vtk_load_files(in, files, kind, in.m.step, have_ready ? &ready : nullptr) != RC_OK) return RC_ERROR;
    in.m.m_vtk_dataset = in.m.step.dataset;
    vtk_read_ahead_after(in, step, key);
    return RC_OK;
}

Status vtk_open_dataset(VtkInput& in) {
    vtk_install_output_window();
    in.m = VtkModule{};
    in.m.m_vtk_dir = in.c.pass.in_dir;
    // A collection given as vtk_file names the files of every step.  An XML
    // file's type is looked at once (its message, if any, written once).
    bool kind_known = false;
    int kind = VTK_KIND_UNKNOWN;
    if (!in.c.param.field_file.empty()) {
        const std::string given = path_join(in.m.m_vtk_dir, in.c.param.field_file);
        if (file_is_readable(given) && vtk_file_looks_like_xml(given)) {
            const VtkFileType type = vtk_xml_file_type(given);
            if (type.format == VtkFileFormat::collection) {
                if (vtk_read_collection(in, given) != RC_OK) return RC_ERROR;
                in.m.is_collection = true;
            } else {
                kind = type.kind;
                kind_known = true;
            }
        }
    }
    std::vector<std::string> files;
    if (!vtk_step_files(in, static_cast<int>(in.c.param.start_step), files)) return RC_ERROR;
    const std::string path = in.c.state.filename;
    if (!file_is_readable(files.front())) {
        log_message(LOG_ERROR, "can not open %s.\n", files.front().c_str());
        return RC_ERROR;
    }
    if (!kind_known) {
        in.c.state.filename = files.front();
        kind = vtk_detect_kind(in);
        in.c.state.filename = path;
    }
    log_message(LOG_INFO, "param->datasettype: %d\n", kind);
    in.m.m_vtk_datasettype = kind;
    if (kind == VTK_KIND_UNKNOWN) {
        log_message(LOG_ERROR, "Dataset type of ( %s) is unknown \n", path.c_str());
        return RC_ERROR;
    }
    if (!vtk_load_files(in, files, kind, in.m.geometry)) return RC_ERROR;
    in.m.m_vtk_dataset = in.m.geometry.dataset;
    return RC_OK;
}

bool vtk_is_structured(const VtkInput& in) { return is_structured_kind(in.m.m_vtk_datasettype); }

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

Status vtk_store_ranges(VtkInput& in, int step, const std::vector<VtkValueArray>& arrays, int kind_offset) {
    ConvertState& s = in.c.state;
    const int64_t t = in.c.step_row(step);
    if (!step_tables_hold(s, t, "vtk_store_ranges")) return RC_ERROR;
    // VTK's own range of each component: for cell arrays the range of the
    // cell values, not of their averages at the nodes.
    int kind = kind_offset;
    for (const VtkValueArray& a : arrays) {
        for (int c = 0; c < a.ncomp; ++c, ++kind) {
            double range[2];
            a.array->GetRange(range, c);
            store_kind_range(s, t, kind, static_cast<float>(range[0]), static_cast<float>(range[1]));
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
struct VtkGrid {
    int ndim = 0;
    int64_t dims[3] = {1, 1, 1};
    int64_t nnodes = 0;
    int64_t ncells = 0;
};

Status grid_shape(const int vtk_dims[3], const std::string& path, VtkGrid& g) {
    g = VtkGrid{};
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
Status check_grid_points(vtkDataSet* dataset, const int vtk_dims[3], int64_t nnodes, const std::string& path) {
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
Status current_grid_shape(VtkInput& in, int vtk_dims[3], VtkGrid& g) {
    vtkDataSet* dataset = in.m.m_vtk_dataset;
    const std::string& path = in.c.state.filename;
    if (!structured_dimensions(dataset, vtk_dims)) {
        log_message(LOG_ERROR, "The VTK file %s does not hold a structured data set.\n", path.c_str());
        return RC_ERROR;
    }
    if (grid_shape(vtk_dims, path, g) != RC_OK) return RC_ERROR;
    return check_grid_points(dataset, vtk_dims, g.nnodes, path);
}

void set_structured_state(VtkInput& in, const VtkGrid& g, const VtkArrayLayout& layout) {
    ConvertState& s = in.c.state;
    s.m_grid = ::GridShape{g.ndim, g.dims[0], g.dims[1], g.dims[2]};
    s.m_nnodes = g.nnodes;
    s.m_nelements = g.ncells;
    s.m_elemcoms = g.ndim == 3 ? 8 : 4;
    s.m_element_type = g.ndim == 3 ? ELEM_HEXA : ELEM_QUAD;
    // The box in index space: the division places the nodes by grid index.
    for (int a = 0; a < 3; ++a) {
        s.m_min[a] = 0.0f;
        s.m_max[a] = static_cast<float>(g.dims[a] - 1);
    }
    s.m_ncomponents = s.m_nkinds = layout.kinds();
    s.m_connectsize = static_cast<int64_t>(s.m_elemcoms) * s.m_nelements;
    s.m_desctype = 1;
    s.m_datatype = 1;
}

}  // namespace

Status vtk_read_dims(VtkInput& in, int step) {
    if (!is_structured_kind(in.m.m_vtk_datasettype)) {
        log_message(LOG_ERROR, "vtk_read_dims: the VTK input is a %s, not a structured data set.\n",
                    vtk_kind_name(in.m.m_vtk_datasettype));
        return RC_ERROR;
    }
    if (vtk_select_step_file(in, step) != RC_OK) return RC_ERROR;
    int vtk_dims[3];
    VtkGrid g;
    if (current_grid_shape(in, vtk_dims, g) != RC_OK) return RC_ERROR;
    in.m.layout = vtk_value_arrays(in.m.m_vtk_dataset, g.nnodes, g.ncells);
    in.m.first_layout = in.m.layout;
    std::copy(vtk_dims, vtk_dims + 3, in.m.vtk_dims);
    in.m.ndim = g.ndim;
    std::copy(g.dims, g.dims + 3, in.m.grid_dims);
    in.m.grid_dataset = in.m.m_vtk_dataset;
    set_structured_state(in, g, in.m.layout);
    log_message(LOG_INFO, "|||| vtk grid %d x %d x %d : %dD, %lld nodes, %lld cells, %d point and %d cell kinds\n",
                vtk_dims[0], vtk_dims[1], vtk_dims[2], g.ndim, static_cast<long long>(g.nnodes),
                static_cast<long long>(g.ncells), in.m.layout.point_comps, in.m.layout.cell_comps);
    return RC_OK;
}

Status vtk_read_struct_coords(VtkInput& in) {
    ConvertState& s = in.c.state;
    vtkDataSet* dataset = in.m.grid_dataset;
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
    const VtkPointCoordinates point_of(dataset);
    for (vtkIdType id = 0; id < s.m_nnodes; ++id) {
        double p[3];
        point_of(id, p);
        out[3 * id] = static_cast<float>(p[0]);
        out[3 * id + 1] = static_cast<float>(p[1]);
        out[3 * id + 2] = static_cast<float>(p[2]);
    }
    return RC_OK;
}

namespace {

// The cells of a structured grid around node `point`, in ascending id order
// (the order of VTK's point-to-cell list).
struct GridCellsOfNode {
    int64_t d1, d2, c1, c2, c3;
    bool three_d;
    template <typename Visit>
    void operator()(int64_t point, Visit&& visit) const {
        const int64_t i = point % d1, j = (point / d1) % d2, k = point / (d1 * d2);
        const int64_t k_first = three_d ? std::max<int64_t>(k - 1, 0) : 0;
        const int64_t k_last = three_d ? std::min(k, c3 - 1) : 0;
        for (int64_t ck = k_first; ck <= k_last; ++ck)
            for (int64_t cj = std::max<int64_t>(j - 1, 0); cj <= std::min(j, c2 - 1); ++cj)
                for (int64_t ci = std::max<int64_t>(i - 1, 0); ci <= std::min(i, c1 - 1); ++ci)
                    visit(ci + c1 * (cj + c2 * ck));
    }
};

GridCellsOfNode grid_cells_of_node(const VtkModule& m) {
    const int64_t d1 = m.grid_dims[0], d2 = m.grid_dims[1];
    // Cells per axis; a 2D grid has one layer of cells.
    return {d1, d2, d1 - 1, d2 - 1, m.ndim == 3 ? m.grid_dims[2] - 1 : 1, m.ndim == 3};
}

}  // namespace

Status vtk_read_point_arrays(VtkInput& in, int step, int& kind_offset, int veclen) {
    ConvertState& s = in.c.state;
    const int first_kind = kind_offset;
    for (const VtkValueArray& a : in.m.layout.point_arrays) {
        const VtkComponents component(a.array);
        for (int64_t n = 0; n < s.m_nnodes; ++n) {
            float* out = s.m_values.owned().data() + static_cast<size_t>(n * veclen + kind_offset);
            for (int c = 0; c < a.ncomp; ++c) out[c] = static_cast<float>(component(n, c));
        }
        kind_offset += a.ncomp;
    }
    return vtk_store_ranges(in, step, in.m.layout.point_arrays, first_kind);
}

Status vtk_read_cell_arrays(VtkInput& in, int step, int& kind_offset, int veclen) {
    ConvertState& s = in.c.state;
    const int first_kind = kind_offset;
    const GridCellsOfNode cells_of_node = grid_cells_of_node(in.m);
    for (const VtkValueArray& a : in.m.layout.cell_arrays) {
        // The mean over the cells around each node, summed in double.
        const VtkComponents component(a.array);
        average_onto_nodes<double>(
            s.m_nnodes, a.ncomp, cells_of_node,
            [&component](int64_t cell, int64_t c) { return component(cell, static_cast<int>(c)); }, KindNulls{},
            s.m_values.owned().data() + kind_offset, veclen);
        kind_offset += a.ncomp;
    }
    // The ranges of the cell values themselves, not of their averages.
    return vtk_store_ranges(in, step, in.m.layout.cell_arrays, first_kind);
}

Status vtk_read_struct_step(VtkInput& in, int step) {
    ConvertState& s = in.c.state;
    if (!in.m.grid_dataset) {
        log_message(LOG_ERROR, "vtk_read_struct_step: the sizes of the structured VTK data set are not known.\n");
        return RC_ERROR;
    }
    if (vtk_select_step_file(in, step) != RC_OK) return RC_ERROR;
    int vtk_dims[3];
    VtkGrid g;
    if (current_grid_shape(in, vtk_dims, g) != RC_OK) return RC_ERROR;
    if (!std::equal(vtk_dims, vtk_dims + 3, in.m.vtk_dims)) {
        log_message(LOG_ERROR,
                    "The VTK file %s of step %d has a grid of %d x %d x %d nodes, but the first step's file one "
                    "of %d x %d x %d.\n",
                    in.c.state.filename.c_str(), step, vtk_dims[0], vtk_dims[1], vtk_dims[2], in.m.vtk_dims[0],
                    in.m.vtk_dims[1], in.m.vtk_dims[2]);
        return RC_ERROR;
    }
    in.m.layout = vtk_value_arrays(in.m.m_vtk_dataset, g.nnodes, g.ncells);
    if (!in.m.layout.same_shape(in.m.first_layout)) {
        log_message(LOG_ERROR, "The VTK file %s of step %d has other point or cell arrays than the first step's file.\n",
                    in.c.state.filename.c_str(), step);
        return RC_ERROR;
    }
    const size_t nvalues = static_cast<size_t>(s.m_nnodes * s.m_nkinds);
    if (s.m_values.size() != nvalues) s.m_values.owned().assign(nvalues, 0.0f);
    int kind_offset = 0;
    if (vtk_read_point_arrays(in, step, kind_offset, s.m_nkinds) != RC_OK) return RC_ERROR;
    if (vtk_read_cell_arrays(in, step, kind_offset, s.m_nkinds) != RC_OK) return RC_ERROR;
    std::fflush(stdout);
    return RC_OK;
}

// ---------------------------------------------------------------------------
// Cell types and the census of an unstructured or polygonal data set
// ---------------------------------------------------------------------------

namespace {

constexpr int REFUSED = kVtkCellRefused;

}  // namespace

VtkCellWalker::VtkCellWalker(vtkDataSet* dataset) : dataset_(dataset), direct_(nullptr) {
    auto* grid = vtkUnstructuredGrid::SafeDownCast(dataset);
    if (grid && grid->GetCells() && grid->GetCells()->IsStorageShareable()) direct_ = grid;
}

void VtkCellWalker::points(vtkIdType cell, vtkIdType& npts, const vtkIdType*& ids) {
    if (direct_) {
        direct_->GetCellPoints(cell, npts, ids);
        return;
    }
    dataset_->GetCellPoints(cell, scratch_);
    npts = scratch_->GetNumberOfIds();
    ids = scratch_->GetPointer(0);
}

namespace {

// Every cell that is read must have the corners its type has, at points of
// the data set: the legacy reader checks neither.
Status check_cell(VtkInput& in, vtkIdType cell, int vtk_type, vtkIdType npts, const vtkIdType* ids, vtkIdType npoints) {
    const std::string& path = in.m.geometry.path;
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

Status vtk_cell_census(VtkInput& in) {
    ConvertState& s = in.c.state;
    const int kind = in.m.m_vtk_datasettype;
    vtkDataSet* dataset = in.m.geometry.dataset;
    if (!dataset || (kind != VTK_KIND_POLYDATA && kind != VTK_KIND_UNSTRUCTURED_GRID)) {
        log_message(LOG_ERROR, "vtk_cell_census: the VTK input is a %s, not polygonal data or an unstructured grid.\n",
                    vtk_kind_name(kind));
        return RC_ERROR;
    }
    const vtkIdType ncells = dataset->GetNumberOfCells();
    const vtkIdType npoints = dataset->GetNumberOfPoints();
    in.m.cell_codes.assign(static_cast<size_t>(ncells), VTK_CELL_PASSED_OVER);
    in.m.census_done = false;
    in.m.box_done = false;
    in.m.corner_start_code = -1;
    int64_t counts[kElementTypeCodes] = {0};
    int64_t empty_cells = 0;
    // The VTK cell types among the cells that are read (refused types end
    // the census, so every type seen here is below kVtkNodeCountTypes).
    bool vtk_type_seen[kVtkNodeCountTypes] = {false};
    int vtk_types = 0;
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
        if (check_cell(in, i, vtk_type, npts, ids, npoints) != RC_OK) return RC_ERROR;
        in.m.cell_codes[static_cast<size_t>(i)] = static_cast<int8_t>(code);
        ++counts[code];
        if (!vtk_type_seen[vtk_type]) {
            vtk_type_seen[vtk_type] = true;
            ++vtk_types;
        }
    }
    if (empty_cells > 0)
        log_message(LOG_INFO, "|||| %lld empty vtk cells (VTK_EMPTY_CELL) passed over\n",
                    static_cast<long long>(empty_cells));

    int ncodes = 0;
    int largest = -1;
    for (int code = 0; code < kElementTypeCodes; ++code) {
        if (counts[code] > std::numeric_limits<int32_t>::max()) {
            log_message(LOG_ERROR, "The VTK file %s has %lld cells of element type %d, too many to convert.\n",
                        in.m.geometry.path.c_str(), static_cast<long long>(counts[code]), code);
            return RC_ERROR;
        }
        s.m_types[code] = static_cast<int32_t>(counts[code]);
        if (counts[code] > 0) {
            ++ncodes;
            largest = code;
        }
    }
    if (ncodes == 0) {
        log_message(LOG_ERROR, "The VTK file %s has no cells to convert.\n", in.m.geometry.path.c_str());
        return RC_ERROR;
    }
    s.m_element_type = static_cast<int8_t>(largest);
    // A mesh of several VTK cell types is mixed and converted one element
    // type per pass, with per-type output names, even when its types give
    // one code: hexahedra and voxels (or quadrilaterals and pixels) make one
    // pass "07-" ("03-").  Empty cells are no elements and count for nothing.
    // Elements of several codes have several node counts.
    in.c.state.m_several_types = ncodes > 1 ? 1 : 0;
    s.m_multi_element = vtk_types > 1 ? 1 : 0;
    log_message(LOG_INFO, "|||| vtk cells : %lld, element types : %d\n", static_cast<long long>(ncells), ncodes);
    log_element_type_counts(s.m_types);
    in.m.census_done = true;
    return RC_OK;
}
