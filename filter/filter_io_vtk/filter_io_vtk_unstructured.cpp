// Unstructured grids and polygonal data.
//
// The census (filter_io_vtk.cpp) gives every cell of the start step's data
// set its element type code.  One pass of the conversion builds the mesh of
// one code: every corner of every cell of that code becomes a node of its
// own, numbered 1, 2, 3 ... in cell and corner order, so points shared by
// several cells are repeated.  A node does not repeat its point's
// coordinates and values, though: it names the point as its row
// (m_node_rows), and m_coords and m_values hold one row per point, so that
// the conversion holds a point's coordinates and a step's values once
// however many corners it has.  In every step a point's row takes its values
// in the point arrays and the averages of the cell arrays over all cells
// that use the point, each array at its kinds (point arrays first, unless
// vtk_arrays orders them).
//
// With vtk_shared_nodes=1 the points themselves are the nodes, numbered
// 1, 2, 3 ... in point order, and a cell's corners name its points as the
// file does: the mesh of an AVS UCD file of the same points and cells.  The
// rows are then the nodes' own (no m_node_rows).

#include <vtkCellData.h>
#include <vtkDataArray.h>
#include <vtkPointData.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <new>
#include <type_traits>

#include "core/convert_state.h"
#include "core/filter_param.h"
#include "core/step_values.h"
#include "filter_io_vtk.h"
#include "filter_io_vtk_arrays.h"
#include "filter_io_vtk_internal.h"
#include "io/filter_abort.h"
#include "io/filter_log.h"
#include "io/filter_util.h"
#include "parallel/parallel_work.h"

namespace {

// The VTK cell type whose corner order the code's elements have; the program
// ends on a code that has none.
int cell_type_of_code_or_abort(int code) {
    const int vtk_type = vtk_cell_type_of_code(code);
    if (vtk_type < 0) FILTER_ABORT("Can not convert unknown UCD element type to VTK cell type\n");
    return vtk_type;
}

// Calls visit(cell, npts, ids) for every cell of the data set whose code
// passes `take`, on the threads: each takes a contiguous share of the cells
// with a walker of its own, so visit must only write places of its cell (or
// write alike what other threads may write).
template <typename Take, typename Visit>
void for_each_cell(VtkInput& in, vtkDataSet* dataset, Take take, Visit visit) {
    const int64_t ncells = static_cast<int64_t>(in.cells.codes.size());
    const int team = team_for(ncells);
#pragma omp parallel num_threads(team) if (team > 1)
    {
        VtkCellWalker walker(dataset);
        int64_t begin = 0, end = 0;
        share_of(ncells, omp_get_thread_num(), omp_get_num_threads(), begin, end);
        for (int64_t cell = begin; cell < end; ++cell) {
            if (!take(in.cells.codes[static_cast<size_t>(cell)])) continue;
            vtkIdType npts;
            const vtkIdType* ids;
            walker.points(static_cast<vtkIdType>(cell), npts, ids);
            visit(cell, npts, ids);
        }
    }
}

// Corners are numbered from 0 over all cells of the code, in cell order:
// the first corner of every cell of the code, and the total at the end;
// made once per code.
const std::vector<int64_t>& corner_starts(VtkInput& in, int code) {
    VtkCellTables& cells = in.cells;
    if (cells.corner_start_code == code) return cells.corner_start;
    const size_t ncells = cells.codes.size();
    cells.corner_start.assign(ncells + 1, 0);
    int64_t* counts = cells.corner_start.data() + 1;
    for_each_cell(
        in, in.sets.geometry.dataset, [code](int8_t c) { return c == code; },
        [&](int64_t cell, vtkIdType npts, const vtkIdType*) { counts[cell] = npts; });
    for (size_t cell = 0; cell < ncells; ++cell) cells.corner_start[cell + 1] += cells.corner_start[cell];
    cells.corner_start_code = code;
    return cells.corner_start;
}

// Calls visit(corner, point id) for every corner of every cell of the code,
// on the threads (for_each_cell), so visit must only write places of its
// corner.
template <typename Visit>
void for_each_corner(VtkInput& in, int code, Visit visit) {
    const std::vector<int64_t>& first = corner_starts(in, code);
    vtkDataSet* dataset = in.sets.geometry.dataset;
    for_each_cell(
        in, dataset, [code](int8_t c) { return c == code; },
        [&](int64_t cell, vtkIdType npts, const vtkIdType* ids) {
            const int* order = vtk_corner_order(dataset->GetCellType(static_cast<vtkIdType>(cell)));
            int64_t corner = first[static_cast<size_t>(cell)];
            for (vtkIdType c = 0; c < npts; ++c) visit(corner++, ids[order ? order[c] : c]);
        });
}

// The box of the points of all cells that are read, of every code: every
// pass of a mixed mesh divides the same box.  The points are scanned in
// order, a coordinate replacing an extreme only when strictly beyond it (of
// equal ones the first met stays, -0.0 or +0.0); the threads scan shares of
// the points and their extremes are merged share after share by the same
// rule, which gives the very doubles of one scan in order.
void compute_cell_box(VtkInput& in) {
    if (in.cells.box_done) return;
    vtkDataSet* dataset = in.sets.geometry.dataset;
    const int64_t npoints = dataset->GetNumberOfPoints();
    std::vector<uint8_t> used(static_cast<size_t>(npoints), 0);
    uint8_t* marks = used.data();
    for_each_cell(
        in, dataset, [](int8_t code) { return code != VTK_CELL_PASSED_OVER; },
        [&](int64_t, vtkIdType npts, const vtkIdType* ids) {
            for (vtkIdType c = 0; c < npts; ++c)
                std::atomic_ref<uint8_t>(marks[static_cast<size_t>(ids[c])]).store(1, std::memory_order_relaxed);
        });
    const int team = team_for(npoints);
    // Per share: x, y, z minima, then maxima.
    std::vector<double> extremes(6 * static_cast<size_t>(team));
    auto scan_in_order = [](double* lo, double* hi, const double* x) {
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], x[a]);
            hi[a] = std::max(hi[a], x[a]);
        }
    };
    const VtkPointCoordinates point_of(dataset);
