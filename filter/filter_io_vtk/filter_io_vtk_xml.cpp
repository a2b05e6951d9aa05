// VTK's XML files: serial data sets (.vti, .vtr, .vts, .vtp, .vtu), parallel
// data sets whose pieces VTK's parallel readers join into one (.pvti ...
// .pvtu), and collections (.pvd) that list a data set per time step, and
// per time step possibly several parts.
//
// A file is told by its content, never by its suffix: an XML file has the
// root element VTKFile whose type attribute names what it holds.  Every
// data set read here then takes the path of a legacy file of the same kind.
//
// Joined data sets keep every point of every piece or part as a point of
// its own, as VTK's parallel readers and append filters give them: a point
// on the boundary of two unstructured pieces is two nodes.  Structured
// pieces are placed by their extents into the whole grid by the parallel
// reader, so their shared boundary points are single nodes.
#include <vtkAppendFilter.h>
#include <vtkAppendPolyData.h>
#include <vtkCellData.h>
#include <vtkErrorCode.h>
#include <vtkFieldData.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkUnstructuredGrid.h>
#include <vtkXMLDataElement.h>
#include <vtkXMLDataParser.h>
#include <vtkXMLFileReadTester.h>
#include <vtkXMLImageDataReader.h>
#include <vtkXMLPImageDataReader.h>
#include <vtkXMLPPolyDataReader.h>
#include <vtkXMLPRectilinearGridReader.h>
#include <vtkXMLPStructuredGridReader.h>
#include <vtkXMLPUnstructuredGridReader.h>
#include <vtkXMLPolyDataReader.h>
#include <vtkXMLRectilinearGridReader.h>
#include <vtkXMLStructuredGridReader.h>
#include <vtkXMLUnstructuredGridReader.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "core/convert_state.h"
#include "core/filter_param.h"
#include "filter_io_vtk_internal.h"
#include "filter_io_vtk_isolation.h"
#include "vtk_declared_sizes.h"
#include "io/filter_log.h"
#include "io/filter_util.h"

namespace {

namespace fs = std::filesystem;

struct XmlType {
    const char* name;
    VtkFileType type;
};

// The types of VTKFile root elements that are converted.
constexpr XmlType kXmlTypes[] = {
    {"ImageData", {VtkFileFormat::xml, VTK_KIND_STRUCTURED_POINTS}},
    {"RectilinearGrid", {VtkFileFormat::xml, VTK_KIND_RECTILINEAR_GRID}},
    {"StructuredGrid", {VtkFileFormat::xml, VTK_KIND_STRUCTURED_GRID}},
    {"PolyData", {VtkFileFormat::xml, VTK_KIND_POLYDATA}},
    {"UnstructuredGrid", {VtkFileFormat::xml, VTK_KIND_UNSTRUCTURED_GRID}},
    {"PImageData", {VtkFileFormat::xml_parallel, VTK_KIND_STRUCTURED_POINTS}},
    {"PRectilinearGrid", {VtkFileFormat::xml_parallel, VTK_KIND_RECTILINEAR_GRID}},
    {"PStructuredGrid", {VtkFileFormat::xml_parallel, VTK_KIND_STRUCTURED_GRID}},
    {"PPolyData", {VtkFileFormat::xml_parallel, VTK_KIND_POLYDATA}},
    {"PUnstructuredGrid", {VtkFileFormat::xml_parallel, VTK_KIND_UNSTRUCTURED_GRID}},
    {"Collection", {VtkFileFormat::collection, VTK_KIND_UNKNOWN}},
};

vtkSmartPointer<vtkXMLReader> make_xml_reader(const VtkFileType& type) {
    const bool parallel = type.format == VtkFileFormat::xml_parallel;
    switch (type.kind) {
        case VTK_KIND_STRUCTURED_POINTS:
            if (parallel) return vtkSmartPointer<vtkXMLPImageDataReader>::New();
            return vtkSmartPointer<vtkXMLImageDataReader>::New();
        case VTK_KIND_RECTILINEAR_GRID:
            if (parallel) return vtkSmartPointer<vtkXMLPRectilinearGridReader>::New();
            return vtkSmartPointer<vtkXMLRectilinearGridReader>::New();
        case VTK_KIND_STRUCTURED_GRID:
            if (parallel) return vtkSmartPointer<vtkXMLPStructuredGridReader>::New();
            return vtkSmartPointer<vtkXMLStructuredGridReader>::New();
        case VTK_KIND_POLYDATA:
            if (parallel) return vtkSmartPointer<vtkXMLPPolyDataReader>::New();
            return vtkSmartPointer<vtkXMLPolyDataReader>::New();
        case VTK_KIND_UNSTRUCTURED_GRID:
            if (parallel) return vtkSmartPointer<vtkXMLPUnstructuredGridReader>::New();
            return vtkSmartPointer<vtkXMLUnstructuredGridReader>::New();
        default: return nullptr;
    }
}

// The names and component counts of a data set's point arrays, then of its
// cell arrays: parts are joined only when these agree (VTK's append filters
// would silently drop an array that one part lacks).
std::vector<std::string> array_signature(vtkDataSet* dataset) {
    std::vector<std::string> out;
    auto add = [&out](vtkFieldData* data, const char* where) {
        for (int a = 0; data && a < data->GetNumberOfArrays(); ++a) {
            vtkAbstractArray* array = data->GetAbstractArray(a);
            const char* name = array && array->GetName() ? array->GetName() : "";
            out.push_back(std::string(where) + " " + name + " " +
                          std::to_string(array ? array->GetNumberOfComponents() : 0));
        }
    };
    add(dataset->GetPointData(), "point");
    add(dataset->GetCellData(), "cell");
    return out;
}

// A timestep attribute that is a number names the same time step as any
// equal number ("1" and "1.0"); any other text only itself.
struct TimeKey {
    bool numeric = false;
    double value = 0;
    std::string text;
};

TimeKey time_key(const char* text) {
    TimeKey k;
    k.text = text;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end != text && *end == '\0') {
        k.numeric = true;
        k.value = v;
    }
    return k;
}

}  // namespace

