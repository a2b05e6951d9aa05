// The reads of a VTK input, several in flight, through the reading server
// or on threads (see VtkStepReads in filter_io_vtk_internal.h).
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "filter_io_vtk_internal.h"
#include "filter_io_vtk_isolation.h"
#include "io/filter_abort.h"
#include "io/filter_interrupt.h"
#include "io/filter_log.h"

struct VtkStepReads::Read {
    uint64_t id = 0;
    VtkReadRequest request;
    enum State { queued, running, done } state = queued;
    bool abandoned = false;  // given up: its result is let go when it comes
    VtkReadResult result;
};

namespace {

// Read numbers are unique in the process, so that an outcome of a read
// given up by an earlier input is never taken for a later one's.
std::atomic<uint64_t> g_next_read{1};

// How often a wait looks at the interrupt flag.
constexpr int kWaitSliceMs = 100;

// The name of what a read reads, for messages about it.
std::string read_name(const VtkReadRequest& request) {
    if (request.what == VtkReadRequest::read_step) return request.step.name;
    const VtkNaming& n = request.naming;
    if (!n.vtk_file.empty()) return n.dir + "/" + n.vtk_file;
    return n.dir + "/" + n.in_prefix + "*." + n.in_suffix;
}

// The request's bytes in a memfd for the server.
int request_memfd(const VtkReadRequest& request) {
    const std::string bytes = vtk_encode_request(request);
    const int fd = memfd_create("zolk-vtk-request", MFD_CLOEXEC);
    if (fd < 0) return -1;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            close(fd);
            return -1;
        }
        done += static_cast<size_t>(w);
    }
    return fd;
}

// A read that did not give a result: its message after those of the
// worker, and the conversion ends there (vtk_finish_read).
void fail_read(VtkReadResult& result, const std::string& message) {
    result.ok = false;
    result.dataset = nullptr;
    result.thrown = VtkReadResult::fatal;
    result.thrown_text = "the VTK read failed";
    result.messages.add(LOG_ERROR, message);
}

// What became of a read the server was asked for, as its result.
void take_outcome(VtkServedRead& served, const VtkReadRequest& request, VtkReadResult& result) {
    result = VtkReadResult{};
    if (served.journal_fd >= 0) vtk_read_journal(served.journal_fd, result.messages);
    const std::string file = served.file.empty() ? read_name(request) : served.file;
    switch (served.outcome) {
        case VtkServedRead::done: {
            std::string why;
            if (served.result_fd < 0 || vtk_read_result(served.result_fd, result, why) != RC_OK)
                fail_read(result, "the VTK reading process gave no usable result for " + read_name(request) + " (" +
                                      (served.result_fd < 0 ? std::string("none was sent") : why) + ").\n");
            break;
        }
        case VtkServedRead::signalled:
            fail_read(result, "the VTK library failed on " + file + " (signal " + std::to_string(served.code) +
                                  "): the file is malformed\n");
            break;
        case VtkServedRead::exited:
            fail_read(result, "the VTK library failed on " + file + " (exit status " + std::to_string(served.code) +
                                  "): the file is malformed\n");
            break;
        default:
            fail_read(result, "can not start a VTK reading process for " + read_name(request) + ": " +
                                  std::strerror(served.code) + " (vtk_isolation=0 reads without it).\n");
            break;
    }
    for (int fd : {served.journal_fd, served.result_fd})
        if (fd >= 0) close(fd);
    served.journal_fd = served.result_fd = -1;
}

}  // namespace

VtkStepReads::~VtkStepReads() {
    drop();
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
        changed_.notify_all();
    }
    for (std::thread& t : threads_) t.join();
}

std::shared_ptr<VtkStepReads::Read> VtkStepReads::find(const VtkStepFiles& step) {
    const std::string key = vtk_step_key(step);
    for (const auto& r : reads_)
        if (vtk_step_key(r->request.step) == key) return r;
    return nullptr;
}

void VtkStepReads::request(VtkReadRequest request) {
    std::unique_lock<std::mutex> hold(lock_);
    if (find(request.step)) return;
    auto r = std::make_shared<Read>();
    r->id = g_next_read++;
    r->request = std::move(request);
    reads_.push_back(std::move(r));
    if (isolated_) {
        hold.unlock();
        start_reads();
        return;
    }
    // Threads start as they are needed, up to the reads in flight; one that
    // cannot be started leaves the read to the step's own turn.
    if (static_cast<int>(threads_.size()) < in_flight_) {
        try {
            threads_.emplace_back([this] { run_thread(); });
        } catch (const std::system_error&) {
            if (threads_.empty()) reads_.clear();
        }
    }
    changed_.notify_all();
}

void VtkStepReads::start_reads() {
    int busy = 0;
    for (const auto& r : reads_) {
        if (r->state != Read::queued) {
            ++busy;
            continue;
        }
        if (busy >= in_flight_) return;
        start(*r);
        ++busy;
    }
}

