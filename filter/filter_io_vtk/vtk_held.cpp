// A VTK input read by pieces by the processes that hold the mesh in parts
// (see vtk_held.h).
#include "vtk_held.h"

#include <vtkCellData.h>
#include <vtkCellType.h>
#include <vtkDataArray.h>
#include <vtkPointData.h>

#include <algorithm>
#include <cfloat>
#include <exception>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/convert_state.h"
#include "core/filter_param.h"
#include "core/mesh_share.h"
#include "driver/filter_convert.h"
#include "filter_io_vtk_internal.h"
#include "io/filter_log.h"
#include "io/filter_util.h"
#include "parallel/parallel_run.h"

namespace {

constexpr int K = kElementTypeCodes;

// Runs the local parts of a collective operation: an exception ends the
// part as a failure and is kept, to be thrown again once every process
// knows of the failure (so that none waits in a collective call for a
// process that has left).
class LocalParts {
public:
    template <typename Part>
    bool operator()(Part&& part) {
        try {
            return static_cast<bool>(part());
        } catch (...) {
            thrown_ = std::current_exception();
            return false;
        }
    }
    // Whether every process's part succeeded; this process's exception
    // goes on from here.
    bool agree(ParallelRun& processes, bool ok) {
        const bool all = processes.all_ok(ok);
        if (thrown_) std::rethrow_exception(std::exchange(thrown_, nullptr));
        return all;
    }

private:
    std::exception_ptr thrown_;
};

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Writes the records of a batch, each line that gives the counts of this
// process's data set ("|||| read vtk file NAME : P points, C cells") with
// those of the whole, and with the records of lines that `replaced` names
// (a prefix) left out.
void log_with_whole_counts(const MessageBatch& batch, const VtkPieceShare& p, const char* replaced = nullptr) {
    const std::string mine = strprintf(" : %lld points, %lld cells\n", static_cast<long long>(p.points),
                                       static_cast<long long>(p.cells));
    const std::string whole = strprintf(" : %lld points, %lld cells\n", static_cast<long long>(p.all_points),
                                        static_cast<long long>(p.all_cells));
    for (const MessageBatch::Record& r : batch.records()) {
        std::string text = r.text;
        if (r.kind == LOG_INFO && replaced && text.rfind(replaced, 0) == 0) continue;
        if (r.kind == LOG_INFO && text.rfind("|||| read vtk file ", 0) == 0 && ends_with(text, mine))
            text = text.substr(0, text.size() - mine.size()) + whole;
        log_message(r.kind, "%s", text.c_str());
    }
}

// Runs a read whose lines wait in `lines` for the figures of the whole; a
// read that ends by an exception (a worker that died: its message is in
// the lines) writes them first.
template <typename Read>
Status read_holding_lines(MessageBatch& lines, const VtkPieceShare& p, Read&& read) {
    try {
        const CaptureMessages capture(lines);
        return read();
    } catch (...) {
        log_with_whole_counts(lines, p);
        throw;
    }
}

// The census of this process's cells (as vtk_cell_census makes it for a
// whole data set), the VTK cell types among its cells that are read, its
// empty cells and the box of the points of its cells (in double, from the
// largest floats, as a single process finds the box of the whole).
struct LocalCensus {
    std::vector<int64_t> types_seen = std::vector<int64_t>(kVtkNodeCountTypes, 0);
    int64_t empty = 0;
    double lo[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, hi[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
};

Status take_census(VtkInput& in, LocalCensus& out) {
    ConvertState& s = in.c.state;
    vtkDataSet* dataset = in.sets.geometry.dataset;
    if (in.pieces.first_reads && in.pieces.piece > 0) {
        // The first process reads for all: nothing here.
        in.cells.codes.clear();
        std::fill(std::begin(s.m_types), std::end(s.m_types), 0);
        in.cells.census_done = true;
        return RC_OK;
    }
    if (!dataset || !vtk_kind_is_unstructured(in.sets.kind)) {
        log_message(LOG_ERROR, "vtk_cell_census: the VTK input is a %s, not polygonal data or an unstructured grid.\n",
                    vtk_kind_name(in.sets.kind));
        return RC_ERROR;
    }
    const vtkIdType ncells = dataset->GetNumberOfCells();
    in.pieces.points = dataset->GetNumberOfPoints();
    in.pieces.cells = ncells;
    bool any = false;
    for (vtkIdType i = 0; i < ncells && !any; ++i) any = dataset->GetCellType(i) != VTK_EMPTY_CELL;
    if (any) {
        // The census of a data set without a cell to convert fails: this
        // process's pieces may have none, the whole has.
        if (vtk_cell_census(in) != RC_OK) return RC_ERROR;
    } else {
        in.cells.codes.assign(static_cast<size_t>(ncells), VTK_CELL_PASSED_OVER);
        std::fill(std::begin(s.m_types), std::end(s.m_types), 0);
        in.cells.census_done = true;
    }
    VtkCellWalker walker(dataset);
    const VtkPointCoordinates point_of(dataset);
    for (vtkIdType i = 0; i < ncells; ++i) {
        if (in.cells.codes[static_cast<size_t>(i)] == VTK_CELL_PASSED_OVER) {
            ++out.empty;
            continue;
        }
        out.types_seen[static_cast<size_t>(dataset->GetCellType(i))] = 1;
    }
    // The box of the points that cells use, in point order.
    std::vector<uint8_t> used(static_cast<size_t>(dataset->GetNumberOfPoints()), 0);
    for (vtkIdType i = 0; i < ncells; ++i) {
        if (in.cells.codes[static_cast<size_t>(i)] == VTK_CELL_PASSED_OVER) continue;
        vtkIdType npts;
        const vtkIdType* ids;
        walker.points(i, npts, ids);
        for (vtkIdType k = 0; k < npts; ++k) used[static_cast<size_t>(ids[k])] = 1;
    }
    for (size_t p = 0; p < used.size(); ++p) {
        if (!used[p]) continue;
        double x[3];
        point_of(static_cast<vtkIdType>(p), x);
        for (int a = 0; a < 3; ++a) {
            out.lo[a] = std::min(out.lo[a], x[a]);
            out.hi[a] = std::max(out.hi[a], x[a]);
        }
    }
    return RC_OK;
}

// A process whose data set has no points and no arrays (it has no pieces)
// takes the kinds of the first process that has arrays: how many and their
// names (every kind a scalar component named after its array).
Status adopt_kind_names(VtkInput& in) {
    ConvertState& s = in.c.state;
    ParallelRun& processes = *in.c.parallel;
    VtkPieceShare& p = in.pieces;
    const size_t R = static_cast<size_t>(processes.size()), me = static_cast<size_t>(processes.rank());
    vtkDataSet* geometry = in.sets.geometry.dataset;
    if (geometry) {
        MessageBatch dropped;  // the lines of the arrays passed over come with the pass
        const CaptureMessages capture(dropped);
        in.sets.layout = vtk_value_arrays(geometry, geometry->GetNumberOfPoints(), geometry->GetNumberOfCells(),
                                          in.sets.arrays);
    }
    vtk_set_component_table(in, in.sets.layout.kinds());
    in.sets.layout = VtkArrayLayout{};
    std::vector<int64_t> kinds(R, 0);
    kinds[me] = s.m_nkinds;
    processes.sum(kinds);
    std::vector<int64_t> bounds(R + 1, 0);
    for (size_t r = 0; r < R; ++r) bounds[r + 1] = bounds[r] + 16 * kinds[r];
    std::vector<char> names(static_cast<size_t>(bounds[R]), 0);
    for (size_t j = 0; j < s.m_component_name.size(); ++j)
        std::copy(s.m_component_name[j].begin(), s.m_component_name[j].end(),
                  names.begin() + bounds[me] + static_cast<std::ptrdiff_t>(16 * j));
    processes.gather_parts(names.data(), bounds);
    size_t from = 0;
    while (from < R && kinds[from] == 0) ++from;
    if (from == R || kinds[me] > 0 || p.points > 0) return RC_OK;
    p.adopted = true;
    p.kind_names.resize(static_cast<size_t>(kinds[from]));
    for (size_t j = 0; j < p.kind_names.size(); ++j)
        std::copy_n(names.begin() + bounds[from] + static_cast<std::ptrdiff_t>(16 * j), 16, p.kind_names[j].begin());
    return RC_OK;
}

// The census of the whole from every process's: the counts summed, the box
// merged in process order (the order of the points in the whole data set),
// and the lines a single process's census logs.
Status merge_census(VtkInput& in, const LocalCensus& mine, const MessageBatch& opening) {
    ConvertState& s = in.c.state;
    ParallelRun& processes = *in.c.parallel;
    VtkPieceShare& p = in.pieces;
    const size_t R = static_cast<size_t>(processes.size()), me = static_cast<size_t>(processes.rank());
    const size_t T = kVtkNodeCountTypes;
    // The types of every process, then the types seen, the empty cells,
    // the cells and the points of all.
    std::vector<int64_t> sums(R * K + T + 3, 0);
    for (int code = 0; code < K; ++code) sums[me * K + static_cast<size_t>(code)] = s.m_types[code];
    for (size_t t = 0; t < T; ++t) sums[R * K + t] = mine.types_seen[t];
    sums[R * K + T] = mine.empty;
    sums[R * K + T + 1] = p.cells;
    sums[R * K + T + 2] = p.points;
    processes.sum(sums);
    std::vector<double> boxes(6 * R, 0.0);
    for (int a = 0; a < 3; ++a) {
        boxes[6 * me + static_cast<size_t>(a)] = mine.lo[a];
        boxes[6 * me + 3 + static_cast<size_t>(a)] = mine.hi[a];
    }
    std::vector<int64_t> parts(R + 1);
    for (size_t r = 0; r <= R; ++r) parts[r] = static_cast<int64_t>(r * 6 * sizeof(double));
    processes.gather_parts(boxes.data(), parts);

    p.counts.assign(sums.begin(), sums.begin() + static_cast<std::ptrdiff_t>(R * K));
    p.all_cells = sums[R * K + T + 1];
    p.all_points = sums[R * K + T + 2];
    const int64_t empty = sums[R * K + T];
    int vtk_types = 0;
    for (size_t t = 0; t < T; ++t) vtk_types += sums[R * K + t] > 0 ? 1 : 0;
    double lo[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, hi[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    for (size_t r = 0; r < R; ++r)
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], boxes[6 * r + static_cast<size_t>(a)]);
            hi[a] = std::max(hi[a], boxes[6 * r + 3 + static_cast<size_t>(a)]);
        }
    for (int a = 0; a < 3; ++a) {
        p.box_min[a] = static_cast<float>(lo[a]);
        p.box_max[a] = static_cast<float>(hi[a]);
    }

    // The names of the kinds, for a process without arrays.
    if (!adopt_kind_names(in)) return RC_ERROR;

    // What a single process's opening and census say of the whole.
    log_with_whole_counts(opening, p);
    int64_t counts[K] = {0};
    for (size_t r = 0; r < R; ++r)
        for (int code = 0; code < K; ++code) counts[code] += p.counts[r * K + static_cast<size_t>(code)];
    return vtk_record_census(in, counts, vtk_types, p.all_cells, empty);
}

// Runs `read` with this process's counts of the element types in m_types
// (the reader's tables are those of its own data set), the whole's again
// afterwards.
template <typename Read>
Status with_own_types(VtkInput& in, Read&& read) {
    ConvertState& s = in.c.state;
    int32_t whole[K];
    std::copy(std::begin(s.m_types), std::end(s.m_types), whole);
    for (int code = 0; code < K; ++code)
        s.m_types[code] = static_cast<int32_t>(in.pieces.counts[static_cast<size_t>(in.pieces.piece) * K +
                                                                 static_cast<size_t>(code)]);
    struct Restore {
        ConvertState& s;
        const int32_t* whole;
        ~Restore() { std::copy(whole, whole + K, s.m_types); }
    } restore{s, whole};
    return read();
}

// VTK's range of every component of the current layout's arrays, as the
// share's part of the step's ranges: the infinities for an array without
// tuples here.
void own_ranges(const VtkInput& in, int nkinds, std::vector<float>& ranges) {
    ranges.assign(2 * static_cast<size_t>(std::max(nkinds, 0)), 0.0f);
    for (size_t j = 0; j < ranges.size(); j += 2) {
        ranges[j] = std::numeric_limits<float>::infinity();
        ranges[j + 1] = -std::numeric_limits<float>::infinity();
    }
    for (const auto* arrays : {&in.sets.layout.point_arrays, &in.sets.layout.cell_arrays})
        for (const VtkValueArray& a : *arrays) {
            if (a.array->GetNumberOfTuples() == 0) continue;
            for (int comp = 0; comp < a.ncomp; ++comp) {
                const size_t kind = static_cast<size_t>(a.first_kind + comp);
                if (2 * kind + 1 >= ranges.size()) continue;
                double range[2];
                a.array->GetRange(range, comp);
                ranges[2 * kind] = static_cast<float>(range[0]);
                ranges[2 * kind + 1] = static_cast<float>(range[1]);
            }
        }
}

// The reader's corners that name their points' rows become nodes with
// coordinates of their own (the rows kept for the steps), and every node
// gets an id, which the share's numbering in the whole sets.
bool give_corners_their_rows(VtkInput& in) {
    ConvertState& s = in.c.state;
    VtkPieceShare& p = in.pieces;
    const size_t n = static_cast<size_t>(std::max<int64_t>(s.m_nnodes, 0));
    if (s.m_node_rows.empty()) {
        p.corner_rows.clear();
        p.point_rows = 0;
    } else {
        std::vector<float> coords;
        if (!allocate_array(coords, 3 * s.m_nnodes, "m_coords")) return false;
        const int32_t* rows = s.m_node_rows.data();
        for (size_t i = 0; i < n; ++i)
            std::copy_n(&s.m_coords[3 * static_cast<size_t>(rows[i])], 3, &coords[3 * i]);
        s.m_coords = std::move(coords);
        p.corner_rows = std::move(s.m_node_rows);
        p.point_rows = s.m_nrows;
        release_array(s.m_node_rows);
        s.m_nrows = 0;
    }
    if (s.m_ids.size() < n && !allocate_array(s.m_ids, s.m_nnodes, "m_ids")) return false;
    return true;
}

// A step's values, read a row per point (the corners' rows lent back to the
// state for the read), as values of the share's corners.
Status read_corner_values(VtkInput& in, const std::function<Status()>& read) {
    ConvertState& s = in.c.state;
    VtkPieceShare& p = in.pieces;
    if (p.corner_rows.empty()) return read();
    s.m_node_rows.swap(p.corner_rows);
    s.m_nrows = p.point_rows;
    const Status rc = read();
    s.m_node_rows.swap(p.corner_rows);
    s.m_nrows = 0;
    if (!rc) return rc;
    const size_t K = static_cast<size_t>(std::max(s.m_nkinds, 0));
    std::vector<float> values;
    if (!allocate_array(values, s.m_nnodes * s.m_nkinds, "values")) return RC_ERROR;
    const PackedFloat* rows_values = s.m_values.data();
    for (size_t i = 0; i < p.corner_rows.size(); ++i) {
        const size_t row = static_cast<size_t>(p.corner_rows[i]);
        for (size_t k = 0; k < K; ++k) values[i * K + k] = rows_values[row * K + k];
    }
    s.m_values = NodeValueArray{};
    s.m_values.owned() = std::move(values);
    return RC_OK;
}

}  // namespace

Status vtk_open_by_pieces(VtkInput& in, bool& done) {
    ParallelRun& processes = *in.c.parallel;
    VtkPieceShare& p = in.pieces;
    p.piece = processes.rank();
    p.pieces = processes.size();
    done = false;
    LocalParts local;
    // The opening's lines wait for the figures of the whole.
    MessageBatch opening;
    bool ok = local([&] {
        const CaptureMessages capture(opening);
        return vtk_open_dataset(in);
    });
    if (!ok) log_batch(opening);
    // A failure elsewhere is that process's: this one succeeded, and the
    // driver's agreement after the opening ends the run on every process,
    // naming the error file of the first that failed (nothing more is done
    // here: done).
    if (!local.agree(processes, ok)) {
        done = true;
        return ok;
    }
    // What the first process read decides: its pieces (and every other
    // process read its own), or a data set of unstructured cells that it
    // deals (the others read nothing), or a structured data set, which every
    // process reads whole.
    std::vector<int64_t> first(2, 0);
    if (processes.rank() == 0) {
        first[0] = p.active ? 1 : 0;
        first[1] = in.sets.kind;
    }
    processes.sum(first);
    const bool pieces = first[0] != 0;
    const int kind = static_cast<int>(first[1]);
    if (pieces != p.active) {
        log_message(LOG_ERROR, "the processes read the VTK input %s in different ways.\n", in.sets.geometry.path.c_str());
        done = true;
        return RC_ERROR;
    }
    if (!pieces && vtk_kind_is_unstructured(kind)) {
        p.first_reads = true;
        in.sets.kind = kind;
    } else if (!pieces) {
        if (processes.rank() > 0) {
            p.piece = 0;
            p.pieces = 1;
            opening = MessageBatch{};
            ok = local([&] {
                const CaptureMessages capture(opening);
                return vtk_open_dataset(in);
            });
        }
        log_batch(opening);
        if (!local.agree(processes, ok)) {
            done = true;
            return ok;
        }
        return RC_OK;
    }
    done = true;
    LocalCensus census;
    MessageBatch census_lines;
    ok = local([&] {
        const CaptureMessages capture(census_lines);
        return take_census(in, census);
    });
    // Its lines are the whole's, logged below; its errors are this process's.
    census_lines.drop(LOG_INFO);
    log_batch(census_lines);
    if (!local.agree(processes, ok)) return ok;
    return merge_census(in, census, opening);
}

Status vtk_read_piece_share(VtkInput& in, MeshShare& share) {
    Conversion& c = in.c;
    ConvertState& s = c.state;
    const VtkPieceShare& p = in.pieces;
    const int code = c.pass.type_code;
    const int vtk_type = vtk_cell_type_of_code(code);
    if (vtk_type < 0 || !in.cells.census_done) {
        log_message(LOG_ERROR, "vtk_read_unstructured: element type %d has no VTK cell type, or no census was taken.\n",
                    code);
        return RC_ERROR;
    }
    in.steps_known = false;
    in.reads.drop();
    const int64_t k = vtk_node_counts[vtk_type];
    const int64_t all = s.m_types[code], own = p.own(code), before = p.before(code);
    if (all * k > std::numeric_limits<int32_t>::max()) {
        log_message(LOG_ERROR, "The VTK file %s gives %lld nodes of element type %d, more than node numbers of 32 bits "
                    "can hold.\n", in.sets.geometry.path.c_str(), static_cast<long long>(all * k), code);
        return RC_ERROR;
    }
    log_message(LOG_INFO, "||   read vtk unstr data start.\n");
    MessageBatch lines;
    const Status rc = read_holding_lines(lines, p, [&]() -> Status {
        if (own > 0)
            return with_own_types(in, [&] {
                return vtk_read_unstructured(in, code) && give_corners_their_rows(in) ? RC_OK : RC_ERROR;
            });
        if (p.first_reads || vtk_open_unstructured(in, static_cast<int>(c.param.start_step), code) == RC_OK) {
            // No cell of the pass's type in this process's pieces (or the
            // first process reads for all): an empty share with the kinds of
            // the whole.
            if (p.first_reads) in.sets.layout = VtkArrayLayout{};
            in.sets.first_layout = in.sets.layout;
            // The steps' reads check their counts against this data set's,
            // as against the mesh a share of cells reads.
            if (!p.first_reads && in.sets.geometry.dataset) {
                in.last_uses = VtkLastUses{};
                in.cells.points = in.sets.geometry.dataset->GetNumberOfPoints();
                in.cells.cells = in.sets.geometry.dataset->GetNumberOfCells();
            }
            vtk_set_component_table(in, in.sets.layout.kinds());
            if (in.pieces.adopted) {
                vtk_set_component_table(in, static_cast<int>(in.pieces.kind_names.size()));
                std::copy(in.pieces.kind_names.begin(), in.pieces.kind_names.end(), s.m_component_name.begin());
            }
            release_array(s.m_coords);
            release_array(s.m_node_rows);
            s.m_nrows = 0;
            in.pieces.corner_rows.clear();
            s.m_connections.clear();
            s.m_ids.clear();
            s.m_elemids.clear();
            s.m_materials.clear();
            s.m_nnodes = s.m_nelements = s.m_connectsize = 0;
            s.m_elemcoms = static_cast<int32_t>(k);
            s.m_several_types = 0;
            return RC_OK;
        }
        return RC_ERROR;
    });
    // The line of the pass's counts is the whole's.
    log_with_whole_counts(lines, p, "|||| vtk element type ");
    if (!rc) {
        log_message(LOG_ERROR, "vtk_read_structured_points error.\n");
        return RC_ERROR;
    }
    log_message(LOG_INFO, "|||| vtk element type %d : %lld elements, %lld nodes, %d kinds\n", code,
                static_cast<long long>(all), static_cast<long long>(all * k), s.m_nkinds);
    log_message(LOG_INFO, "||   read vtk unstr data end.\n");

    // The share's elements and nodes are numbered in the whole.
    const int64_t first_node = before * k;
    int32_t* corner = s.m_connections.owned().data();
    for (int64_t i = 0; i < s.m_connectsize; ++i) corner[i] = static_cast<int32_t>(corner[i] + first_node);
    for (size_t n = 0; n < s.m_ids.size(); ++n) s.m_ids[n] = static_cast<int32_t>(first_node + static_cast<int64_t>(n) + 1);
    for (size_t e = 0; e < s.m_elemids.size(); ++e) s.m_elemids[e] = static_cast<int32_t>(before + static_cast<int64_t>(e) + 1);
    s.m_element_type = static_cast<int8_t>(code);
    s.m_elemtypes.assign(static_cast<size_t>(std::max<int64_t>(s.m_nelements, 0)), static_cast<int8_t>(code));
    std::copy(p.box_min, p.box_min + 3, s.m_min);
    std::copy(p.box_max, p.box_max + 3, s.m_max);

    share.nodes = share.connections = all * k;
    share.elements = all;
    share.first_node = first_node;
    share.node_count = own * k;
    share.first_element = before;
    share.element_count = own;
    share.type_counts.fill(0);
    share.type_counts[static_cast<size_t>(code)] = own;
    // The first process read the whole pass: it deals the shares.
    share.dealer = p.first_reads ? 0 : -1;
    // A node search asked for (nodesearch) finds every id at its node.
    if (c.nodesearch) share.ids.node_ids = s.m_ids;
    share.box_given = true;
    std::copy(p.box_min, p.box_min + 3, share.box_min);
    std::copy(p.box_max, p.box_max + 3, share.box_max);
    return RC_OK;
}

Status vtk_read_piece_step(VtkInput& in, int step, MeshShare& share, std::vector<float>& values) {
    Conversion& c = in.c;
    ConvertState& s = c.state;
    const int code = c.pass.type_code;
    const int64_t own = in.pieces.own(code);
    const int64_t k = s.m_elemcoms;
    if (in.pieces.first_reads && own == 0) {
        // The first process reads the step for all and deals it.
        values.clear();
        own_ranges(in, s.m_nkinds, share.step_ranges);
        return RC_OK;
    }
    // The held mesh's nodes and values stay; the share's values are read
    // beside them, as a single process reads those of its whole mesh.
    struct Keep {
        ConvertState& s;
        int64_t nodes;
        NodeValueArray values;
        ~Keep() {
            s.m_nnodes = nodes;
            s.m_values = std::move(values);
        }
    } keep{s, s.m_nnodes, std::move(s.m_values)};
    s.m_nnodes = own * k;
    s.m_values = NodeValueArray{};
    MessageBatch lines;
    // Pieces without cells of the pass's type are read and checked too:
    // their arrays' ranges are the whole's.
    const Status rc =
        read_holding_lines(lines, in.pieces, [&] {
            return read_corner_values(in, [&] { return vtk_read_unstructured_step(in, step, code); });
        });
    log_with_whole_counts(lines, in.pieces);
    if (!rc) {
        log_message(LOG_ERROR, "vtk_read_unstructured_step error.\n");
        return RC_ERROR;
    }
    own_ranges(in, s.m_nkinds, share.step_ranges);
    const size_t n = static_cast<size_t>(own * k * std::max(s.m_nkinds, 0));
    // The values read are the share's, moved rather than copied.
    values.swap(s.m_values.owned());
    values.resize(n, 0.0f);
    // After the pass's last step its data sets are done with (a later pass
    // reads its steps again).
    if (int64_t{step} - static_cast<int32_t>(c.param.start_step) + 1 >= s.m_nsteps) {
        in.sets.current = nullptr;
        in.sets.layout = VtkArrayLayout{};
        in.sets.step = VtkLoaded{};
        if (!s.m_multi_element) in.sets.geometry = VtkLoaded{};
    }
    return RC_OK;
}