#pragma omp parallel num_threads(team) if (team > 1)
    {
        int64_t begin = 0, end = 0;
        share_of(npoints, omp_get_thread_num(), omp_get_num_threads(), begin, end);
        double* lo = extremes.data() + 6 * static_cast<size_t>(omp_get_thread_num());
        double* hi = lo + 3;
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::numeric_limits<float>::max();
            hi[a] = -std::numeric_limits<float>::max();
        }
        for (int64_t p = begin; p < end; ++p) {
            if (!marks[p]) continue;
            double x[3];
            point_of(static_cast<vtkIdType>(p), x);
            scan_in_order(lo, hi, x);
        }
    }
    double lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
        lo[a] = std::numeric_limits<float>::max();
        hi[a] = -std::numeric_limits<float>::max();
    }
    for (int t = 0; t < team; ++t) {
        const double* share = extremes.data() + 6 * static_cast<size_t>(t);
        scan_in_order(lo, hi, share);
        scan_in_order(lo, hi, share + 3);
    }
    for (int a = 0; a < 3; ++a) {
        in.cells.box_min[a] = static_cast<float>(lo[a]);
        in.cells.box_max[a] = static_cast<float>(hi[a]);
    }
    in.cells.box_done = true;
}

}  // namespace

// Every kind is a scalar component named after its array.
void vtk_set_component_table(VtkInput& in, int nkinds) {
    ConvertState& s = in.c.state;
    s.m_ncomponents = s.m_nnodecomponents = nkinds;
    s.m_nkinds = s.m_nnodekinds = nkinds;
    s.m_nelemcomponents = s.m_nelemkinds = 0;
    s.m_veclen.assign(static_cast<size_t>(nkinds), 1);
    s.m_nullflag.assign(static_cast<size_t>(nkinds), 0);
    s.m_nulldata.assign(static_cast<size_t>(nkinds), 0.0f);
    auto field16 = [](const char* text) {
        Name16 f;
        f.fill(' ');
        for (size_t i = 0; i < f.size() && text && text[i]; ++i) f[i] = text[i];
        return f;
    };
    s.m_component_name.assign(static_cast<size_t>(nkinds), field16("VARIABLES"));
    s.m_component_unit.assign(static_cast<size_t>(nkinds), field16("variables"));
    auto add = [&](const std::vector<VtkValueArray>& arrays) {
        for (const VtkValueArray& a : arrays) {
            const char* name = a.array->GetName() && *a.array->GetName() ? a.array->GetName() : "VARIABLES";
            for (int c = 0; c < a.ncomp; ++c) s.m_component_name[static_cast<size_t>(a.first_kind + c)] = field16(name);
        }
    };
    add(in.sets.layout.point_arrays);
    add(in.sets.layout.cell_arrays);
}

