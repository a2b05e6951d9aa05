#include "filter_log.h"

#include <sys/stat.h>

#include <time.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

int32_t message_rank = 0;

namespace {

// A run may write millions of log lines, so each message file stays open
// between messages and is flushed after every record.  It is reopened when
// the environment names another path, and when the file at the path is no
// longer the one held open (removed, renamed or rotated): that takes two
// system calls, so it is looked at no more than once every
// kPathCheckSeconds -- a removed or renamed file is created again at its
// path within a tenth of a second, and a run of a hundred thousand records
// does not spend a fifth of its time asking.
constexpr double kPathCheckSeconds = 0.1;

struct MessageFile {
    std::string path;
    std::FILE* file = nullptr;
    double checked_at = 0;  // when the file was last found at its path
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
    bool discarded = false;
};

MessageLog& message_log() {
    static MessageLog log;
    return log;
}

bool still_at_path(const MessageFile& f) {
    struct stat open_file, at_path;
    if (::fstat(::fileno(f.file), &open_file) != 0) return false;
    if (::stat(f.path.c_str(), &at_path) != 0) return false;
    return open_file.st_dev == at_path.st_dev && open_file.st_ino == at_path.st_ino;
}

std::string base_name(int kind) {
    const char* var = std::getenv(kind == LOG_ERROR ? "FILTER_ERRFILE" : "FILTER_LOGFILE");
    if (var) return var;
    return kind == LOG_ERROR ? "./zolk_filter.err" : "./zolk_filter.log";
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

}  // namespace

std::string message_file_path(int kind) {
    char rank[16];
    std::snprintf(rank, sizeof rank, ".%04d", message_rank);
    return base_name(kind) + rank;
}

void close_message_files() {
    MessageLog& log = message_log();
    std::lock_guard<std::mutex> hold(log.lock);
    log.error_file_failed = false;
    for (auto& f : log.files) {
        if (f.file) std::fclose(f.file);
        f.file = nullptr;
        f.path.clear();
    }
}

void discard_messages(bool discard) {
    MessageLog& log = message_log();
    std::lock_guard<std::mutex> hold(log.lock);
    log.discarded = discard;
}

int log_message(int kind, const char* format, ...) {
    if (message_log().discarded) return 0;
    va_list args;
    va_start(args, format);
    std::string text = format_message(format, args);
    va_end(args);

    MessageLog& log = message_log();
    std::lock_guard<std::mutex> hold(log.lock);
    MessageFile& target = log.files[kind == LOG_ERROR ? 0 : 1];
    std::string path = message_file_path(kind);
    const double now = coarse_seconds();
    bool usable = target.file && target.path == path;
    if (usable && now - target.checked_at >= kPathCheckSeconds) {
        usable = still_at_path(target);
        target.checked_at = now;
    }
    if (!usable) {
        if (target.file) std::fclose(target.file);
        target.file = std::fopen(path.c_str(), "a");
        target.path = target.file ? path : std::string();
        target.checked_at = now;
    }
    // One blank, then the message exactly as formatted.
    bool written = false;
    if (target.file) {
        written = std::fputc(' ', target.file) != EOF &&
                  std::fwrite(text.data(), 1, text.size(), target.file) == text.size() && std::fflush(target.file) == 0;
    }
    if (written || kind != LOG_ERROR) return 0;
    // The reason of a failure must not be lost with an error file that
    // cannot be written (its folder is missing, it is a directory, the disk
    // is full): it goes to standard error.
    log.error_file_failed = true;
    std::fputc(' ', stderr);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    return 0;
}

bool error_file_failed() {
    MessageLog& log = message_log();
    std::lock_guard<std::mutex> hold(log.lock);
    return log.error_file_failed;
}