bool vtk_file_looks_like_xml(const std::string& path) {
    std::FILE* f = open_input_file(path, "rb");  // regular files only
    if (!f) return false;
    unsigned char head[256];
    const size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    size_t i = 0;
    if (n >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) i = 3;  // UTF-8 byte-order mark
    while (i < n && (head[i] == ' ' || head[i] == '\t' || head[i] == '\r' || head[i] == '\n')) ++i;
    return i < n && head[i] == '<';
}

VtkFileType vtk_xml_file_type(const std::string& path) {
    vtk_isolation_reading(path);
    vtkNew<vtkXMLFileReadTester> tester;
    tester->SetFileName(path.c_str());
    vtk_forget_last_message();
    // The tester parses only up to the root element.
    if (!tester->TestReadFile() || !tester->GetFileDataType()) {
        log_message(LOG_ERROR,
                    "The file %s is not a VTK XML file: its XML is not well formed or its root element is not "
                    "VTKFile.\n",
                    path.c_str());
        return VtkFileType{VtkFileFormat::xml, VTK_KIND_UNKNOWN};
    }
    const char* type = tester->GetFileDataType();
    for (const XmlType& t : kXmlTypes)
        if (std::strcmp(type, t.name) == 0) return t.type;
    log_message(LOG_ERROR,
                "The VTK XML file %s holds a %s, which is not converted (ImageData, RectilinearGrid, "
                "StructuredGrid, PolyData and UnstructuredGrid files are, serial or parallel, and collections of "
                "them).\n",
                path.c_str(), type);
    return VtkFileType{VtkFileFormat::xml, VTK_KIND_UNKNOWN};
}