Status vtk_open_unstructured(VtkInput& in, int step, int code) {
    if (!vtk_kind_is_unstructured(in.sets.kind)) {
        log_message(LOG_ERROR, "The VTK input is a %s, not polygonal data or an unstructured grid.\n",
                    vtk_kind_name(in.sets.kind));
        return RC_ERROR;
    }
    if (vtk_select_step_file(in, step) != RC_OK) return RC_ERROR;
    const VtkLoaded& current = *in.sets.current;
    // The kinds of the mesh are set once, from the start step's file; every
    // later step is checked against them.
    in.sets.layout = vtk_value_arrays(current.dataset, current.points, current.cells, in.sets.arrays);
    in.c.state.m_elemcoms = vtk_node_counts[cell_type_of_code_or_abort(code)];
    return RC_OK;
}

Status vtk_read_cells(VtkInput& in, int code) {
    ConvertState& s = in.c.state;
    const int vtk_type = cell_type_of_code_or_abort(code);
    const int32_t per_cell = vtk_node_counts[vtk_type];
    const int64_t ncells = s.m_types[code];
    const int64_t corners = per_cell * ncells;
    vtkDataSet* geometry = in.sets.geometry.dataset;
    const int64_t npoints = geometry->GetNumberOfPoints();
    const bool shared = in.c.param.vtk_shared_nodes != 0;
    const int64_t nnodes = shared ? npoints : corners;
    if (ncells <= 0) {
        log_message(LOG_ERROR, "The VTK file %s has no cells of element type %d.\n", in.sets.geometry.path.c_str(),
                    code);
        return RC_ERROR;
    }
    if (corners > std::numeric_limits<int32_t>::max() || npoints > std::numeric_limits<int32_t>::max()) {
        log_message(LOG_ERROR, "The VTK file %s gives %lld nodes of element type %d, more than node numbers of 32 bits "
                    "can hold.\n", in.sets.geometry.path.c_str(), static_cast<long long>(std::max(corners, npoints)),
                    code);
        return RC_ERROR;
    }
    // The large arrays' pages are made present by the threads.
    auto sized = [](auto& array, size_t n) {
        std::remove_reference_t<decltype(array)>().swap(array);
        array.reserve(n);
        populate_on_threads(array.data(), n * sizeof(array[0]));
        array.resize(n);
    };
    try {
        sized(s.m_connections.owned(), static_cast<size_t>(corners));
        if (shared) release_array(s.m_node_rows);
        else sized(s.m_node_rows, static_cast<size_t>(corners));
        sized(s.m_coords, static_cast<size_t>(3 * npoints));
        // Node ids are looked up only when the parameter file asks for it.
        if (in.c.nodesearch) sized(s.m_ids, static_cast<size_t>(nnodes));
        else release_array(s.m_ids);
        s.m_elemtypes.assign(static_cast<size_t>(ncells), static_cast<int8_t>(code));
        s.m_elemids.resize(static_cast<size_t>(ncells));
        s.m_materials.assign(static_cast<size_t>(ncells), 0);
    } catch (const std::bad_alloc&) {
        FILTER_ABORT("Memory allocation error, pointer is null at:");
    }
    // The census checked every cell's point count against its type, which
    // the walks below rely on.
    if (corner_starts(in, code).back() != corners) {
        log_message(LOG_ERROR, "The VTK file %s: the cells of element type %d have %lld corners, not %lld.\n",
                    in.sets.geometry.path.c_str(), code, static_cast<long long>(corner_starts(in, code).back()),
                    static_cast<long long>(corners));
        return RC_ERROR;
    }
    // The rows: every point's coordinates, once.
    const VtkPointCoordinates point_of(geometry);
    float* coords = s.m_coords.data();
    const int point_team = team_for(npoints);
#pragma omp parallel for num_threads(point_team) if (point_team > 1) schedule(static)
    for (int64_t p = 0; p < npoints; ++p) {
        double x[3];
        point_of(static_cast<vtkIdType>(p), x);
        coords[3 * p] = static_cast<float>(x[0]);
        coords[3 * p + 1] = static_cast<float>(x[1]);
        coords[3 * p + 2] = static_cast<float>(x[2]);
    }
    int32_t* rows = s.m_node_rows.data();
    int32_t* connections = s.m_connections.owned().data();
    if (shared) {
        for_each_corner(in, code, [&](int64_t k, vtkIdType point) { connections[k] = static_cast<int32_t>(point + 1); });
    } else {
        for_each_corner(in, code, [&](int64_t k, vtkIdType point) {
            rows[k] = static_cast<int32_t>(point);
            connections[k] = static_cast<int32_t>(k + 1);
        });
    }
    if (in.c.nodesearch) {
        int32_t* ids = s.m_ids.data();
        const int team = team_for(nnodes);
#pragma omp parallel for num_threads(team) if (team > 1) schedule(static)
        for (int64_t n = 0; n < nnodes; ++n) ids[n] = static_cast<int32_t>(n + 1);
    }
    int32_t* elemids = s.m_elemids.data();
    for (int64_t e = 0; e < ncells; ++e) elemids[e] = static_cast<int32_t>(e + 1);
    s.m_nelements = ncells;
    s.m_nnodes = nnodes;
    s.m_nrows = shared ? 0 : npoints;
    s.m_connectsize = corners;
    s.m_elemcoms = per_cell;
    s.m_element_type = static_cast<int8_t>(code);
    return RC_OK;
}

