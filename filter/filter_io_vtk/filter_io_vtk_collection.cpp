// The row of VTK's collections (.pvd): an XML file whose root element
// VTKFile of type Collection lists data sets, each a file with a time step
// and a part.  Every distinct time step is a step (numbered from 0 in the
// order of first appearance); its files are its parts, in file order, and
// the data sets of the parts are joined into one.
//
// Joined data sets keep every point of every part as a point of its own,
// as VTK's append filters give them: a point on the boundary of two parts
// is two nodes.
#include <vtkAppendFilter.h>
#include <vtkAppendPolyData.h>
#include <vtkCellData.h>
#include <vtkFieldData.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkUnstructuredGrid.h>
#include <vtkXMLDataElement.h>
#include <vtkXMLDataParser.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "filter_io_vtk_formats.h"
#include "filter_io_vtk_messages.h"
#include "io/filter_log.h"

namespace {

bool detect(VtkFileProbe& probe, int& kind) {
    if (!probe.looks_like_xml()) return false;
    const std::optional<std::string>& root = probe.xml_root_type();
    if (!root || *root != "Collection") return false;
    kind = VTK_KIND_UNKNOWN;  // the data sets are in the files it lists
    return true;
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

Status list_steps(const std::string& path, int64_t first, int64_t last, VtkTimeSteps& out) {
    VtkTimeSteps col;
    col.path = path;
    vtkNew<vtkXMLDataParser> parser;
    if (!vtk_parse_xml(parser, path, "collection")) return RC_ERROR;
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
        const std::string full = vtk_path_beside(path, file);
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
    if (first < 0 || last >= nsteps) {
        log_message(LOG_ERROR,
                    "The collection %s has %lld time steps (steps 0 to %lld), but the steps %lld to %lld are to be "
                    "converted.\n",
                    path.c_str(), nsteps, nsteps - 1, static_cast<long long>(first), static_cast<long long>(last));
        return RC_ERROR;
    }
    // A missing file fails the conversion before anything is written.
    for (int64_t step = first; step <= last; ++step) {
        for (const std::string& file : col.steps[static_cast<size_t>(step)]) {
            if (!vtk_file_is_readable(file)) {
                log_message(LOG_ERROR, "can not open %s, which the collection %s names for time step %lld.\n",
                            file.c_str(), path.c_str(), static_cast<long long>(step));
                return RC_ERROR;
            }
        }
    }
    log_message(LOG_INFO, "|||| vtk collection %s : %lld data sets in %lld time steps\n", path.c_str(),
                static_cast<long long>(datasets), nsteps);
    out = std::move(col);
    return RC_OK;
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

// Points of all parts in part order (distinct nodes, none merged), cells
// likewise.  Unstructured grids and polygonal data only; the parts must
// have the same arrays.
Status join(const VtkParts& parts, const std::vector<std::string>& files, int kind,
            vtkSmartPointer<vtkDataSet>& out) {
    if (!vtk_kind_is_unstructured(kind)) {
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

}  // namespace

const VtkFileFormat kVtkCollectionFormat = {&detect, nullptr, &list_steps, &join};
