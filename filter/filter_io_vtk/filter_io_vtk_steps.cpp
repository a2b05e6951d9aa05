// The conversion's side of the steps of a VTK input: the start step's data
// set as the geometry, the data set of every later step taken from the
// reads in flight (filter_io_vtk_ahead.cpp), and how many may be in flight.
// Which files a step has is in filter_io_vtk_step_files.cpp, the read of
// them in filter_io_vtk_read.cpp.
#include <sched.h>

#include <algorithm>
#include <exception>
#include <fstream>
#include <new>
#include <thread>
#include <utility>

#include <vtkAbstractArray.h>
#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkDataSet.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkUnstructuredGrid.h>

#include "core/convert_state.h"
#include "core/filter_param.h"
#include "filter_io_vtk_internal.h"
#include "filter_io_vtk_isolation.h"
#include "filter_io_vtk_messages.h"
#include "io/filter_abort.h"
#include "io/filter_log.h"
#include "io/filter_util.h"

namespace {

// The data set a read handed over, as the loaded data set of the files
// whose key is `key`.
void take_read(VtkLoaded& loaded, std::string key, int kind, VtkReadResult& result) {
    loaded.key = std::move(key);
    loaded.path = result.name;
    loaded.kind = kind;
    loaded.dataset = std::move(result.dataset);
    loaded.points = result.points;
    loaded.cells = result.cells;
}

}  // namespace

Status vtk_select_step_file(VtkInput& in, int step) {
    VtkDataSets& sets = in.sets;
    VtkStepFiles files;
    if (vtk_step_files(in, step, files) != RC_OK) return RC_ERROR;
    const std::string key = vtk_step_key(files);
    if (sets.geometry.loaded() && key == sets.geometry.key) {
        sets.current = &sets.geometry;
        vtk_read_ahead_after(in, step, key);
        return RC_OK;
    }
    if (sets.step.loaded() && key == sets.step.key) {
        sets.current = &sets.step;
        vtk_read_ahead_after(in, step, key);
        return RC_OK;
    }
    // The data set of the step before goes first.
    sets.current = nullptr;
    sets.step = VtkLoaded{};
    VtkReadRequest request;
    request.what = VtkReadRequest::read_step;
    request.step_number = step;
    request.step = files;
    request.kind = sets.kind;
    vtk_request_pieces(in.pieces, request);
    request.values_only = vtk_kind_is_unstructured(sets.kind) ? 1 : 0;
    VtkReadResult result;
    if (!in.reads.take(files, result)) {
        in.reads.drop();
        in.reads.read_now(request, result);
    }
    // The next steps are read from now on, while this one is converted.
    vtk_read_ahead_after(in, step, key);
    if (vtk_finish_read(result) != RC_OK) return RC_ERROR;
    take_read(sets.step, key, sets.kind, result);
    sets.current = &sets.step;
    return RC_OK;
}

Status vtk_open_dataset(VtkInput& in) {
    vtk_install_output_window();
    in.sets = VtkDataSets{};
    in.grid = VtkGridSizes{};
    in.cells = VtkCellTables{};
    VtkDataSets& sets = in.sets;
    sets.dir = in.c.pass.in_dir;
    in.reads.set_isolated(in.c.param.vtk_isolation != 0 && VtkReadingServer::get() != nullptr);
    if (!in.c.param.vtk_arrays.empty() && vtk_parse_array_list(in.c.param.vtk_arrays, sets.arrays) != RC_OK)
        return RC_ERROR;
    VtkReadRequest request;
    request.what = VtkReadRequest::open_input;
    request.naming = vtk_naming(in);
    request.start_step = in.c.param.start_step;
    request.end_step = in.c.param.end_step;
    request.arrays = sets.arrays;
    // Several processes that hold the mesh in parts ask for their pieces.
    request.piece = in.pieces.piece;
    request.pieces = in.pieces.pieces;
    VtkReadResult result;
    in.reads.read_now(request, result);
    in.pieces.active = result.in_pieces;
    if (vtk_finish_read(result) != RC_OK) return RC_ERROR;
    sets.kind = result.kind;
    sets.listing = result.listing;
    sets.steps = std::move(result.steps);
    VtkStepFiles files;
    if (!vtk_step_files(in, static_cast<int>(in.c.param.start_step), files)) return RC_ERROR;
    take_read(sets.geometry, vtk_step_key(files), sets.kind, result);
    sets.current = &sets.geometry;
    const uint64_t model = sets.geometry.dataset
                               ? vtk_conversion_bytes(*sets.geometry.dataset, in.c.param.vtk_shared_nodes != 0)
                               : 0;
    in.reads.set_in_flight(vtk_reads_in_flight(in.c.param, result.bytes, model));
    return RC_OK;
}

