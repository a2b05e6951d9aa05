// Structured data sets: structured points (or XML image data), rectilinear
// grids and structured grids.
//
// A structured data set is a lattice of nodes; cell values are turned into
// node values by averaging the cells around each node.  VTK reports a planar
// data set as d1 x d2 x 1 nodes (or with the 1 on another axis): the axes of
// one node are dropped, so it becomes a two-dimensional grid of
// quadrilaterals.
#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkRectilinearGrid.h>
#include <vtkStructuredGrid.h>

#include <algorithm>
#include <cstdio>
#include <limits>

#include "core/convert_state.h"
#include "core/step_values.h"
#include "filter_io_vtk_arrays.h"
#include "filter_io_vtk_internal.h"
#include "io/filter_log.h"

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
Status current_grid_shape(const VtkInput& in, int vtk_dims[3], VtkGrid& g) {
    vtkDataSet* dataset = in.sets.current_dataset();
    const std::string& path = in.sets.current->path;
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
    if (!vtk_kind_is_structured(in.sets.kind)) {
        log_message(LOG_ERROR, "vtk_read_dims: the VTK input is a %s, not a structured data set.\n",
                    vtk_kind_name(in.sets.kind));
        return RC_ERROR;
    }
    if (vtk_select_step_file(in, step) != RC_OK) return RC_ERROR;
    int vtk_dims[3];
    VtkGrid g;
    if (current_grid_shape(in, vtk_dims, g) != RC_OK) return RC_ERROR;
    in.sets.layout = vtk_value_arrays(in.sets.current_dataset(), g.nnodes, g.ncells);
    in.sets.first_layout = in.sets.layout;
    std::copy(vtk_dims, vtk_dims + 3, in.grid.vtk_dims);
    in.grid.ndim = g.ndim;
    std::copy(g.dims, g.dims + 3, in.grid.grid_dims);
    in.grid.dataset = in.sets.current_dataset();
    set_structured_state(in, g, in.sets.layout);
    log_message(LOG_INFO, "|||| vtk grid %d x %d x %d : %dD, %lld nodes, %lld cells, %d point and %d cell kinds\n",
                vtk_dims[0], vtk_dims[1], vtk_dims[2], g.ndim, static_cast<long long>(g.nnodes),
                static_cast<long long>(g.ncells), in.sets.layout.point_comps, in.sets.layout.cell_comps);
    return RC_OK;
}

Status vtk_read_struct_coords(VtkInput& in) {
    ConvertState& s = in.c.state;
    vtkDataSet* dataset = in.grid.dataset;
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

GridCellsOfNode grid_cells_of_node(const VtkGridSizes& grid) {
    const int64_t d1 = grid.grid_dims[0], d2 = grid.grid_dims[1];
    // Cells per axis; a 2D grid has one layer of cells.
    return {d1, d2, d1 - 1, d2 - 1, grid.ndim == 3 ? grid.grid_dims[2] - 1 : 1, grid.ndim == 3};
}

}  // namespace

Status vtk_read_point_arrays(VtkInput& in, int step, int& kind_offset, int veclen) {
    ConvertState& s = in.c.state;
    const int first_kind = kind_offset;
    for (const VtkValueArray& a : in.sets.layout.point_arrays) {
        const VtkComponents component(a.array);
        for (int64_t n = 0; n < s.m_nnodes; ++n) {
            float* out = s.m_values.owned().data() + static_cast<size_t>(n * veclen + kind_offset);
            for (int c = 0; c < a.ncomp; ++c) out[c] = static_cast<float>(component(n, c));
        }
        kind_offset += a.ncomp;
    }
    return vtk_store_ranges(in.c, step, in.sets.layout.point_arrays, first_kind);
}

Status vtk_read_cell_arrays(VtkInput& in, int step, int& kind_offset, int veclen) {
    ConvertState& s = in.c.state;
    const int first_kind = kind_offset;
    const GridCellsOfNode cells_of_node = grid_cells_of_node(in.grid);
    for (const VtkValueArray& a : in.sets.layout.cell_arrays) {
        // The mean over the cells around each node, summed in double.
        const VtkComponents component(a.array);
        average_onto_nodes<double>(
            s.m_nnodes, a.ncomp, cells_of_node,
            [&component](int64_t cell, int64_t c) { return component(cell, static_cast<int>(c)); }, KindNulls{},
            s.m_values.owned().data() + kind_offset, veclen);
        kind_offset += a.ncomp;
    }
    // The ranges of the cell values themselves, not of their averages.
    return vtk_store_ranges(in.c, step, in.sets.layout.cell_arrays, first_kind);
}

Status vtk_read_struct_step(VtkInput& in, int step) {
    ConvertState& s = in.c.state;
    if (!in.grid.dataset) {
        log_message(LOG_ERROR, "vtk_read_struct_step: the sizes of the structured VTK data set are not known.\n");
        return RC_ERROR;
    }
    if (vtk_select_step_file(in, step) != RC_OK) return RC_ERROR;
    int vtk_dims[3];
    VtkGrid g;
    if (current_grid_shape(in, vtk_dims, g) != RC_OK) return RC_ERROR;
    if (!std::equal(vtk_dims, vtk_dims + 3, in.grid.vtk_dims)) {
        log_message(LOG_ERROR,
                    "The VTK file %s of step %d has a grid of %d x %d x %d nodes, but the first step's file one "
                    "of %d x %d x %d.\n",
                    in.sets.current->path.c_str(), step, vtk_dims[0], vtk_dims[1], vtk_dims[2], in.grid.vtk_dims[0],
                    in.grid.vtk_dims[1], in.grid.vtk_dims[2]);
        return RC_ERROR;
    }
    in.sets.layout = vtk_value_arrays(in.sets.current_dataset(), g.nnodes, g.ncells);
    if (vtk_check_same_arrays(in, step) != RC_OK) return RC_ERROR;
    const size_t nvalues = static_cast<size_t>(s.m_nnodes * s.m_nkinds);
    if (s.m_values.size() != nvalues) s.m_values.owned().assign(nvalues, 0.0f);
    int kind_offset = 0;
    if (vtk_read_point_arrays(in, step, kind_offset, s.m_nkinds) != RC_OK) return RC_ERROR;
    if (vtk_read_cell_arrays(in, step, kind_offset, s.m_nkinds) != RC_OK) return RC_ERROR;
    std::fflush(stdout);
    return RC_OK;
}
