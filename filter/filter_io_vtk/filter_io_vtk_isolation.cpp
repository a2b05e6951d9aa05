// Crash isolation of the VTK conversions: one supervised child per
// conversion (see filter_io_vtk_isolation.h).
#include "filter_io_vtk_isolation.h"

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <thread>

#include "io/filter_interrupt.h"
#include "io/filter_log.h"

namespace {

// The child's exit statuses.  A failed conversion is not 1: sanitizers end
// a process that they stop with status 1, and that must read as a crash.
constexpr int kChildConverted = 0;
constexpr int kChildFailed = 100;

// The page shared by the parent and its child: the path of the file the
// child has handed to the VTK library last.  Paths longer than the page are
// cut; the parent only prints it.
struct SharedNote {
    char path[4096];
};

// Set in the child only: where vtk_isolation_reading writes.
SharedNote* g_child_note = nullptr;

// The VTK library sizes its arrays from the counts a file states: a header
// line of a few bytes can ask for tens of gigabytes.  In the child, the
// address space is therefore bounded by what the files read so far can back
// -- a fixed allowance for the program and its threads plus a multiple of
// the largest file, far above what a conversion of a real file needs (every
// corner its own node, the values, the division) -- and an allocation beyond
// it fails inside the library, which the conversion reports, instead of
// taking the machine's memory.  Sanitizers reserve terabytes of address
// space, so their builds are not bounded.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kBoundMemory = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kBoundMemory = false;
#else
constexpr bool kBoundMemory = true;
#endif
#else
constexpr bool kBoundMemory = true;
#endif
// The allowance covers the program, the libraries and, per hardware thread,
// a thread's stack and allocation arena (which reserve address space
// without using it).
constexpr rlim_t kMemoryAllowance = rlim_t{4} << 30;
constexpr rlim_t kMemoryPerThread = rlim_t{128} << 20;
constexpr rlim_t kMemoryPerFileByte = 64;
rlim_t g_memory_bound = 0;

void bound_memory_by(const std::string& path) {
    if (!kBoundMemory) return;
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(path, ec);
    if (ec) return;
    const rlim_t threads = std::max<rlim_t>(1, std::thread::hardware_concurrency());
    const rlim_t wanted =
        kMemoryAllowance + kMemoryPerThread * threads + kMemoryPerFileByte * static_cast<rlim_t>(bytes);
    if (wanted <= g_memory_bound) return;
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0) return;
    if (limit.rlim_max != RLIM_INFINITY && wanted > limit.rlim_max) return;
    limit.rlim_cur = wanted;
    if (setrlimit(RLIMIT_AS, &limit) == 0) g_memory_bound = wanted;
}

int running_threads() {
    std::error_code ec;
    int n = 0;
    for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) ++n;
    return ec ? 0 : n;
}

[[noreturn]] void leave_child(int status) {
    std::fflush(nullptr);
    close_message_files();
    _exit(status);
}

[[noreturn]] void run_child(SharedNote* note, pid_t parent, const std::function<Status()>& convert) {
    g_child_note = note;
    // The child does not outlive a parent that was killed: it is asked to
    // stop as by an interrupt.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) leave_child(kChildFailed);
    Status rc = RC_ERROR;
    try {
        rc = convert();
    } catch (const std::exception& e) {
        log_message(LOG_ERROR, "the conversion stopped: %s.\n", e.what());
    } catch (...) {
        log_message(LOG_ERROR, "the conversion stopped.\n");
    }
    // An interrupt that stopped the conversion ends the child by its signal,
    // which tells the parent what happened.
    if (const int sig = interrupt_signal()) {
        std::fflush(nullptr);
        close_message_files();
        end_by_signal(sig);
    }
    leave_child(rc ? kChildConverted : kChildFailed);
}

// What the child left in the shared page, or a description of the input
// when it had not reached a file.
std::string failed_file(const SharedNote& note, const FilterParam& param) {
    std::string path(note.path, strnlen(note.path, sizeof note.path));
    if (!path.empty()) return path;
    return param.field_file.empty() ? param.in_dir + "/" + param.in_prefix + "*." + param.in_suffix
                                    : param.in_dir + "/" + param.field_file;
}

}  // namespace

void vtk_isolation_reading(const std::string& path) {
    if (!g_child_note) return;
    bound_memory_by(path);
    const size_t n = std::min(path.size(), sizeof g_child_note->path - 1);
    std::memcpy(g_child_note->path, path.data(), n);
    g_child_note->path[n] = '\0';
}

Status vtk_convert_isolated(const FilterParam& param, const std::function<Status()>& convert,
                            const std::function<void()>& discard_unfinished) {
    if (const int threads = running_threads(); threads > 1) {
        log_message(LOG_INFO, "|||| vtk_isolation: %d threads are running, so the VTK input is read in this process\n",
                    threads);
        return convert();
    }
    void* page = mmap(nullptr, sizeof(SharedNote), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) {
        log_message(LOG_ERROR, "can not start the isolated VTK conversion: %s (vtk_isolation=0 converts without it).\n",
                    std::strerror(errno));
        return RC_ERROR;
    }
    auto* note = static_cast<SharedNote*>(page);
    note->path[0] = '\0';
    // Nothing buffered may be written twice, by the parent and the child.
    std::fflush(nullptr);
    close_message_files();
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        log_message(LOG_ERROR, "can not start the isolated VTK conversion: %s (vtk_isolation=0 converts without it).\n",
                    std::strerror(errno));
        munmap(page, sizeof(SharedNote));
        return RC_ERROR;
    }
    if (child == 0) run_child(note, parent, convert);

    int status = 0;
    bool forwarded = false;
    pid_t waited;
    while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
        // An interrupt the parent recorded is the child's to act on.
        if (const int sig = interrupt_signal(); sig != 0 && !forwarded) {
            kill(child, sig);
            forwarded = true;
        }
    }
    const std::string file = failed_file(*note, param);
    munmap(page, sizeof(SharedNote));
    if (waited < 0) {
        log_message(LOG_ERROR, "can not learn how the isolated VTK conversion of %s ended: %s.\n", file.c_str(),
                    std::strerror(errno));
        discard_unfinished();
        return RC_ERROR;
    }
    if (WIFEXITED(status)) {
        const int code = WEXITSTATUS(status);
        if (code == kChildConverted) return RC_OK;
        if (code == kChildFailed) return RC_ERROR;  // the reason is in the error file
        log_message(LOG_ERROR, "the VTK library failed on %s (exit status %d): the file is malformed\n", file.c_str(),
                    code);
        discard_unfinished();
        return RC_ERROR;
    }
    const int sig = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    discard_unfinished();
    if (sig == SIGINT || sig == SIGTERM) {
        end_by_signal(sig);
        return RC_ERROR;  // the signal did not end the process
    }
    log_message(LOG_ERROR, "the VTK library failed on %s (signal %d): the file is malformed\n", file.c_str(), sig);
    return RC_ERROR;
}
