// The files of each step of a VTK input: which files a step has (vtk_file,
// one file per step, or the parts that a collection lists for its time
// step); the reads themselves, through the table of file formats
// (filter_io_vtk_formats.h), as a reading worker or thread performs them;
// and the conversion's side: the start step's data set as the geometry, the
// data set of every later step taken from the reads in flight, and how many
// may be in flight.
#include <sched.h>

#include <algorithm>
#include <exception>
#include <fstream>
#include <new>
#include <thread>
#include <utility>

#include "core/convert_state.h"
#include "core/filter_param.h"
#include "filter_io_vtk_internal.h"
#include "filter_io_vtk_isolation.h"
#include "filter_io_vtk_messages.h"
#include "io/filter_abort.h"
#include "io/filter_log.h"
#include "io/filter_util.h"

VtkNaming vtk_naming(const VtkInput& in) {
    VtkNaming n;
    n.dir = in.sets.dir;
    n.vtk_file = in.c.param.field_file;
    n.in_prefix = in.c.pass.in_prefix;
    n.in_suffix = in.c.param.in_suffix;
    return n;
}

Status vtk_file_name(const VtkNaming& naming, int step, std::string& path) {
    if (!naming.vtk_file.empty()) {
        path = path_join(naming.dir, naming.vtk_file);
    } else if (!naming.in_prefix.empty()) {
        // One file per step: <dir>/<prefix><step, six digits>.<suffix>
        path = strprintf("%s/%s%06d.%s", naming.dir.c_str(), naming.in_prefix.c_str(), step, naming.in_suffix.c_str());
    } else {
        log_message(LOG_ERROR, "no input filename.\n");
        return RC_ERROR;
    }
    return RC_OK;
}

Status vtk_step_files(const VtkNaming& naming, const VtkFileFormat* listing, const VtkTimeSteps& listed, int step,
                      VtkStepFiles& out) {
    out = VtkStepFiles{};
    if (!listing) {
        std::string path;
        if (vtk_file_name(naming, step, path) != RC_OK) return RC_ERROR;
        out.files.push_back(path);
        out.name = path;
        return RC_OK;
    }
    if (step < 0 || static_cast<size_t>(step) >= listed.steps.size()) {
        log_message(LOG_ERROR, "The collection %s has %zu time steps (steps 0 to %lld): it has no step %d.\n",
                    listed.path.c_str(), listed.steps.size(), static_cast<long long>(listed.steps.size()) - 1, step);
        return RC_ERROR;
    }
    out.files = listed.steps[static_cast<size_t>(step)];
    for (const std::string& f : out.files) out.name += (out.name.empty() ? "" : " + ") + f;
    out.listed_by = listing;
    return RC_OK;
}

Status vtk_step_files(const VtkInput& in, int step, VtkStepFiles& out) {
    return vtk_step_files(vtk_naming(in), in.sets.listing, in.sets.steps, step, out);
}

std::string vtk_files_key(const std::vector<std::string>& files) {
    std::string key;
    for (const std::string& f : files) key += f + "\n";
    return key;
}

namespace {

// ---- the reads themselves, in a reading worker or on a reading thread ----

// The format and data-set kind of a step's first file, which a file that
// lists time steps can not be.
VtkFileType first_file_type(const std::string& path) {
    VtkFileType type = vtk_detect_file(path);
    if (type.lists_steps()) {
        log_message(LOG_ERROR, "The VTK file %s is a collection of data sets, which only vtk_file can name.\n",
                    path.c_str());
        type.kind = VTK_KIND_UNKNOWN;
    }
    return type;
}

// Reads the data set of a step's files (their kind must be `kind`) into
// the result: the files' parts, joined into one when there are several.
// `first_type` is the first file's type, detected by the caller.
Status load_step(const VtkStepFiles& step, int kind, const VtkFileType* first_type, VtkReadResult& into) {
    VtkParts parts;
    if (vtk_read_parts(step, kind, first_type, parts) != RC_OK) return RC_ERROR;
    vtkSmartPointer<vtkDataSet> dataset = parts.size() == 1 ? parts.front() : nullptr;
    if (!dataset) {
        // A crash while the parts are joined names them all.
        vtk_isolation_reading(step.name);
        if (step.listed_by->join(parts, step.files, kind, dataset) != RC_OK) return RC_ERROR;
        if (vtk_check_cells(dataset, step.name, kind) != RC_OK) return RC_ERROR;
    }
    into.name = step.name;
    into.dataset = dataset;
    log_message(LOG_INFO, "|||| read vtk file %s : %lld points, %lld cells\n", step.name.c_str(),
                static_cast<long long>(dataset->GetNumberOfPoints()),
                static_cast<long long>(dataset->GetNumberOfCells()));
    return RC_OK;
}

// The input: a file given as vtk_file may list the files of every step (a
// collection); its format is looked at once (its message, if any, written
// once).  Then the start step's data set, the geometry's.
Status open_input(const VtkReadRequest& request, VtkReadResult& out) {
    const VtkNaming& naming = request.naming;
    bool type_known = false;
    VtkFileType type;
    if (!naming.vtk_file.empty()) {
        const std::string given = path_join(naming.dir, naming.vtk_file);
        if (vtk_file_is_readable(given)) {
            type = vtk_detect_file(given);
            if (type.lists_steps()) {
                if (type.format->list_steps(given, request.start_step, request.end_step, out.steps) != RC_OK)
                    return RC_ERROR;
                out.listing = type.format;
            } else {
                type_known = true;
            }
        }
    }
    VtkStepFiles files;
    if (!vtk_step_files(naming, out.listing, out.steps, static_cast<int>(request.start_step), files)) return RC_ERROR;
    if (vtk_check_readable(files.files.front()) != RC_OK) return RC_ERROR;
    if (!type_known) type = first_file_type(files.files.front());
    log_message(LOG_INFO, "param->datasettype: %d\n", type.kind);
    out.kind = type.kind;
    if (type.kind == VTK_KIND_UNKNOWN) {
        log_message(LOG_ERROR, "Dataset type of ( %s) is unknown \n", files.name.c_str());
        return RC_ERROR;
    }
    return load_step(files, type.kind, &type, out);
}

// A later step: its first file must hold the kind of the first step's.
Status read_step(const VtkReadRequest& request, VtkReadResult& out) {
    const VtkStepFiles& files = request.step;
    if (files.files.empty() || vtk_check_readable(files.files.front()) != RC_OK) return RC_ERROR;
    const VtkFileType first = first_file_type(files.files.front());
    if (first.kind != request.kind) {
        log_message(LOG_ERROR, "The VTK file %s of step %d holds a %s, but the first step's file holds a %s.\n",
                    files.name.c_str(), request.step_number, vtk_kind_name(first.kind), vtk_kind_name(request.kind));
        return RC_ERROR;
    }
    out.kind = request.kind;
    return load_step(files, request.kind, &first, out);
}

}  // namespace

