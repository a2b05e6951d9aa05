// The arrays of a data set that give values, and their ranges (see
// filter_io_vtk_arrays.h).
#include "filter_io_vtk_arrays.h"

#include <vtkCellData.h>
#include <vtkFieldData.h>
#include <vtkPointData.h>

#include "core/convert_state.h"
#include "core/step_values.h"
#include "io/filter_log.h"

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

Status vtk_store_ranges(Conversion& c, int step, const std::vector<VtkValueArray>& arrays, int kind_offset) {
    ConvertState& s = c.state;
    const int64_t t = c.step_row(step);
    if (!step_tables_hold(s, t, "vtk_store_ranges")) return RC_ERROR;
    // VTK's own range of each component: for cell arrays the range of the
    // cell values, not of their averages at the nodes.
    int kind = kind_offset;
    for (const VtkValueArray& a : arrays) {
        for (int comp = 0; comp < a.ncomp; ++comp, ++kind) {
            double range[2];
            a.array->GetRange(range, comp);
            store_kind_range(s, t, kind, static_cast<float>(range[0]), static_cast<float>(range[1]));
        }
    }
    return RC_OK;
}
