// The files of each step of a VTK input: vtk_file, one file per step
// ("<dir>/<prefix><step %06d>.<suffix>"), the parts that a collection
// lists for its time step, or the time step inside the one file of a
// format that holds its time steps.
#include "core/filter_param.h"
#include "filter_io_vtk_internal.h"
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
    out.listed_by = listing;
    if (listed.in_file) {
        out.time_index = step;
        out.name = vtk_time_step_name(listed, step);
        return RC_OK;
    }
    for (const std::string& f : out.files) out.name += (out.name.empty() ? "" : " + ") + f;
    return RC_OK;
}

Status vtk_step_files(const VtkInput& in, int step, VtkStepFiles& out) {
    if (vtk_step_files(vtk_naming(in), in.sets.listing, in.sets.steps, step, out) != RC_OK) return RC_ERROR;
    out.arrays = in.sets.arrays;
    return RC_OK;
}
