#include "io/filter_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

int32_t message_rank = 0;

namespace {

// A run may write millions of log lines, so each message file stays open
// between messages, and every record (or every run of records of one batch)
// reaches the file with one write(2) on a descriptor opened for appending:
// nothing is buffered in the process, so the files are complete at every
// moment.  The file is reopened when the environment names another path,
// and when the file at the path is no longer the one held open (removed,
// renamed or rotated): that takes two system calls, so it is looked at no
// more than once every kPathCheckSeconds -- a removed or renamed file is
// created again at its path within a tenth of a second, and a run of a
// hundred thousand records does not spend a fifth of its time asking.
constexpr double kPathCheckSeconds = 0.1;

struct MessageFile {
    std::string base;  // the base name the open file was found from
    int32_t rank = -1;
    std::string path;
    int fd = -1;
    double checked_at = 0;  // when the file was last found at its path

    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        path.clear();
        base.clear();
        rank = -1;
    }
};

double coarse_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The two message files of the process.  The log is the one service every
// part of the program writes to without being handed anything (the files
// are named by the environment and the process number), so it is the
// process's own; records of several threads never interleave.
class MessageLog {
public:
    std::mutex lock;
    MessageFile files[2];  // error file, log file
    // An error record could not be written to the error file, so it went to
    // standard error instead.
    bool error_file_failed = false;
    // Every record is dropped unformatted (the fuzz targets, which read
    // millions of inputs and need none of their messages).
    std::atomic<bool> discarded{false};
};

MessageLog& message_log() {
    static MessageLog log;
    return log;
}

// The batch that captures this thread's records, if any.
thread_local MessageBatch* t_capture = nullptr;

const char* base_name(int kind) {
    const char* var = std::getenv(kind == LOG_ERROR ? "FILTER_ERRFILE" : "FILTER_LOGFILE");
    if (var) return var;
    return kind == LOG_ERROR ? "./zolk_filter.err" : "./zolk_filter.log";
}

std::string path_of(const char* base, int32_t rank) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%04d", rank);
    return std::string(base) + suffix;
}

std::string format_message(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    char small[512];
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    std::vector<char> big(static_cast<size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), format, args);
    return std::string(big.data(), static_cast<size_t>(n));
}

bool still_at_path(const MessageFile& f) {
    struct stat open_file, at_path;
    if (::fstat(f.fd, &open_file) != 0) return false;
    if (::stat(f.path.c_str(), &at_path) != 0) return false;
    return open_file.st_dev == at_path.st_dev && open_file.st_ino == at_path.st_ino;
}