Status vtk_read_unstructured(VtkInput& in, int code) {
    ConvertState& s = in.c.state;
    cell_type_of_code_or_abort(code);
    if (!in.cells.census_done && vtk_cell_census(in) != RC_OK) return RC_ERROR;
    // The mesh is that of the start step's file.
    if (vtk_open_unstructured(in, static_cast<int>(in.c.param.start_step), code) != RC_OK) return RC_ERROR;
    if (in.sets.current != &in.sets.geometry) {
        log_message(LOG_ERROR, "vtk_read_unstructured: the start step's file is not the one the census read.\n");
        return RC_ERROR;
    }
    in.sets.first_layout = in.sets.layout;
    in.last_uses = VtkLastUses{};  // the pass's steps are found again
    in.cells.points = in.sets.geometry.dataset->GetNumberOfPoints();
    in.cells.cells = in.sets.geometry.dataset->GetNumberOfCells();
    compute_cell_box(in);
    std::copy(in.cells.box_min, in.cells.box_min + 3, s.m_min);
    std::copy(in.cells.box_max, in.cells.box_max + 3, s.m_max);
    if (vtk_read_cells(in, code) != RC_OK) return RC_ERROR;
    vtk_set_component_table(in, in.sets.layout.kinds());
    // The pass holds one element type: nothing downstream may look node
    // counts up by code in the VTK table.
    in.c.state.m_several_types = 0;
    log_message(LOG_INFO, "|||| vtk element type %d : %lld elements, %lld nodes, %d kinds\n", code,
                static_cast<long long>(s.m_nelements), static_cast<long long>(s.m_nnodes), s.m_nkinds);
    return RC_OK;
}

Status vtk_read_unstructured_step(VtkInput& in, int step, int code) {
    ConvertState& s = in.c.state;
    if (in.cells.points < 0 || !in.cells.census_done) {
        log_message(LOG_ERROR, "vtk_read_unstructured_step: no VTK mesh has been read.\n");
        return RC_ERROR;
    }
    if (vtk_open_unstructured(in, step, code) != RC_OK) return RC_ERROR;
    const VtkLoaded& current = *in.sets.current;
    if (current.points != in.cells.points || current.cells != in.cells.cells) {
        log_message(LOG_ERROR,
                    "The VTK file %s of step %d has %lld points and %lld cells, but the first step's file %lld "
                    "points and %lld cells.\n",
                    current.path.c_str(), step, static_cast<long long>(current.points),
                    static_cast<long long>(current.cells),
                    static_cast<long long>(in.cells.points), static_cast<long long>(in.cells.cells));
        return RC_ERROR;
    }
    if (vtk_check_same_arrays(in, step) != RC_OK) return RC_ERROR;
    try {
        const size_t nvalues = static_cast<size_t>(row_count(s) * s.m_nkinds);
        if (s.m_values.size() != nvalues || s.m_values.mapped()) s.m_values.owned().assign(nvalues, 0.0f);
    } catch (const std::bad_alloc&) {
        FILTER_ABORT("Memory allocation error, pointer is null at:");
    }
    return vtk_read_unstructured_values(in, step, code);
}

