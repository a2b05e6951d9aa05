// The cells of unstructured grids and polygonal data: the census of the
// geometry's cells, which gives every cell the element type code it is
// converted as (refusing the cell types that have none), and the walk over
// the point ids of the cells.  The census's refusal of a cell type ends the
// conversion with a message naming this file.
#include <vtkCellType.h>
#include <vtkUnstructuredGrid.h>

#include <limits>

#include "core/convert_state.h"
#include "filter_io_vtk_internal.h"
#include "io/filter_abort.h"
#include "io/filter_log.h"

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
    const std::string& path = in.sets.geometry.path;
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

// The figures of the census go to vtk_record_census.
Status vtk_cell_census(VtkInput& in) {
    const int kind = in.sets.kind;
    vtkDataSet* dataset = in.sets.geometry.dataset;
    if (!dataset || (kind != VTK_KIND_POLYDATA && kind != VTK_KIND_UNSTRUCTURED_GRID)) {
        log_message(LOG_ERROR, "vtk_cell_census: the VTK input is a %s, not polygonal data or an unstructured grid.\n",
                    vtk_kind_name(kind));
        return RC_ERROR;
    }
    const vtkIdType ncells = dataset->GetNumberOfCells();
    const vtkIdType npoints = dataset->GetNumberOfPoints();
    in.cells.codes.assign(static_cast<size_t>(ncells), VTK_CELL_PASSED_OVER);
    in.cells.census_done = false;
    in.cells.box_done = false;
    in.cells.corner_start_code = -1;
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
        in.cells.codes[static_cast<size_t>(i)] = static_cast<int8_t>(code);
        ++counts[code];
        if (!vtk_type_seen[vtk_type]) {
            vtk_type_seen[vtk_type] = true;
            ++vtk_types;
        }
    }
    if (vtk_record_census(in, counts, vtk_types, static_cast<int64_t>(ncells), empty_cells) != RC_OK) return RC_ERROR;
    in.cells.census_done = true;
    return RC_OK;
}

Status vtk_record_census(VtkInput& in, const int64_t counts[kElementTypeCodes], int vtk_types, int64_t ncells,
                         int64_t empty_cells) {
    ConvertState& s = in.c.state;
    if (empty_cells > 0)
        log_message(LOG_INFO, "|||| %lld empty vtk cells (VTK_EMPTY_CELL) passed over\n",
                    static_cast<long long>(empty_cells));

    int ncodes = 0;
    int largest = -1;
    for (int code = 0; code < kElementTypeCodes; ++code) {
        if (counts[code] > std::numeric_limits<int32_t>::max()) {
            log_message(LOG_ERROR, "The VTK file %s has %lld cells of element type %d, too many to convert.\n",
                        in.sets.geometry.path.c_str(), static_cast<long long>(counts[code]), code);
            return RC_ERROR;
        }
        s.m_types[code] = static_cast<int32_t>(counts[code]);
        if (counts[code] > 0) {
            ++ncodes;
            largest = code;
        }
    }
    if (ncodes == 0) {
        log_message(LOG_ERROR, "The VTK file %s has no cells to convert.\n", in.sets.geometry.path.c_str());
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
    return RC_OK;
}
