// The choice of the converted arrays (the key vtk_arrays).
//
// Results of Exodus II and CGNS solvers carry dozens of variables, and
// every converted one is a value of every node of every sub-volume file.
// The key names the point or cell arrays to convert, in the order they
// are to be converted; a name selects the point array and the cell array
// of that name (an OpenFOAM field is both).  Every other array is dropped
// from the data set before anything else looks at it.
#include <vtkCellData.h>
#include <vtkDataArray.h>
#include <vtkDataSet.h>
#include <vtkPointData.h>

#include <algorithm>
#include <string>
#include <vector>

#include "filter_io_vtk_formats.h"
#include "io/filter_log.h"
#include "vtk_formats.h"

namespace {

std::string trimmed(const std::string& s) {
    const size_t first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// The names of the numeric arrays of one attribute of the data sets, each
// once, in the order of first appearance.
std::string names_of(const std::vector<vtkDataSet*>& datasets, bool points) {
    std::vector<std::string> names;
    for (vtkDataSet* dataset : datasets) {
        vtkFieldData* data = points ? static_cast<vtkFieldData*>(dataset->GetPointData()) : dataset->GetCellData();
        for (int a = 0; a < data->GetNumberOfArrays(); ++a) {
            vtkDataArray* array = data->GetArray(a);
            if (!array || !array->GetName()) continue;
            if (std::find(names.begin(), names.end(), array->GetName()) == names.end()) names.emplace_back(array->GetName());
        }
    }
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
    return out.empty() ? "(none)" : out;
}

bool has_array(const std::vector<vtkDataSet*>& datasets, const std::string& name) {
    return std::any_of(datasets.begin(), datasets.end(), [&](vtkDataSet* d) {
        return d->GetPointData()->GetArray(name.c_str()) || d->GetCellData()->GetArray(name.c_str());
    });
}

// Keeps the named arrays of `data` that exist, in the order of `names`.
void keep_named(vtkFieldData* data, const std::vector<std::string>& names) {
    std::vector<vtkSmartPointer<vtkDataArray>> kept;
    for (const std::string& name : names)
        if (vtkDataArray* array = data->GetArray(name.c_str())) kept.emplace_back(array);
    data->Initialize();
    for (const auto& array : kept) data->AddArray(array);
}

}  // namespace

Status vtk_parse_array_list(const std::string& value, std::vector<std::string>& names) {
    names.clear();
    size_t at = 0;
    for (;;) {
        const size_t comma = value.find(',', at);
        const std::string name = trimmed(value.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (name.empty()) {
            log_message(LOG_ERROR, "vtk_arrays (%s) has an empty array name: names are separated by single commas.\n",
                        value.c_str());
            return RC_ERROR;
        }
        if (std::find(names.begin(), names.end(), name) != names.end()) {
            log_message(LOG_ERROR, "vtk_arrays (%s) names the array %s twice.\n", value.c_str(), name.c_str());
            return RC_ERROR;
        }
        names.push_back(name);
        if (comma == std::string::npos) return RC_OK;
        at = comma + 1;
    }
}

Status vtk_check_array_names(const std::vector<vtkDataSet*>& datasets, const std::vector<std::string>& names,
                             const std::string& path) {
    for (const std::string& name : names) {
        if (has_array(datasets, name)) continue;
        log_message(LOG_ERROR,
                    "vtk_arrays names the array %s, which %s does not have; its point arrays: %s; its cell arrays: "
                    "%s.\n",
                    name.c_str(), path.c_str(), names_of(datasets, true).c_str(), names_of(datasets, false).c_str());
        return RC_ERROR;
    }
    return RC_OK;
}

void vtk_keep_arrays(vtkDataSet* dataset, const std::vector<std::string>& names) {
    keep_named(dataset->GetPointData(), names);
    keep_named(dataset->GetCellData(), names);
}

Status vtk_select_arrays(vtkDataSet* dataset, const std::vector<std::string>& names, const std::string& path) {
    if (vtk_check_array_names({dataset}, names, path) != RC_OK) return RC_ERROR;
    vtk_keep_arrays(dataset, names);
    return RC_OK;
}