namespace {

// Parses an XML file with VTK's parser; false, with a message naming the
// file as `what`, when it is not well formed (VTK's own messages precede it).
bool parse_xml(vtkXMLDataParser* parser, const std::string& path, const char* what) {
    parser->SetFileName(path.c_str());
    const VtkProblemWatch watch;
    vtk_isolation_reading(path);
    if (parser->Parse() && !watch.failed()) return true;
    log_message(LOG_ERROR, "can not read the %s %s: VTK reported the errors above.\n", what, path.c_str());
    return false;
}

// VTK's parallel readers report a piece they cannot read by its number
// only; the piece files are looked at first, so that a missing one is named.
Status check_pieces(const std::string& path) {
    vtkNew<vtkXMLDataParser> parser;
    if (!parse_xml(parser, path, "parallel VTK file")) return RC_ERROR;
    vtkXMLDataElement* root = parser->GetRootElement();
    vtkXMLDataElement* pdata = root && root->GetNumberOfNestedElements() > 0 ? root->GetNestedElement(0) : nullptr;
    const fs::path folder = fs::path(path).parent_path();
    int number = -1;
    for (int e = 0; pdata && e < pdata->GetNumberOfNestedElements(); ++e) {
        vtkXMLDataElement* piece = pdata->GetNestedElement(e);
        if (!piece || std::strcmp(piece->GetName(), "Piece") != 0) continue;
        ++number;
        const char* source = piece->GetAttribute("Source");
        if (!source) continue;  // VTK reports a piece without a file
        const fs::path given(source);
        const std::string full = given.is_absolute() || folder.empty() ? given.string() : (folder / given).string();
        if (!vtk_file_is_readable(full)) {
            log_message(LOG_ERROR, "can not open %s, piece %d of the parallel VTK file %s.\n", full.c_str(), number,
                        path.c_str());
            return RC_ERROR;
        }
    }
    return RC_OK;
}

}  // namespace

Status vtk_read_xml_file(const std::string& path, const VtkFileType& type, vtkSmartPointer<vtkDataSet>& out) {
    if (type.format == VtkFileFormat::xml_parallel && check_pieces(path) != RC_OK) return RC_ERROR;
    if (vtk_xml_declared_sizes(path) != RC_OK) return RC_ERROR;
    vtkSmartPointer<vtkXMLReader> reader = make_xml_reader(type);
    if (!reader) {
        log_message(LOG_ERROR, "Dataset type of ( %s) is unknown \n", path.c_str());
        return RC_ERROR;
    }
    reader->SetFileName(path.c_str());
    const VtkProblemWatch watch;
    vtk_isolation_reading(path);
    // A parallel reader asked for the whole data set (piece 0 of 1) reads
    // every piece and joins them.
    reader->Update();
    vtkDataSet* dataset = vtkDataSet::SafeDownCast(reader->GetOutputDataObject(0));
    if (watch.failed() || reader->GetErrorCode() != vtkErrorCode::NoError || !dataset) {
        log_message(LOG_ERROR, "can not read the VTK file %s (%s%s): VTK reported the errors above.\n", path.c_str(),
                    type.format == VtkFileFormat::xml_parallel ? "parallel " : "", vtk_kind_name(type.kind));
        return RC_ERROR;
    }
    out = dataset;
    return RC_OK;
}

