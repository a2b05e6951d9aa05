// The files of each step of a VTK input: which files a step has (vtk_file,
// one file per step, or the parts that a collection lists for its time
// step), the start step's data set as the geometry, and the data set of
// every later step, taken from the read ahead or read through the table of
// file formats (filter_io_vtk_formats.h).
#include <algorithm>
#include <utility>

#include "core/convert_state.h"
#include "core/filter_param.h"
#include "filter_io_vtk_internal.h"
#include "filter_io_vtk_messages.h"
#include "io/filter_log.h"
#include "io/filter_util.h"

Status vtk_file_name(const VtkInput& in, int step, std::string& path) {
    if (!in.c.param.field_file.empty()) {
        path = path_join(in.sets.dir, in.c.param.field_file);
    } else if (!in.c.pass.in_prefix.empty()) {
        // One file per step: <dir>/<prefix><step, six digits>.<suffix>
        path = strprintf("%s/%s%06d.%s", in.sets.dir.c_str(), in.c.pass.in_prefix.c_str(), step,
                         in.c.param.in_suffix.c_str());
    } else {
        log_message(LOG_ERROR, "no input filename.\n");
        return RC_ERROR;
    }
    return RC_OK;
}

Status vtk_step_files(const VtkInput& in, int step, VtkStepFiles& out) {
    out = VtkStepFiles{};
    if (!in.sets.listing) {
        std::string path;
        if (vtk_file_name(in, step, path) != RC_OK) return RC_ERROR;
        out.files.push_back(path);
        out.name = path;
        return RC_OK;
    }
    const VtkTimeSteps& listed = in.sets.steps;
    if (step < 0 || static_cast<size_t>(step) >= listed.steps.size()) {
        log_message(LOG_ERROR, "The collection %s has %zu time steps (steps 0 to %lld): it has no step %d.\n",
                    listed.path.c_str(), listed.steps.size(), static_cast<long long>(listed.steps.size()) - 1, step);
        return RC_ERROR;
    }
    out.files = listed.steps[static_cast<size_t>(step)];
    for (const std::string& f : out.files) out.name += (out.name.empty() ? "" : " + ") + f;
    out.listed_by = in.sets.listing;
    return RC_OK;
}

std::string vtk_files_key(const std::vector<std::string>& files) {
    std::string key;
    for (const std::string& f : files) key += f + "\n";
    return key;
}

namespace {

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
// `into`: the files' parts, joined into one when there are several.
// `ready`, when given, holds the data set of every file as read ahead,
// kinds and cells checked: the files are not handed to VTK again (but must
// still be there).  `first_type` is the first file's type when the caller
// detected it.
Status load_step(const VtkStepFiles& step, int kind, const VtkFileType* first_type, VtkLoaded& into,
                 const VtkParts* ready) {
    into = VtkLoaded{};  // the earlier data set goes first
    VtkParts parts;
    if (ready) {
        for (const std::string& path : step.files)
            if (vtk_check_readable(path) != RC_OK) return RC_ERROR;
        parts = *ready;
    } else if (vtk_read_parts(step, kind, first_type, parts) != RC_OK) {
        return RC_ERROR;
    }
    vtkSmartPointer<vtkDataSet> dataset = parts.size() == 1 ? parts.front() : nullptr;
    if (!dataset) {
        if (step.listed_by->join(parts, step.files, kind, dataset) != RC_OK) return RC_ERROR;
        if (vtk_check_cells(dataset, step.name, kind) != RC_OK) return RC_ERROR;
    }
    into.key = vtk_files_key(step.files);
    into.path = step.name;
    into.kind = kind;
    into.dataset = dataset;
    log_message(LOG_INFO, "|||| read vtk file %s : %lld points, %lld cells\n", step.name.c_str(),
                static_cast<long long>(dataset->GetNumberOfPoints()),
                static_cast<long long>(dataset->GetNumberOfCells()));
    return RC_OK;
}

}  // namespace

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
    sets.current = nullptr;
    // The data sets read ahead are used when exactly these files were read
    // without a message.  Otherwise this thread reads them, and files are
    // handed to VTK by one thread at a time: the reading ahead stops first.
    VtkParts ready;
    const bool have_ready = in.ahead.take(files.files, ready);
    if (!have_ready) in.ahead.drop();
    if (vtk_check_readable(files.files.front()) != RC_OK) return RC_ERROR;
    const int kind = sets.kind;
    VtkFileType first;
    if (have_ready && files.files.size() == 1) {
        // Nothing more of this step goes to VTK (its one file is checked and
        // read): the next step can be read from now on, while the data set
        // read before is released and this one made current.
        vtk_read_ahead_after(in, step, key);
    } else if (!have_ready) {
        first = first_file_type(files.files.front());
        if (first.kind != kind) {
            log_message(LOG_ERROR, "The VTK file %s of step %d holds a %s, but the first step's file holds a %s.\n",
                        files.name.c_str(), step, vtk_kind_name(first.kind), vtk_kind_name(kind));
            return RC_ERROR;
        }
    }
    // The data set of the step before goes on the reading thread.
    in.ahead.retire(std::move(sets.step.dataset));
    if (load_step(files, kind, have_ready ? nullptr : &first, sets.step, have_ready ? &ready : nullptr) != RC_OK)
        return RC_ERROR;
    sets.current = &sets.step;
    vtk_read_ahead_after(in, step, key);
    return RC_OK;
}

