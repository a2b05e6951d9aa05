// What a data set of one of the formats holds, for --info: the reader, the
// blocks with their cell types, the arrays of the first step with their
// ranges, the time steps and the bounding box.
#include <vtkCellData.h>
#include <vtkCellTypes.h>
#include <vtkDataArray.h>
#include <vtkDataSet.h>
#include <vtkPointData.h>

#include <cinttypes>
#include <map>

#include "io/filter_util.h"
#include "vtk_formats.h"

namespace {

std::vector<VtkArrayDescription> describe_arrays(vtkFieldData* data) {
    std::vector<VtkArrayDescription> out;
    for (int a = 0; a < data->GetNumberOfArrays(); ++a) {
        vtkDataArray* array = data->GetArray(a);
        if (!array) continue;
        VtkArrayDescription d;
        d.name = array->GetName() ? array->GetName() : "";
        d.components = array->GetNumberOfComponents();
        for (int c = 0; c < d.components; ++c) {
            double range[2];
            array->GetRange(range, c);
            d.min.push_back(range[0]);
            d.max.push_back(range[1]);
        }
        out.push_back(std::move(d));
    }
    return out;
}

// "hexahedron" from vtkHexahedron.
std::string cell_type_name(int type) {
    std::string name = vtkCellTypes::GetClassNameFromTypeId(type);
    if (name.rfind("vtk", 0) == 0) name = name.substr(3);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

std::string ranges_text(const VtkArrayDescription& a) {
    std::string out;
    for (size_t c = 0; c < a.min.size(); ++c)
        out += strprintf("%s[%.9g, %.9g]", c ? " " : "", a.min[c], a.max[c]);
    return out;
}

}  // namespace

VtkDataSetDescription vtk_describe(const VtkFormatDataSet& data, const VtkFormatStep& first) {
    VtkDataSetDescription d;
    d.format = data.row().name;
    d.reader = data.row().reader_class;
    d.path = data.file().path;
    d.times = data.times();
    vtkDataSet* dataset = first.dataset;
    d.points = dataset->GetNumberOfPoints();
    d.cells = dataset->GetNumberOfCells();
    dataset->GetBounds(d.bounds);
    for (const VtkFormatBlock& b : first.blocks) {
        VtkBlockDescription block{b.name, b.class_name, b.points, {}};
        std::map<int, int64_t> counts;
        for (int64_t c = b.first_cell; c < b.first_cell + b.cells && c < d.cells; ++c) ++counts[dataset->GetCellType(c)];
        for (const auto& [type, count] : counts) block.cell_types.push_back({cell_type_name(type), count});
        d.blocks.push_back(std::move(block));
    }
    d.point_arrays = describe_arrays(dataset->GetPointData());
    d.cell_arrays = describe_arrays(dataset->GetCellData());
    return d;
}

std::string vtk_description_text(const VtkDataSetDescription& d) {
    std::string out = strprintf("%s file %s, read by %s\n", d.format.c_str(), d.path.c_str(), d.reader.c_str());
    out += strprintf("  %" PRId64 " points, %" PRId64 " cells in %zu blocks\n", d.points, d.cells, d.blocks.size());
    for (const VtkBlockDescription& b : d.blocks) {
        std::string types;
        for (const VtkCellTypeCount& t : b.cell_types)
            types += strprintf("%s%" PRId64 " %s", types.empty() ? "" : ", ", t.count, t.type.c_str());
        out += strprintf("  block %s (%s): %" PRId64 " points; %s\n", b.name.c_str(), b.class_name.c_str(), b.points,
                         types.empty() ? "no cells" : types.c_str());
    }
    for (const auto* arrays : {&d.point_arrays, &d.cell_arrays}) {
        const char* where = arrays == &d.point_arrays ? "point" : "cell";
        for (const VtkArrayDescription& a : *arrays)
            out += strprintf("  %s array %s: %d components, first step %s\n", where, a.name.c_str(), a.components,
                             ranges_text(a).c_str());
    }
    if (d.times.empty()) {
        out += "  no time steps: one step 0\n";
    } else {
        out += strprintf("  %zu time steps:", d.times.size());
        for (size_t s = 0; s < d.times.size(); ++s) out += strprintf(" %zu=%.9g", s, d.times[s]);
        out += "\n";
    }
    out += strprintf("  bounding box [%.9g, %.9g] x [%.9g, %.9g] x [%.9g, %.9g]\n", d.bounds[0], d.bounds[1],
                     d.bounds[2], d.bounds[3], d.bounds[4], d.bounds[5]);
    return out;
}
