// The peak memory of a whole process tree: runs a command and, until it
// ends, sums the proportional set size (Pss, from /proc/PID/smaps_rollup)
// of the command's process and all its descendants.  Pss divides every
// shared page among the processes that map it, so pages that a parent and
// its children share (after a fork, or a data set handed over in shared
// memory) are counted once in the sum; GNU time's figure, the largest
// single process's peak resident set, misses the other processes' memory
// altogether.
//
// Reading smaps_rollup makes the kernel walk the process's page tables
// (about 6 ms for a process of 800 MB on the development machine, with the
// process's memory map locked for reading meanwhile).  So every PERIOD
// milliseconds (10) the sampler sums the resident sets of the tree
// (/proc/PID/statm, a counter the kernel keeps; shared pages counted in
// every process that maps them), and takes the tree's Pss when 4 times the
// last Pss sample's cost has passed since it (a fifth of one core at
// most), or sooner, once that cost has passed, while the summed resident
// sets climb more than 1 % above every sum a Pss sample has seen (half a
// core at most, and only while the memory grows): the peak is sampled as
// it forms.
//
//   zolk_bench_treemem [-p PERIOD_MS] [-o REPORT] -- COMMAND [ARG...]
//
// Exits with the command's status (128 + N when a signal N ended it).  The
// report (standard error without -o) is one line:
//
//   peak_pss_kb <kB> peak_rss_kb <kB> pss_samples <n> pss_sample_us <mean> samples <n> max_processes <n>
//   sampler_cpu_ms <ms> wall_ms <ms>
//
// peak_rss_kb is the peak of the summed resident sets, pss_sample_us the
// mean time one Pss sample of the tree took, sampler_cpu_ms the processor
// time the sampler itself used (the kernel's walks of the page tables
// included) over the command's wall_ms.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kProgram = "zolk_bench_treemem";

// The whole content of a small /proc file; empty when it is gone (the
// process ended meanwhile).
std::string read_proc(const std::string& path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return text;
}

// The kB figure of the line "<key>:   <n> kB", or 0.
long long field_kb(const std::string& text, const char* key) {
    const size_t at = text.find(key);
    if (at == std::string::npos) return 0;
    return std::atoll(text.c_str() + at + std::strlen(key));
}

// Whether the kernel lists children per thread (/proc/PID/task/TID/children).
bool children_files_exist() {
    const std::string self = std::to_string(getpid());
    return access(("/proc/" + self + "/task/" + self + "/children").c_str(), R_OK) == 0;
}

// The direct children of pid, from its threads' children lists.
void children_of(pid_t pid, std::vector<pid_t>& out) {
    const std::string task = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(task.c_str());
    if (!dir) return;
    while (const dirent* e = readdir(dir)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        const std::string list = read_proc(task + "/" + e->d_name + "/children");
        const char* p = list.c_str();
        char* end = nullptr;
        for (long v = std::strtol(p, &end, 10); end != p; v = std::strtol(p, &end, 10)) {
            out.push_back(static_cast<pid_t>(v));
            p = end;
        }
    }
    closedir(dir);
}

// Without the children lists: every process whose parent is pid, found by
// scanning /proc.
void children_by_scan(pid_t pid, std::vector<pid_t>& out) {
    DIR* dir = opendir("/proc");
    if (!dir) return;
    while (const dirent* e = readdir(dir)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        const std::string stat = read_proc(std::string("/proc/") + e->d_name + "/stat");
        const size_t close_paren = stat.rfind(')');  // the command name may hold anything
        if (close_paren == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(stat.c_str() + close_paren + 1, " %c %d", &state, &ppid) == 2 && ppid == pid)
            out.push_back(static_cast<pid_t>(std::atoi(e->d_name)));
    }
    closedir(dir);
}

// The command's process and its descendants.
std::vector<pid_t> tree_of(pid_t root, bool children_files) {
    std::vector<pid_t> tree, todo{root};
    while (!todo.empty()) {
        const pid_t pid = todo.back();
        todo.pop_back();
        tree.push_back(pid);
        if (children_files)
            children_of(pid, todo);
        else
            children_by_scan(pid, todo);
    }
    return tree;
}