// The descriptor of the file the environment names now; -1 when it cannot
// be opened.
int current_fd(MessageFile& f, int kind) {
    const char* base = base_name(kind);
    const double now = coarse_seconds();
    bool usable = f.fd >= 0 && f.rank == message_rank && f.base == base;
    if (usable && now - f.checked_at >= kPathCheckSeconds) {
        usable = still_at_path(f);
        f.checked_at = now;
    }
    if (!usable) {
        f.close();
        f.path = path_of(base, message_rank);
        f.fd = ::open(f.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (f.fd >= 0) {
            f.base = base;
            f.rank = message_rank;
        } else {
            f.path.clear();
        }
        f.checked_at = now;
    }
    return f.fd;
}

bool write_all(int fd, const char* data, size_t bytes) {
    while (bytes > 0) {
        const ssize_t n = ::write(fd, data, bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        bytes -= static_cast<size_t>(n);
    }
    return true;
}

// Appends records (each already one blank and its message) to the file of
// their kind.  The caller holds the log's lock.
void append_records(MessageLog& log, int kind, const std::string& records) {
    MessageFile& target = log.files[kind == LOG_ERROR ? 0 : 1];
    const int fd = current_fd(target, kind);
    if (fd >= 0 && write_all(fd, records.data(), records.size())) return;
    if (kind != LOG_ERROR) return;
    // The reason of a failure must not be lost with an error file that
    // cannot be written (its folder is missing, it is a directory, the disk
    // is full): it goes to standard error.
    log.error_file_failed = true;
    std::fwrite(records.data(), 1, records.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

std::string message_file_path(int kind) { return path_of(base_name(kind), message_rank); }

void close_message_files() {
    MessageLog& log = message_log();
    std::lock_guard<std::mutex> hold(log.lock);
    log.error_file_failed = false;
    for (auto& f : log.files) f.close();
}

void discard_messages(bool discard) { message_log().discarded = discard; }

int log_message(int kind, const char* format, ...) {
    MessageLog& log = message_log();
    if (log.discarded) return 0;
    va_list args;
    va_start(args, format);
    std::string text = format_message(format, args);
    va_end(args);
    if (t_capture) {
        t_capture->add(kind, std::move(text));
        return 0;
    }
    // One blank, then the message exactly as formatted.
    std::string record;
    record.reserve(text.size() + 1);
    record += ' ';
    record += text;
    std::lock_guard<std::mutex> hold(log.lock);
    append_records(log, kind, record);
    return 0;
}

bool log_failure(const char* message) {
    log_message(LOG_ERROR, "%s", message);
    return false;
}

void MessageBatch::add(int kind, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = format_message(format, args);
    va_end(args);
    add(kind, std::move(text));
}

void MessageBatch::take(MessageBatch& other) {
    if (records_.empty()) {
        records_.swap(other.records_);
        return;
    }
    for (Record& r : other.records_) records_.push_back(std::move(r));
    other.records_.clear();
}

void log_batch(const MessageBatch& batch) {
    MessageLog& log = message_log();
    if (log.discarded || batch.records_.empty()) return;
    if (t_capture) {
        for (const MessageBatch::Record& r : batch.records_) t_capture->add(r.kind, r.text);
        return;
    }
    std::lock_guard<std::mutex> hold(log.lock);
    std::string run;
    int run_kind = batch.records_.front().kind;
    for (const MessageBatch::Record& r : batch.records_) {
        if (r.kind != run_kind) {
            append_records(log, run_kind, run);
            run.clear();
            run_kind = r.kind;
        }
        run += ' ';
        run += r.text;
    }
    append_records(log, run_kind, run);
}

void MessageBatch::drop(int kind) {
    std::erase_if(records_, [kind](const Record& r) { return r.kind == kind; });
}

namespace {
thread_local HeldMessages* t_held = nullptr;
}  // namespace

HeldMessages::HeldMessages() : outer_(t_held) {
    capture_.emplace(parts_.emplace_back());
    t_held = this;
}

void HeldMessages::release(bool keep_info) {
    if (!capture_) return;
    capture_.reset();
    t_held = outer_;
    for (size_t i = 0; i < parts_.size(); ++i) {
        if (!keep_info) parts_[i].drop(LOG_INFO);
        log_batch(parts_[i]);
        if (i < later_.size() && (keep_info || later_[i].kind != LOG_INFO)) {
            const std::string text = later_[i].make();
            if (!text.empty()) log_message(later_[i].kind, "%s", text.c_str());
        }
    }
    parts_.clear();
    later_.clear();
}

void log_later(int kind, std::function<std::string()> make) {
    HeldMessages* held = t_held;
    // Only at the level of the hold itself: a capture inside it (work on
    // the threads) takes the record as it is made.
    if (!held || CaptureMessages::current() != &held->parts_.back()) {
        const std::string text = make();
        if (!text.empty()) log_message(kind, "%s", text.c_str());
        return;
    }
    held->later_.push_back({kind, std::move(make)});
    held->capture_.reset();
    held->capture_.emplace(held->parts_.emplace_back());
}

CaptureMessages::CaptureMessages(MessageBatch& batch) : outer_(t_capture) { t_capture = &batch; }

CaptureMessages::~CaptureMessages() { t_capture = outer_; }

MessageBatch* CaptureMessages::current() { return t_capture; }

void release_captured_messages() {
    MessageBatch* held = t_capture;
    t_capture = nullptr;
    if (held) log_batch(*held);
}

bool error_file_failed() {
    MessageLog& log = message_log();
    std::lock_guard<std::mutex> hold(log.lock);
    return log.error_file_failed;
}