Status vtk_read_collection(VtkInput& in, const std::string& path) {
    VtkCollection col;
    col.path = path;
    vtkNew<vtkXMLDataParser> parser;
    if (!parse_xml(parser, path, "collection")) return RC_ERROR;
    vtkXMLDataElement* root = parser->GetRootElement();
    const char* root_type = root ? root->GetAttribute("type") : nullptr;
    vtkXMLDataElement* entries = root ? root->FindNestedElementWithName("Collection") : nullptr;
    if (!root || std::strcmp(root->GetName(), "VTKFile") != 0 || !root_type ||
        std::strcmp(root_type, "Collection") != 0 || !entries) {
        log_message(LOG_ERROR, "The file %s is not a VTK collection: it has no VTKFile element of type Collection "
                    "holding a Collection element.\n", path.c_str());
        return RC_ERROR;
    }
    // File names are relative to the collection's folder.
    const fs::path folder = fs::path(path).parent_path();
    std::map<double, size_t> numeric_steps;
    std::map<std::string, size_t> text_steps;
    std::vector<std::vector<std::string>> parts_of_step;  // the part attributes of each step's files
    int64_t datasets = 0;
    for (int e = 0; e < entries->GetNumberOfNestedElements(); ++e) {
        vtkXMLDataElement* entry = entries->GetNestedElement(e);
        if (!entry || std::strcmp(entry->GetName(), "DataSet") != 0) continue;
        ++datasets;
        const char* file = entry->GetAttribute("file");
        if (!file || !*file) {
            log_message(LOG_ERROR, "Data set %lld of the collection %s names no file.\n",
                        static_cast<long long>(datasets), path.c_str());
            return RC_ERROR;
        }
        const fs::path given(file);
        const std::string full = given.is_absolute() || folder.empty() ? given.string() : (folder / given).string();
        const char* time = entry->GetAttribute("timestep");
        const char* part_attr = entry->GetAttribute("part");
        const std::string part = part_attr ? part_attr : "";
        size_t step = col.steps.size();
        if (time) {
            const TimeKey k = time_key(time);
            auto found = k.numeric ? numeric_steps.find(k.value) : numeric_steps.end();
            auto found_text = k.numeric ? text_steps.end() : text_steps.find(k.text);
            if (k.numeric && found != numeric_steps.end()) step = found->second;
            if (!k.numeric && found_text != text_steps.end()) step = found_text->second;
            if (step == col.steps.size()) {
                if (k.numeric)
                    numeric_steps[k.value] = step;
                else
                    text_steps[k.text] = step;
            }
        }
        if (step == col.steps.size()) {
            col.steps.emplace_back();
            parts_of_step.emplace_back();
        }
        for (const std::string& p : parts_of_step[step]) {
            if (p == part) {
                log_message(LOG_ERROR, "The collection %s names time step %s twice with the same part (%s).\n",
                            path.c_str(), time ? time : "(none)", part.empty() ? "none" : part.c_str());
                return RC_ERROR;
            }
        }
        parts_of_step[step].push_back(part);
        col.steps[step].push_back(full);
    }
    if (col.steps.empty()) {
        log_message(LOG_ERROR, "The collection %s names no data sets.\n", path.c_str());
        return RC_ERROR;
    }
    const long long nsteps = static_cast<long long>(col.steps.size());
    const long long first = in.c.param.start_step, last = in.c.param.end_step;
    if (first < 0 || last >= nsteps) {
        log_message(LOG_ERROR,
                    "The collection %s has %lld time steps (steps 0 to %lld), but the steps %lld to %lld are to be "
                    "converted.\n",
                    path.c_str(), nsteps, nsteps - 1, first, last);
        return RC_ERROR;
    }
    // A missing file fails the conversion before anything is written.
    for (long long step = first; step <= last; ++step) {
        for (const std::string& file : col.steps[static_cast<size_t>(step)]) {
            if (!vtk_file_is_readable(file)) {
                log_message(LOG_ERROR, "can not open %s, which the collection %s names for time step %lld.\n",
                            file.c_str(), path.c_str(), step);
                return RC_ERROR;
            }
        }
    }
    log_message(LOG_INFO, "|||| vtk collection %s : %lld data sets in %lld time steps\n", path.c_str(),
                static_cast<long long>(datasets), nsteps);
    in.m.collection = std::move(col);
    return RC_OK;
}

Status vtk_join_parts(VtkInput&, const std::vector<vtkSmartPointer<vtkDataSet>>& parts,
                      const std::vector<std::string>& files, int kind, vtkSmartPointer<vtkDataSet>& out) {
    if (kind != VTK_KIND_UNSTRUCTURED_GRID && kind != VTK_KIND_POLYDATA) {
        log_message(LOG_ERROR,
                    "The time step of %s and %zu more parts holds a %s in each part; only parts of unstructured "
                    "grids and polygonal data are joined.\n",
                    files.front().c_str(), files.size() - 1, vtk_kind_name(kind));
        return RC_ERROR;
    }
    const std::vector<std::string> first = array_signature(parts.front());
    for (size_t p = 1; p < parts.size(); ++p) {
        if (array_signature(parts[p]) != first) {
            log_message(LOG_ERROR, "The part %s has other point or cell arrays than the part %s of the same time step.\n",
                        files[p].c_str(), files.front().c_str());
            return RC_ERROR;
        }
    }
    const VtkProblemWatch watch;
    vtkDataSet* joined = nullptr;
    vtkNew<vtkAppendFilter> append_grids;
    vtkNew<vtkAppendPolyData> append_polys;
    if (kind == VTK_KIND_UNSTRUCTURED_GRID) {
        append_grids->MergePointsOff();
        for (const auto& part : parts) append_grids->AddInputData(part);
        append_grids->Update();
        joined = append_grids->GetOutput();
    } else {
        for (const auto& part : parts) append_polys->AddInputData(vtkPolyData::SafeDownCast(part));
        append_polys->Update();
        joined = append_polys->GetOutput();
    }
    if (watch.failed() || !joined) {
        log_message(LOG_ERROR, "can not join the parts %s ... of one time step: VTK reported the errors above.\n",
                    files.front().c_str());
        return RC_ERROR;
    }
    out = joined;
    return RC_OK;
}