// The summed resident sets in kB (statm's second field is in pages).
long long tree_rss_kb(const std::vector<pid_t>& tree) {
    static const long page_kb = sysconf(_SC_PAGESIZE) / 1024;
    long long kb = 0;
    for (pid_t pid : tree) {
        const std::string statm = read_proc("/proc/" + std::to_string(pid) + "/statm");
        long long size = 0, resident = 0;
        if (std::sscanf(statm.c_str(), "%lld %lld", &size, &resident) == 2) kb += resident * page_kb;
    }
    return kb;
}

long long tree_pss_kb(const std::vector<pid_t>& tree) {
    long long kb = 0;
    for (pid_t pid : tree) kb += field_kb(read_proc("/proc/" + std::to_string(pid) + "/smaps_rollup"), "\nPss:");
    return kb;
}

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: %s [-p PERIOD_MS] [-o REPORT] -- COMMAND [ARG...]\n", kProgram);
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    long period_ms = 10;
    const char* report = nullptr;
    int a = 1;
    for (; a < argc; ++a) {
        const std::string opt = argv[a];
        if (opt == "--") {
            ++a;
            break;
        }
        if (opt == "-p" && a + 1 < argc)
            period_ms = std::atol(argv[++a]);
        else if (opt == "-o" && a + 1 < argc)
            report = argv[++a];
        else
            usage();
    }
    if (a >= argc || period_ms <= 0) usage();
    if (access("/proc/self/smaps_rollup", R_OK) != 0) {
        std::fprintf(stderr, "%s: /proc/PID/smaps_rollup is not available (Linux 4.14 or later)\n", kProgram);
        return 2;
    }
    const bool children_files = children_files_exist();

    const auto started = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        return 2;
    }
    if (child == 0) {
        execvp(argv[a], argv + a);
        std::fprintf(stderr, "%s: can not run %s: %s\n", kProgram, argv[a], std::strerror(errno));
        _exit(127);
    }
    // The command gets the terminal's signals itself; the sampler only waits.
    signal(SIGINT, SIG_IGN);
    signal(SIGTERM, SIG_IGN);

    using Clock = std::chrono::steady_clock;
    long long peak_pss = 0, peak_rss = 0, samples = 0, pss_samples = 0, rss_seen_by_pss = -1;
    size_t max_processes = 0;
    double pss_seconds = 0;
    Clock::time_point next_pss = Clock::now(), next_pss_if_growing = next_pss;
    int status = 0;
    for (;;) {
        const std::vector<pid_t> tree = tree_of(child, children_files);
        max_processes = std::max(max_processes, tree.size());
        const long long rss = tree_rss_kb(tree);
        peak_rss = std::max(peak_rss, rss);
        ++samples;
        const Clock::time_point t0 = Clock::now();
        if (t0 >= next_pss || (t0 >= next_pss_if_growing && rss > rss_seen_by_pss + rss_seen_by_pss / 100)) {
            peak_pss = std::max(peak_pss, tree_pss_kb(tree));
            rss_seen_by_pss = std::max(rss_seen_by_pss, rss);
            const Clock::time_point t1 = Clock::now();
            pss_seconds += std::chrono::duration<double>(t1 - t0).count();
            ++pss_samples;
            next_pss = t1 + 4 * (t1 - t0);
            next_pss_if_growing = t1 + (t1 - t0);
        }
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) break;
        if (done < 0 && errno != EINTR) {
            std::perror("waitpid");
            return 2;
        }
        const timespec pause{0, period_ms * 1000000L};
        nanosleep(&pause, nullptr);
    }

    FILE* out = report ? std::fopen(report, "w") : stderr;
    if (!out) {
        std::fprintf(stderr, "%s: can not create %s\n", kProgram, report);
        return 2;
    }
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    const double cpu_ms = 1e3 * (static_cast<double>(self.ru_utime.tv_sec + self.ru_stime.tv_sec) +
                                 1e-6 * static_cast<double>(self.ru_utime.tv_usec + self.ru_stime.tv_usec));
    const double wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    std::fprintf(out,
                 "peak_pss_kb %lld peak_rss_kb %lld pss_samples %lld pss_sample_us %.1f samples %lld max_processes %zu "
                 "sampler_cpu_ms %.1f wall_ms %.1f\n",
                 peak_pss, peak_rss, pss_samples,
                 pss_samples ? 1e6 * pss_seconds / static_cast<double>(pss_samples) : 0.0, samples, max_processes,
                 cpu_ms, wall_ms);
    if (report && std::fclose(out) != 0) {
        std::fprintf(stderr, "%s: can not write %s\n", kProgram, report);
        return 2;
    }
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}
