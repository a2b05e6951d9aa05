// The blocks of a reader's output into one data set.
//
// The readers give a tree of blocks (Exodus II element blocks, CGNS zones,
// EnSight and LS-DYNA parts, the OpenFOAM internal mesh); its non-empty
// leaves are appended in the tree's order by VTK's append filter, points
// not merged, as the parts of one time step of a collection are: a point
// shared by two blocks is a node of each.
//
// The append filter keeps only the arrays every block has.  A variable
// defined on some blocks only (an Exodus element variable absent from a
// block) would vanish from the whole mesh, so every block is first given
// every array of the step, in the order of first appearance, zeros where
// it had none; the log names the array and the blocks it was missing from.
#include <vtkAppendFilter.h>
#include <vtkAppendPolyData.h>
#include <vtkCellData.h>
#include <vtkCompositeDataIterator.h>
#include <vtkCompositeDataSet.h>
#include <vtkDataObjectTreeIterator.h>
#include <vtkDataSet.h>
#include <vtkDoubleArray.h>
#include <vtkInformation.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkUnstructuredGrid.h>

#include <string>
#include <vector>

#include "filter_io_vtk_messages.h"
#include "io/filter_log.h"
#include "vtk_formats.h"

namespace {

struct Leaf {
    std::string name;
    vtkSmartPointer<vtkDataSet> data;  // a shallow copy: the reader's own block is left alone
};

// The non-empty leaves of the output, in its order (the output itself when
// it is one data set).
std::vector<Leaf> leaves_of(vtkDataObject* output) {
    std::vector<Leaf> leaves;
    auto add = [&leaves](vtkDataSet* block, std::string name) {
        if (!block || (block->GetNumberOfPoints() == 0 && block->GetNumberOfCells() == 0)) return;
        vtkSmartPointer<vtkDataSet> copy;
        copy.TakeReference(block->NewInstance());
        copy->ShallowCopy(block);
        leaves.push_back({std::move(name), copy});
    };
    if (auto* composite = vtkCompositeDataSet::SafeDownCast(output)) {
        vtkSmartPointer<vtkCompositeDataIterator> it;
        it.TakeReference(composite->NewIterator());
        it->SkipEmptyNodesOn();
        if (auto* tree = vtkDataObjectTreeIterator::SafeDownCast(it)) tree->VisitOnlyLeavesOn();
        int number = 0;
        for (it->InitTraversal(); !it->IsDoneWithTraversal(); it->GoToNextItem(), ++number) {
            std::string name = "block " + std::to_string(number);
            if (it->HasCurrentMetaData() && it->GetCurrentMetaData()->Has(vtkCompositeDataSet::NAME()))
                name = it->GetCurrentMetaData()->Get(vtkCompositeDataSet::NAME());
            add(vtkDataSet::SafeDownCast(it->GetCurrentDataObject()), name);
        }
    } else {
        add(vtkDataSet::SafeDownCast(output), "block 0");
    }
    return leaves;
}

// One array of the step: its name, components and whether the blocks
// disagree on its value type (then every block's copy is double).
struct ArrayEntry {
    std::string name;
    int components = 0;
    int type = 0;
    bool mixed_types = false;
    std::vector<std::string> missing_from;
};

vtkFieldData* attributes(vtkDataSet* data, bool points) {
    return points ? static_cast<vtkFieldData*>(data->GetPointData()) : data->GetCellData();
}

// The arrays of every block, in the order of first appearance.  Only
// numeric arrays: any other is no variable to convert.
Status collect_arrays(const std::vector<Leaf>& leaves, bool points, const std::string& path,
                      std::vector<ArrayEntry>& entries) {
    for (const Leaf& leaf : leaves) {
        vtkFieldData* data = attributes(leaf.data, points);
        for (int a = 0; a < data->GetNumberOfArrays(); ++a) {
            vtkDataArray* array = data->GetArray(a);
            if (!array || !array->GetName()) continue;
            ArrayEntry* entry = nullptr;
            for (ArrayEntry& e : entries)
                if (e.name == array->GetName()) entry = &e;
            if (!entry) {
                entries.push_back({array->GetName(), array->GetNumberOfComponents(), array->GetDataType(), false, {}});
                continue;
            }
            if (entry->components != array->GetNumberOfComponents()) {
                log_message(LOG_ERROR,
                            "The %s array %s of %s has %d components in block %s but %d in a block before it.\n",
                            points ? "point" : "cell", entry->name.c_str(), path.c_str(),
                            array->GetNumberOfComponents(), leaf.name.c_str(), entry->components);
                return RC_ERROR;
            }
            if (entry->type != array->GetDataType()) entry->mixed_types = true;
        }
    }
    return RC_OK;
}

// Gives the block exactly the step's arrays, in their order.
void complete_block(Leaf& leaf, bool points, std::vector<ArrayEntry>& entries) {
    vtkFieldData* data = attributes(leaf.data, points);
    const vtkIdType tuples = points ? leaf.data->GetNumberOfPoints() : leaf.data->GetNumberOfCells();
    std::vector<vtkSmartPointer<vtkDataArray>> arrays;
    for (ArrayEntry& e : entries) {
        vtkSmartPointer<vtkDataArray> array = data->GetArray(e.name.c_str());
        if (!array) {
            e.missing_from.push_back(leaf.name);
            vtkSmartPointer<vtkDataArray> zeros;
            if (e.mixed_types)
                zeros = vtkSmartPointer<vtkDoubleArray>::New();
            else
                zeros.TakeReference(vtkDataArray::CreateDataArray(e.type));
            zeros->SetName(e.name.c_str());
            zeros->SetNumberOfComponents(e.components);
            zeros->SetNumberOfTuples(tuples);
            zeros->Fill(0.0);
            array = zeros;
        } else if (e.mixed_types && array->GetDataType() != VTK_DOUBLE) {
            auto doubles = vtkSmartPointer<vtkDoubleArray>::New();
            doubles->DeepCopy(array);  // converts the values
            array = doubles;
        }
        arrays.push_back(array);
    }
    // Attributes (active scalars ...) mean nothing to the conversion.
    data->Initialize();
    for (const auto& array : arrays) data->AddArray(array);
}

}  // namespace

