#include "parallel/parallel_work.h"

#include <exception>
#include <map>
#include <mutex>
#include <new>

#include "io/filter_interrupt.h"
#include "io/filter_log.h"

namespace {

std::atomic<int64_t> g_parallel_minimum{32768};

// The tasks' records on their way to the log: a task's batch waits until
// every task before it is done, then goes out; a failed task's batch is the
// last that does.
class OrderedRecords {
public:
    explicit OrderedRecords(MessageBatch* sink) : sink_(sink) {}

    void done(int64_t task, MessageBatch&& batch, bool ok, std::exception_ptr error) {
        std::lock_guard<std::mutex> hold(lock_);
        if (!ok && task < failed_at_) {
            failed_at_ = task;
            error_ = error;
        }
        if (stopped_) return;
        Done& d = waiting_[task];
        d.batch = std::move(batch);
        d.ok = ok;
        while (!stopped_ && !waiting_.empty() && waiting_.begin()->first == next_) {
            Done& first = waiting_.begin()->second;
            if (sink_)
                sink_->take(first.batch);
            else
                log_batch(first.batch);
            stopped_ = !first.ok;
            waiting_.erase(waiting_.begin());
            ++next_;
        }
    }
    int64_t failed_at() const { return failed_at_; }
    std::exception_ptr error() const { return error_; }

private:
    struct Done {
        MessageBatch batch;
        bool ok = true;
    };
    std::mutex lock_;
    MessageBatch* sink_;
    std::map<int64_t, Done> waiting_;
    int64_t next_ = 0;
    bool stopped_ = false;
    int64_t failed_at_ = INT64_MAX;
    std::exception_ptr error_;
};

}  // namespace

int64_t parallel_minimum() { return g_parallel_minimum.load(std::memory_order_relaxed); }

void set_parallel_minimum(int64_t items) { g_parallel_minimum.store(std::max<int64_t>(items, 1)); }

int worker_threads() { return omp_get_max_threads(); }

Status run_ordered_tasks(int64_t n, const std::function<Status(int64_t)>& task, int threads) {
    OrderedRecords records(CaptureMessages::current());
    // The first failing task known so far; no task after it is started.
    std::atomic<int64_t> stop_after{INT64_MAX};
    // At most `threads` of the team take tasks, in index order as they come
    // free.
    const int workers = static_cast<int>(std::min<int64_t>({n, std::max(threads, 1), worker_threads()}));
    const int team = workers > 1 ? worker_threads() : 1;
    std::atomic<int64_t> next{0};
#pragma omp parallel num_threads(team) if (team > 1)
    for (int64_t i = omp_get_thread_num() < workers ? next.fetch_add(1) : n; i < n; i = next.fetch_add(1)) {
        if (i > stop_after.load(std::memory_order_relaxed) || interrupt_signal() != 0) continue;
        MessageBatch batch;
        bool ok = false;
        std::exception_ptr error;
        try {
            CaptureMessages capture(batch);
            ok = static_cast<bool>(task(i));
        } catch (...) {
            error = std::current_exception();
        }
        if (!ok) {
            int64_t seen = stop_after.load(std::memory_order_relaxed);
            while (i < seen && !stop_after.compare_exchange_weak(seen, i, std::memory_order_relaxed)) {
            }
        }
        try {
            records.done(i, std::move(batch), ok, error);
        } catch (const std::bad_alloc&) {
            // No memory to keep the records in order: the task's records are
            // lost, and the run fails below.
            stop_after.store(-1);
        }
    }
    if (records.error()) std::rethrow_exception(records.error());
    stop_if_interrupted();
    if (stop_after.load() == -1) {
        log_message(LOG_ERROR, "can not allocate memory(message records).\n");
        return RC_ERROR;
    }
    return records.failed_at() == INT64_MAX;
}