namespace {

// The cells (not passed over) that use each point, in ascending id order:
// built once, from the geometry's data set.
void build_point_cells(VtkInput& in) {
    VtkCellTables& cells = in.cells;
    if (cells.point_cells_built) return;
    vtkDataSet* geometry = in.sets.geometry.dataset;
    // Built at the first step read, before the geometry's data set may go.
    if (!geometry) FILTER_ABORT("build_point_cells: the geometry's data set is gone.\n");
    const int64_t npoints = geometry->GetNumberOfPoints();
    cells.point_cell_start.assign(static_cast<size_t>(npoints) + 1, 0);
    VtkCellWalker walker(geometry);
    auto each_used_cell = [&](auto&& visit) {
        for (size_t cell = 0; cell < cells.codes.size(); ++cell) {
            if (cells.codes[cell] == VTK_CELL_PASSED_OVER) continue;
            vtkIdType npts;
            const vtkIdType* ids;
            walker.points(static_cast<vtkIdType>(cell), npts, ids);
            for (vtkIdType p = 0; p < npts; ++p) visit(static_cast<int64_t>(cell), static_cast<int64_t>(ids[p]));
        }
    };
    each_used_cell([&](int64_t, int64_t point) { ++cells.point_cell_start[static_cast<size_t>(point) + 1]; });
    for (int64_t p = 0; p < npoints; ++p) cells.point_cell_start[p + 1] += cells.point_cell_start[p];
    cells.point_cells.resize(static_cast<size_t>(cells.point_cell_start[npoints]));
    std::vector<int64_t> fill(cells.point_cell_start.begin(), cells.point_cell_start.end() - 1);
    each_used_cell([&](int64_t cell, int64_t point) { cells.point_cells[fill[point]++] = cell; });
    cells.point_cells_built = true;
}

// The averages of the cell arrays at every point: the mean over the cells
// that use the point, summed in double.
void average_cells_onto_points(VtkInput& in, const std::vector<VtkValueArray>& arrays, int nkinds,
                               std::vector<float>& out) {
    build_point_cells(in);
    const VtkCellTables& cells = in.cells;
    const int64_t ncells = static_cast<int64_t>(cells.codes.size());
    const int64_t npoints = static_cast<int64_t>(cells.point_cell_start.size()) - 1;
    // Every cell's values once, so that each point's cells are read from
    // memory rather than through the arrays' virtual accessors.
    std::vector<double> cell_values(static_cast<size_t>(ncells * nkinds));
    std::vector<VtkComponents> readers;
    for (const VtkValueArray& a : arrays) readers.emplace_back(a.array);
    for (int64_t cell = 0; cell < ncells; ++cell) {
        double* row = cell_values.data() + cell * nkinds;
        for (size_t i = 0; i < arrays.size(); ++i)
            for (int c = 0; c < arrays[i].ncomp; ++c) *row++ = readers[i](static_cast<vtkIdType>(cell), c);
    }
    out.assign(static_cast<size_t>(npoints * nkinds), 0.0f);
    auto cells_of_point = [&cells](int64_t point, auto&& visit) {
        for (int64_t j = cells.point_cell_start[point]; j < cells.point_cell_start[point + 1]; ++j) visit(cells.point_cells[j]);
    };
    average_onto_nodes<double>(
        npoints, nkinds, cells_of_point, [&](int64_t cell, int64_t k) { return cell_values[cell * nkinds + k]; },
        KindNulls{}, out.data(), nkinds);
}

}  // namespace

Status vtk_read_unstructured_values(VtkInput& in, int step, int code) {
    ConvertState& s = in.c.state;
    cell_type_of_code_or_abort(code);
    const int nkinds = s.m_nkinds;
    const int64_t npoints = row_count(s);
    if (s.m_values.size() < static_cast<size_t>(npoints * nkinds))
        FILTER_ABORT("Memory allocation error, pointer is null at:");
    const VtkArrayLayout& layout = in.sets.layout;
    std::vector<float> averages;
    if (layout.cell_comps > 0) average_cells_onto_points(in, layout.cell_arrays, layout.cell_comps, averages);
    float* values = s.m_values.owned().data();
    std::vector<VtkComponents> readers;
    for (const VtkValueArray& a : layout.point_arrays) readers.emplace_back(a.array);
    // Every point's row: its point arrays' values, then the averages of the
    // cell arrays, array after array.
    const int team = team_for(npoints * std::max(nkinds, 1));
#pragma omp parallel for num_threads(team) if (team > 1) schedule(static)
    for (int64_t point = 0; point < npoints; ++point) {
        float* out = values + point * nkinds;
        for (size_t i = 0; i < readers.size(); ++i) {
            const VtkValueArray& a = layout.point_arrays[i];
            for (int c = 0; c < a.ncomp; ++c) out[a.first_kind + c] = static_cast<float>(readers[i](point, c));
        }
        const float* average = averages.data() + static_cast<size_t>(point) * static_cast<size_t>(layout.cell_comps);
        for (const VtkValueArray& a : layout.cell_arrays)
            for (int c = 0; c < a.ncomp; ++c) out[a.first_kind + c] = *average++;
    }
    // The cell arrays' ranges are those of the cell values, not of the averages.
    if (vtk_store_ranges(in.c, step, layout.point_arrays) != RC_OK) return RC_ERROR;
    return vtk_store_ranges(in.c, step, layout.cell_arrays);
}