Status vtk_format_join(vtkDataObject* output, const std::string& path, const std::vector<std::string>& arrays,
                       VtkFormatStep& out) {
    std::vector<Leaf> leaves = leaves_of(output);
    if (leaves.empty()) {
        log_message(LOG_ERROR, "The VTK reader read no points from %s.\n", path.c_str());
        return RC_ERROR;
    }
    if (!arrays.empty()) {
        // The choice is made before the blocks are completed: an array
        // that is not converted is neither filled nor named in the log.
        std::vector<vtkDataSet*> blocks;
        for (const Leaf& leaf : leaves) blocks.push_back(leaf.data);
        if (vtk_check_array_names(blocks, arrays, path) != RC_OK) return RC_ERROR;
        for (const Leaf& leaf : leaves) vtk_keep_arrays(leaf.data, arrays);
    }
    int64_t first_point = 0, first_cell = 0;
    for (const Leaf& leaf : leaves) {
        out.blocks.push_back({leaf.name, leaf.data->GetClassName(), leaf.data->GetNumberOfPoints(),
                              leaf.data->GetNumberOfCells(), first_point, first_cell});
        first_point += leaf.data->GetNumberOfPoints();
        first_cell += leaf.data->GetNumberOfCells();
    }
    if (leaves.size() == 1) {
        out.dataset = leaves.front().data;
        return RC_OK;
    }
    std::vector<ArrayEntry> point_entries, cell_entries;
    for (bool points : {true, false}) {
        std::vector<ArrayEntry>& entries = points ? point_entries : cell_entries;
        if (collect_arrays(leaves, points, path, entries) != RC_OK) return RC_ERROR;
        for (Leaf& leaf : leaves) complete_block(leaf, points, entries);
        for (const ArrayEntry& e : entries) {
            if (e.missing_from.empty()) continue;
            std::string blocks;
            for (const std::string& b : e.missing_from) blocks += (blocks.empty() ? "" : ", ") + b;
            out.filled_arrays.push_back(std::string(points ? "point" : "cell") + " array " + e.name +
                                        " missing from " + blocks + ": zeros there");
        }
    }
    bool all_polygonal = true;
    for (const Leaf& leaf : leaves) all_polygonal = all_polygonal && vtkPolyData::SafeDownCast(leaf.data);
    const VtkProblemWatch watch;
    vtkNew<vtkAppendFilter> append_grids;
    vtkNew<vtkAppendPolyData> append_polys;
    vtkDataSet* joined = nullptr;
    if (all_polygonal) {
        for (const Leaf& leaf : leaves) append_polys->AddInputData(vtkPolyData::SafeDownCast(leaf.data));
        append_polys->Update();
        joined = append_polys->GetOutput();
    } else {
        append_grids->MergePointsOff();
        for (const Leaf& leaf : leaves) append_grids->AddInputData(leaf.data);
        append_grids->Update();
        joined = append_grids->GetOutput();
    }
    if (watch.failed() || !joined || joined->GetNumberOfPoints() != first_point ||
        joined->GetNumberOfCells() != first_cell) {
        log_message(LOG_ERROR, "can not join the %zu blocks of %s: VTK reported the errors above.\n", leaves.size(),
                    path.c_str());
        return RC_ERROR;
    }
    // The append filter lists the arrays in an order of its own: they are
    // put back in the order of the blocks.
    for (bool points : {true, false}) {
        vtkFieldData* data = attributes(joined, points);
        std::vector<vtkSmartPointer<vtkDataArray>> ordered;
        for (const ArrayEntry& e : points ? point_entries : cell_entries)
            if (vtkDataArray* array = data->GetArray(e.name.c_str())) ordered.emplace_back(array);
        data->Initialize();
        for (const auto& array : ordered) data->AddArray(array);
    }
    out.dataset = joined;
    return RC_OK;
}