VtkReadResult vtk_perform_read(const VtkReadRequest& request, MessageBatch& messages) {
    VtkReadResult out;
    const CaptureMessages capture(messages);
    try {
        out.ok = static_cast<bool>(request.what == VtkReadRequest::open_input ? open_input(request, out)
                                                                              : read_step(request, out));
        if (out.dataset) out.bytes = static_cast<uint64_t>(out.dataset->GetActualMemorySize()) * 1024;
    } catch (const std::bad_alloc&) {
        out.thrown = VtkReadResult::out_of_memory;
    } catch (const FilterAbort& e) {
        out.thrown = VtkReadResult::fatal;
        out.thrown_text = e.what();
    } catch (const std::exception& e) {
        out.thrown = VtkReadResult::other;
        out.thrown_text = e.what();
    }
    if (!out.ok) out.dataset = nullptr;
    return out;
}

// ---- the conversion's side ----

Status vtk_select_step_file(VtkInput& in, int step) {
    VtkDataSets& sets = in.sets;
    VtkStepFiles files;
    if (vtk_step_files(in, step, files) != RC_OK) return RC_ERROR;
    const std::string key = vtk_files_key(files.files);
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
    VtkReadResult result;
    if (!in.reads.take(files.files, result)) {
        in.reads.drop();
        in.reads.read_now(request, result);
    }
    // The next steps are read from now on, while this one is converted.
    vtk_read_ahead_after(in, step, key);
    if (vtk_finish_read(result) != RC_OK) return RC_ERROR;
    sets.step.key = key;
    sets.step.path = result.name;
    sets.step.kind = sets.kind;
    sets.step.dataset = std::move(result.dataset);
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
    VtkReadRequest request;
    request.what = VtkReadRequest::open_input;
    request.naming = vtk_naming(in);
    request.start_step = in.c.param.start_step;
    request.end_step = in.c.param.end_step;
    VtkReadResult result;
    in.reads.read_now(request, result);
    if (vtk_finish_read(result) != RC_OK) return RC_ERROR;
    sets.kind = result.kind;
    sets.listing = result.listing;
    sets.steps = std::move(result.steps);
    VtkStepFiles files;
    if (!vtk_step_files(in, static_cast<int>(in.c.param.start_step), files)) return RC_ERROR;
    sets.geometry.key = vtk_files_key(files.files);
    sets.geometry.path = result.name;
    sets.geometry.kind = sets.kind;
    sets.geometry.dataset = std::move(result.dataset);
    sets.current = &sets.geometry;
    in.reads.set_in_flight(vtk_reads_in_flight(in.c.param, result.bytes));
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
        const std::string key = vtk_files_key(files.files);
        if (key == geometry_key || key == current_key) continue;  // in memory already
        VtkReadRequest request;
        request.what = VtkReadRequest::read_step;
        request.step_number = static_cast<int>(first + t);
        request.step = std::move(files);
        request.kind = in.sets.kind;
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

int vtk_reads_in_flight(const FilterParam& param, uint64_t step_bytes) {
    // Half of the free memory for the reads in flight, the conversion needs
    // the rest (its own arrays, the output's pages); a read holds its step's
    // data set twice while its worker hands it over (VTK's, and the memory
    // file's), once afterwards.
    int n = usable_cores();
    if (const uint64_t free = memory_available(); free > 0 && step_bytes > 0)
        n = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(n), free / 2 / (2 * step_bytes)));
    if (param.vtk_reads > 0) n = std::min(n, static_cast<int>(param.vtk_reads));
    return std::max(n, 1);
}
