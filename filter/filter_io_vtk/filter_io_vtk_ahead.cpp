// Reading the next step's VTK files while a step is converted (see
// VtkReadAhead in filter_io_vtk_internal.h).
#include <algorithm>
#include <system_error>
#include <utility>

#include "convert_state.h"
#include "filter_io_vtk_internal.h"
#include "filter_log.h"
#include "filter_param.h"

namespace {

// The files of a step, with no message and the state's file name kept: a
// step that cannot be named is simply not read ahead, and its conversion
// gives the message.
bool step_files_quietly(VtkInput& in, int step, std::vector<std::string>& files) {
    const std::string name = in.c.state.filename;
    MessageBatch dropped;
    bool ok = false;
    {
        const CaptureMessages capture(dropped);
        ok = vtk_step_files(in, step, files) == RC_OK;
    }
    in.c.state.filename = name;
    return ok && !files.empty();
}

std::string key_of(const std::vector<std::string>& files) {
    std::string key;
    for (const std::string& f : files) key += f + "\n";
    return key;
}

}  // namespace

void VtkReadAhead::start(std::vector<std::string> files, int kind) {
    drop();
    files_ = std::move(files);
    // The thread owns what it fills until it is joined: the files and kind
    // are copies, the parts and the flag its results.  A thread that cannot
    // be started reads nothing ahead.
    try {
        thread_ = std::thread([this, kind] { read(kind); });
    } catch (const std::system_error&) {
        files_.clear();
    }
}

void VtkReadAhead::read(int kind) {
    MessageBatch messages;
    const CaptureMessages capture(messages);
    const VtkReadingAheadScope own_messages;
    try {
        std::vector<vtkSmartPointer<vtkDataSet>> parts;
        for (const std::string& path : files_) {
            if (!vtk_file_is_readable(path)) return;
            VtkFileType type{VtkFileFormat::legacy, kind};
            if (vtk_file_looks_like_xml(path)) type = vtk_file_type(path);
            if (type.format == VtkFileFormat::collection || type.kind != kind) return;
            vtkSmartPointer<vtkDataSet> part;
            if (vtk_read_file(path, type, part) != RC_OK || vtk_check_cells(part, path, kind) != RC_OK ||
                !messages.empty())
                return;
            parts.push_back(part);
        }
        parts_ = std::move(parts);
        clean_ = messages.empty();
    } catch (...) {
        // Exhausted memory or any other failure: the step's conversion
        // reads the files itself and reports what happens then.
        parts_.clear();
        clean_ = false;
    }
}

bool VtkReadAhead::take(const std::vector<std::string>& files, std::vector<vtkSmartPointer<vtkDataSet>>& parts) {
    if (thread_.joinable()) thread_.join();
    const bool usable = clean_ && files == files_ && parts_.size() == files.size();
    if (usable) parts = std::move(parts_);
    drop();
    return usable;
}

void VtkReadAhead::drop() {
    if (thread_.joinable()) thread_.join();
    files_.clear();
    parts_.clear();
    clean_ = false;
}

void vtk_read_ahead_after(VtkInput& in, int step, const std::string& current_key) {
    if (!in.steps_known || in.c.param.vtk_read_ahead == 0) return;
    const int32_t first = static_cast<int32_t>(in.c.param.start_step);
    const std::string geometry_key = in.m.geometry.loaded() ? in.m.geometry.key : std::string();
    // One file named for every step holds them all: nothing to read ahead.
    if (!in.m.is_collection && !in.c.param.field_file.empty()) return;
    const int64_t steps = int64_t{static_cast<int32_t>(in.c.param.end_step)} - first + 1;
    for (int64_t t = std::max(int64_t{step} - first + 1, in.c.share.first_step); t < steps && in.c.share.has_step(t);
         ++t) {
        std::vector<std::string> files;
        if (!step_files_quietly(in, static_cast<int>(first + t), files)) return;
        const std::string key = key_of(files);
        if (key == geometry_key || key == current_key) continue;  // in memory already
        if (!in.ahead.reads(files)) in.ahead.start(std::move(files), in.m.m_vtk_datasettype);
        return;
    }
}
