// Reading the next steps' VTK files while a step is converted (see
// VtkReadAhead in filter_io_vtk_internal.h).
#include <algorithm>
#include <mutex>
#include <system_error>
#include <utility>

#include "core/convert_state.h"
#include "core/filter_param.h"
#include "filter_io_vtk_internal.h"
#include "io/filter_log.h"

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

// One read: the files as the conversion reads them, every message kept here.
// True, with the parts, when nothing at all was said.
bool read_quietly(const std::vector<std::string>& files, int kind, std::vector<vtkSmartPointer<vtkDataSet>>& parts) {
    MessageBatch messages;
    const CaptureMessages capture(messages);
    const VtkReadingAheadScope own_messages;
    try {
        for (const std::string& path : files) {
            if (!vtk_file_is_readable(path)) return false;
            VtkFileType type{VtkFileFormat::legacy, kind};
            if (vtk_file_looks_like_xml(path)) type = vtk_file_type(path);
            if (type.format == VtkFileFormat::collection || type.kind != kind) return false;
            vtkSmartPointer<vtkDataSet> part;
            if (vtk_read_file(path, type, part) != RC_OK || vtk_check_cells(part, path, kind) != RC_OK ||
                !messages.empty())
                return false;
            parts.push_back(part);
        }
        return messages.empty();
    } catch (...) {
        // Exhausted memory or any other failure: the step's conversion
        // reads the files itself and reports what happens then.
        return false;
    }
}

}  // namespace

VtkReadAhead::Read* VtkReadAhead::find(const std::vector<std::string>& files) {
    for (Read& r : reads_)
        if (r.files == files) return &r;
    return nullptr;
}

void VtkReadAhead::request(std::vector<std::string> files, int kind) {
    std::lock_guard<std::mutex> hold(lock_);
    if (stopping_ || find(files)) return;
    Read r;
    r.files = std::move(files);
    r.kind = kind;
    reads_.push_back(std::move(r));
    if (!thread_.joinable()) {
        // A thread that cannot be started reads nothing ahead.
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            reads_.clear();
            return;
        }
    }
    changed_.notify_all();
}

void VtkReadAhead::run() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        auto next = [&]() -> Read* {
            for (Read& r : reads_)
                if (!r.done) return &r;
            return nullptr;
        };
        changed_.wait(hold, [&] { return stopping_ || !retired_.empty() || next() != nullptr; });
        if (!retired_.empty()) {
            std::vector<vtkSmartPointer<vtkDataSet>> going;
            going.swap(retired_);
            hold.unlock();
            {
                MessageBatch quiet;
                const CaptureMessages capture(quiet);
                going.clear();
            }
            hold.lock();
            continue;
        }
        if (stopping_) return;
        // The read is done without the lock.  Its entry stays where it is
        // meanwhile: entries are added at the back (which moves none), and
        // only entries that are done are taken off.
        Read* r = next();
        hold.unlock();
        std::vector<vtkSmartPointer<vtkDataSet>> parts;
        const bool clean = read_quietly(r->files, r->kind, parts);
        hold.lock();
        r->parts = std::move(parts);
        r->clean = clean;
        r->done = true;
        changed_.notify_all();
    }
}

bool VtkReadAhead::take(const std::vector<std::string>& files, std::vector<vtkSmartPointer<vtkDataSet>>& parts) {
    std::unique_lock<std::mutex> hold(lock_);
    // Entries are added and taken off by the conversion's thread only (this
    // one): the entry stays while it is waited for.
    Read* r = find(files);
    if (!r) return false;
    changed_.wait(hold, [r] { return r->done; });
    const bool usable = r->clean && r->parts.size() == files.size();
    if (usable) parts = std::move(r->parts);
    // This read and those before it are gone; their data sets are let go on
    // the thread.
    while (!reads_.empty()) {
        const bool last = &reads_.front() == r;
        for (auto& part : reads_.front().parts) retired_.push_back(std::move(part));
        reads_.pop_front();
        if (last) break;
    }
    if (!retired_.empty()) changed_.notify_all();
    return usable;
}

void VtkReadAhead::retire(vtkSmartPointer<vtkDataSet> dataset) {
    if (!dataset) return;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (thread_.joinable() && !stopping_) {
            retired_.push_back(std::move(dataset));
            changed_.notify_all();
            return;
        }
    }
    dataset = nullptr;  // no thread: let go here
}

void VtkReadAhead::drop() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
        changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> hold(lock_);
    reads_.clear();
    retired_.clear();
    stopping_ = false;
}

void vtk_read_ahead_after(VtkInput& in, int step, const std::string& current_key) {
    if (!in.steps_known || in.c.param.vtk_read_ahead == 0) return;
    const int32_t first = static_cast<int32_t>(in.c.param.start_step);
    const std::string geometry_key = in.m.geometry.loaded() ? in.m.geometry.key : std::string();
    // One file named for every step holds them all: nothing to read ahead.
    if (!in.m.is_collection && !in.c.param.field_file.empty()) return;
    const int64_t steps = int64_t{static_cast<int32_t>(in.c.param.end_step)} - first + 1;
    int queued = 0;
    for (int64_t t = std::max(int64_t{step} - first + 1, in.c.share.first_step);
         t < steps && in.c.share.has_step(t) && queued < kVtkStepsReadAhead; ++t) {
        std::vector<std::string> files;
        if (!step_files_quietly(in, static_cast<int>(first + t), files)) return;
        const std::string key = vtk_files_key(files);
        if (key == geometry_key || key == current_key) continue;  // in memory already
        in.ahead.request(std::move(files), in.m.m_vtk_datasettype);
        ++queued;
    }
}