Status vtk_open_dataset(VtkInput& in) {
    vtk_install_output_window();
    in.sets = VtkDataSets{};
    in.grid = VtkGridSizes{};
    in.cells = VtkCellTables{};
    VtkDataSets& sets = in.sets;
    sets.dir = in.c.pass.in_dir;
    // A file given as vtk_file may list the files of every step (a
    // collection); its format is looked at once (its message, if any,
    // written once).
    bool type_known = false;
    VtkFileType type;
    if (!in.c.param.field_file.empty()) {
        const std::string given = path_join(sets.dir, in.c.param.field_file);
        if (vtk_file_is_readable(given)) {
            type = vtk_detect_file(given);
            if (type.lists_steps()) {
                if (type.format->list_steps(given, in.c.param.start_step, in.c.param.end_step, sets.steps) != RC_OK)
                    return RC_ERROR;
                sets.listing = type.format;
            } else {
                type_known = true;
            }
        }
    }
    VtkStepFiles files;
    if (!vtk_step_files(in, static_cast<int>(in.c.param.start_step), files)) return RC_ERROR;
    if (vtk_check_readable(files.files.front()) != RC_OK) return RC_ERROR;
    if (!type_known) type = first_file_type(files.files.front());
    log_message(LOG_INFO, "param->datasettype: %d\n", type.kind);
    sets.kind = type.kind;
    if (type.kind == VTK_KIND_UNKNOWN) {
        log_message(LOG_ERROR, "Dataset type of ( %s) is unknown \n", files.name.c_str());
        return RC_ERROR;
    }
    if (!load_step(files, type.kind, &type, sets.geometry, nullptr)) return RC_ERROR;
    sets.current = &sets.geometry;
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
    const int32_t first = static_cast<int32_t>(in.c.param.start_step);
    const std::string geometry_key = in.sets.geometry.loaded() ? in.sets.geometry.key : std::string();
    // One file named for every step holds them all: nothing to read ahead.
    if (!in.sets.listing && !in.c.param.field_file.empty()) return;
    const int64_t steps = int64_t{static_cast<int32_t>(in.c.param.end_step)} - first + 1;
    int queued = 0;
    for (int64_t t = std::max(int64_t{step} - first + 1, in.c.share.first_step);
         t < steps && in.c.share.has_step(t) && queued < kVtkStepsReadAhead; ++t) {
        VtkStepFiles files;
        if (!step_files_quietly(in, static_cast<int>(first + t), files)) return;
        const std::string key = vtk_files_key(files.files);
        if (key == geometry_key || key == current_key) continue;  // in memory already
        in.ahead.request(std::move(files), in.sets.kind);
        ++queued;
    }
}