bool vtk_is_structured(const VtkInput& in) { return vtk_kind_is_structured(in.sets.kind); }

Status vtk_check_same_arrays(const VtkInput& in, int step) {
    if (in.sets.layout.same_shape(in.sets.first_layout)) return RC_OK;
    log_message(LOG_ERROR, "The VTK file %s of step %d has other point or cell arrays than the first step's file.\n",
                in.sets.current->path.c_str(), step);
    return RC_ERROR;
}

namespace {

// The files of a step, with no message: a step that cannot be named is
// simply not read ahead, and its conversion gives the message.
bool step_files_quietly(const VtkInput& in, int step, VtkStepFiles& files) {
    MessageBatch dropped;
    const CaptureMessages capture(dropped);
    return vtk_step_files(in, step, files) == RC_OK && !files.files.empty();
}

}  // namespace

namespace {

// The last use of each key among this process's steps of the pass, made
// once for its share of the steps.
const VtkLastUses& last_uses(VtkInput& in) {
    VtkLastUses& uses = in.last_uses;
    const int32_t first = static_cast<int32_t>(in.c.param.start_step);
    const int64_t steps = int64_t{static_cast<int32_t>(in.c.param.end_step)} - first + 1;
    const int64_t begin = std::max<int64_t>(in.c.share.first_step, 0);
    const int64_t end = std::min<int64_t>(in.c.share.step_end, steps);
    if (uses.first == begin && uses.end == end) return uses;
    uses = VtkLastUses{begin, end, true, {}};
    for (int64_t t = begin; t < end; ++t) {
        VtkStepFiles files;
        if (!step_files_quietly(in, static_cast<int>(first + t), files)) {
            uses.known = false;
            break;
        }
        uses.of_key[vtk_step_key(files)] = t;
    }
    return uses;
}

}  // namespace

void vtk_release_done_data_sets(VtkInput& in, int step, bool keep_geometry) {
    VtkDataSets& sets = in.sets;
    bool step_done = sets.step.loaded() && sets.current == &sets.step;
    bool geometry_done = !keep_geometry && sets.geometry.loaded();
    if (!step_done && !geometry_done) return;
    const VtkLastUses& uses = last_uses(in);
    if (!uses.known) return;
    // Whether a step after this one reads the key's files.
    const int64_t now = int64_t{step} - static_cast<int32_t>(in.c.param.start_step);
    auto used_later = [&](const std::string& key) {
        const auto at = uses.of_key.find(key);
        return at != uses.of_key.end() && at->second > now;
    };
    step_done = step_done && !used_later(sets.step.key);
    geometry_done = geometry_done && !used_later(sets.geometry.key);
    if (step_done || (geometry_done && sets.current == &sets.geometry)) {
        sets.current = nullptr;
        sets.layout = VtkArrayLayout{};
    }
    if (step_done) sets.step = VtkLoaded{};
    if (geometry_done) {
        sets.geometry.dataset = nullptr;
        // The steps are checked against the shape of its arrays only.
        for (auto* arrays : {&sets.first_layout.point_arrays, &sets.first_layout.cell_arrays})
            for (VtkValueArray& a : *arrays) a.array = nullptr;
    }
}

