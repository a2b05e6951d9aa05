// Reading the next steps' VTK files while a step is converted (see
// VtkReadAhead in filter_io_vtk_internal.h).
#include <algorithm>
#include <mutex>
#include <system_error>
#include <utility>

#include "filter_io_vtk_internal.h"
#include "filter_io_vtk_messages.h"
#include "io/filter_log.h"

namespace {

// One read: the step's files as the conversion reads them, every message
// kept here.  True, with the parts, when nothing at all was said.
bool read_quietly(const VtkStepFiles& step, int kind, VtkParts& parts) {
    MessageBatch messages;
    const CaptureMessages capture(messages);
    const VtkReadingAheadScope own_messages;
    try {
        return vtk_read_parts(step, kind, nullptr, parts) == RC_OK && messages.empty();
    } catch (...) {
        // Exhausted memory or any other failure: the step's conversion
        // reads the files itself and reports what happens then.
        return false;
    }
}

}  // namespace

VtkReadAhead::Read* VtkReadAhead::find(const std::vector<std::string>& files) {
    for (Read& r : reads_)
        if (r.step.files == files) return &r;
    return nullptr;
}

void VtkReadAhead::request(VtkStepFiles step, int kind) {
    std::lock_guard<std::mutex> hold(lock_);
    if (stopping_ || find(step.files)) return;
    Read r;
    r.step = std::move(step);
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
        VtkParts parts;
        const bool clean = read_quietly(r->step, r->kind, parts);
        hold.lock();
        r->parts = std::move(parts);
        r->clean = clean;
        r->done = true;
        changed_.notify_all();
    }
}

bool VtkReadAhead::take(const std::vector<std::string>& files, VtkParts& parts) {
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