void VtkStepReads::start(Read& r) {
    r.state = Read::running;
    VtkReadingServer* server = VtkReadingServer::get();
    const int fd = server ? request_memfd(r.request) : -1;
    if (fd < 0 || !server->send(r.id, fd)) {
        const int error = errno;
        fail_read(r.result, "can not hand the read of " + read_name(r.request) +
                                " to the VTK reading process: " + std::strerror(error) + ".\n");
        r.state = Read::done;
    }
    if (fd >= 0) close(fd);
}

void VtkStepReads::receive_outcomes(int timeout_ms) {
    VtkReadingServer* server = VtkReadingServer::get();
    VtkServedRead served;
    const int got = server ? server->receive(served, timeout_ms) : -1;
    if (got == 0) return;
    if (got < 0) {
        // The server is gone: killed by an interrupt, or lost.
        stop_if_interrupted();
        const std::string why = std::strerror(errno);
        for (const auto& r : reads_) {
            if (r->state != Read::running) continue;
            fail_read(r->result, "the VTK reading process ended while it read " + read_name(r->request) + " (" + why +
                                     ").\n");
            r->state = Read::done;
        }
        return;
    }
    for (const auto& r : reads_) {
        if (r->id != served.id || r->state != Read::running) continue;
        take_outcome(served, r->request, r->result);
        r->state = Read::done;
        start_reads();
        return;
    }
    // An outcome of a read given up.
    for (int fd : {served.journal_fd, served.result_fd})
        if (fd >= 0) close(fd);
}

void VtkStepReads::wait_for(Read& r) {
    if (isolated_) {
        while (r.state != Read::done) {
            stop_if_interrupted();
            receive_outcomes(kWaitSliceMs);
        }
        return;
    }
    std::unique_lock<std::mutex> hold(lock_);
    while (r.state != Read::done) {
        // A read in this process can not be stopped; an interrupt ends the
        // process after the grace period (filter_interrupt.h).
        changed_.wait_for(hold, std::chrono::milliseconds(kWaitSliceMs));
        if (interrupt_signal() != 0) {
            hold.unlock();
            stop_if_interrupted();
        }
    }
}

void VtkStepReads::give_up(Read& r) {
    r.abandoned = true;
    if (isolated_ && r.state == Read::running)
        if (VtkReadingServer* server = VtkReadingServer::get()) server->cancel(r.id);
}

bool VtkStepReads::take(const VtkStepFiles& step, VtkReadResult& out) {
    std::shared_ptr<Read> r;
    {
        std::lock_guard<std::mutex> hold(lock_);
        r = find(step);
        if (!r) return false;
        // The reads before it are of steps passed over.
        while (reads_.front() != r) {
            give_up(*reads_.front());
            reads_.pop_front();
        }
    }
    wait_for(*r);
    {
        std::lock_guard<std::mutex> hold(lock_);
        out = std::move(r->result);
        reads_.pop_front();
        changed_.notify_all();
    }
    if (isolated_) start_reads();
    return true;
}

void VtkStepReads::read_now(const VtkReadRequest& request, VtkReadResult& out) {
    if (!isolated_) {
        MessageBatch messages;
        out = vtk_perform_read(request, messages);
        out.messages.take(messages);
        return;
    }
    Read r;
    r.id = g_next_read++;
    r.request = request;
    start(r);
    // Its outcome is looked for beside those of the reads in flight.
    reads_.push_front(std::shared_ptr<Read>(&r, [](Read*) {}));
    try {
        wait_for(r);
    } catch (...) {
        reads_.pop_front();
        give_up(r);
        throw;
    }
    reads_.erase(std::find_if(reads_.begin(), reads_.end(), [&](const auto& p) { return p.get() == &r; }));
    out = std::move(r.result);
}

void VtkStepReads::drop() {
    std::lock_guard<std::mutex> hold(lock_);
    for (const auto& r : reads_) give_up(*r);
    reads_.clear();
    changed_.notify_all();
}

void VtkStepReads::run_thread() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        std::shared_ptr<Read> next;
        changed_.wait(hold, [&] {
            if (stopping_) return true;
            int busy = 0;
            for (const auto& r : reads_) {
                if (r->state != Read::queued) {
                    ++busy;
                    continue;
                }
                if (busy < in_flight_) next = r;
                return busy < in_flight_;
            }
            return false;
        });
        if (stopping_) return;
        next->state = Read::running;
        hold.unlock();
        MessageBatch messages;
        VtkReadResult result = vtk_perform_read(next->request, messages);
        result.messages.take(messages);
        hold.lock();
        if (!next->abandoned) next->result = std::move(result);
        next->state = Read::done;
        changed_.notify_all();
        if (next->abandoned) {
            // Its data set goes here, without the lock.
            hold.unlock();
            result = VtkReadResult{};
            next.reset();
            hold.lock();
        }
    }
}

Status vtk_finish_read(VtkReadResult& result) {
    log_batch(result.messages);
    result.messages.clear();
    switch (result.thrown) {
        case VtkReadResult::out_of_memory: throw std::bad_alloc();
        case VtkReadResult::fatal: throw FilterAbort(result.thrown_text);
        case VtkReadResult::other: throw std::runtime_error(result.thrown_text);
        default: break;
    }
    return result.ok ? RC_OK : RC_ERROR;
}