void vtk_read_ahead_after(VtkInput& in, int step, const std::string& current_key) {
    if (!in.steps_known || in.c.param.vtk_read_ahead == 0) return;
    const int wanted = in.reads.in_flight();
    const int32_t first = static_cast<int32_t>(in.c.param.start_step);
    const std::string geometry_key = in.sets.geometry.loaded() ? in.sets.geometry.key : std::string();
    // One file named for every step holds them all: nothing to read ahead.
    if (!in.sets.listing && !in.c.param.field_file.empty()) return;
    const int64_t steps = int64_t{static_cast<int32_t>(in.c.param.end_step)} - first + 1;
    int queued = 0;
    for (int64_t t = std::max(int64_t{step} - first + 1, in.c.share.first_step);
         t < steps && in.c.share.has_step(t) && queued < wanted; ++t) {
        VtkStepFiles files;
        if (!step_files_quietly(in, static_cast<int>(first + t), files)) return;
        const std::string key = vtk_step_key(files);
        if (key == geometry_key || key == current_key) continue;  // in memory already
        VtkReadRequest request;
        request.what = VtkReadRequest::read_step;
        request.step_number = static_cast<int>(first + t);
        request.step = std::move(files);
        request.kind = in.sets.kind;
        vtk_request_pieces(in.pieces, request);
        request.values_only = vtk_kind_is_unstructured(in.sets.kind) ? 1 : 0;
        in.reads.request(std::move(request));
        ++queued;
    }
}

namespace {

// The memory the machine can give without swapping (MemAvailable), in
// bytes; 0 when it is not known.
uint64_t memory_available() {
    std::ifstream meminfo("/proc/meminfo");
    std::string name;
    uint64_t kib = 0;
    std::string unit;
    while (meminfo >> name >> kib) {
        std::getline(meminfo, unit);
        if (name == "MemAvailable:") return kib * 1024;
    }
    return 0;
}

// The cores this process may run on.
int usable_cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

}  // namespace

uint64_t vtk_conversion_bytes(vtkDataSet& dataset, bool shared_nodes) {
    const auto points = static_cast<uint64_t>(dataset.GetNumberOfPoints());
    const auto cells = static_cast<uint64_t>(dataset.GetNumberOfCells());
    uint64_t corners = 0;
    if (auto* grid = vtkUnstructuredGrid::SafeDownCast(&dataset); grid && grid->GetCells()) {
        corners = static_cast<uint64_t>(grid->GetCells()->GetNumberOfConnectivityIds());
    } else if (auto* poly = vtkPolyData::SafeDownCast(&dataset)) {
        for (vtkCellArray* a : {poly->GetVerts(), poly->GetLines(), poly->GetPolys(), poly->GetStrips()})
            if (a) corners += static_cast<uint64_t>(a->GetNumberOfConnectivityIds());
    } else {
        corners = cells * static_cast<uint64_t>(std::max(dataset.GetMaxCellSize(), 1));
    }
    uint64_t components = 0;
    for (vtkFieldData* data : {static_cast<vtkFieldData*>(dataset.GetPointData()),
                               static_cast<vtkFieldData*>(dataset.GetCellData())})
        for (int i = 0; data && i < data->GetNumberOfArrays(); ++i)
            if (vtkAbstractArray* a = data->GetAbstractArray(i))
                components += static_cast<uint64_t>(std::max(a->GetNumberOfComponents(), 1));
    const uint64_t nodes = shared_nodes ? points : corners;
    return 12 * nodes + 4 * corners + 4 * components * nodes;
}

int vtk_reads_in_flight(const FilterParam& param, uint64_t step_bytes, uint64_t conversion_bytes) {
    // A read holds a data set as large as the start step's while VTK reads
    // it, the conversion about conversion_bytes: the reads in flight
    // together hold no more than the conversion does, so that the process
    // tree stays near twice the conversion's own memory (each further read
    // adds a data set and gains less time). Yet two where the cores allow:
    // with one, the reads of the steps follow one another and the
    // conversion waits for each (1.5-1.8 times slower at 8M hexahedra), so a
    // conversion that holds less than two data sets (with shared nodes)
    // still reads side by side.
    // vtk_reads, when set, takes the place of this bound.
    int n = usable_cores();
    if (param.vtk_reads > 0)
        n = std::min(n, static_cast<int>(param.vtk_reads));
    else if (step_bytes > 0 && conversion_bytes > 0)
        n = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(n),
                                                std::max<uint64_t>(2, conversion_bytes / step_bytes)));
    // Half of the free memory for the reads in flight, the conversion needs
    // the rest (its own arrays, the output's pages); a read holds its step's
    // data set twice while its worker hands it over (VTK's, and the memory
    // file's), once afterwards -- a later step of an unstructured data set
    // VTK's while it is read, and its arrays alone afterwards (values_only).
    if (const uint64_t free = memory_available(); free > 0 && step_bytes > 0)
        n = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(n), free / 2 / (2 * step_bytes)));
    return std::max(n, 1);
}
