// The built converter run as a process of its own: for what only a real
// process shows -- its exit status or the signal that ended it, its standard
// error, a memory limit, signals sent while it works, two runs at once.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace zt {

struct ProcessResult {
    int status = -1;  // exit status, -1 when a signal ended it
    int signal = 0;   // the signal that ended it, 0 when it exited
    std::string stderr_text;
    double seconds = 0;
};

// The converter started in `dir` on `args`, with its log and error files at
// <dir>/log.0000 and <dir>/err.0000 (unless `env` names others), standard
// output discarded and standard error kept in <dir>/stderr.
class ConverterProcess {
public:
    ConverterProcess(const std::string& dir, const std::vector<std::string>& args,
                     const std::vector<std::string>& env = {}, long memory_limit_mb = 0,
                     const std::string& program = ZOLK_FILTER_EXE)
        : dir_(dir), start_(std::chrono::steady_clock::now()) {
        std::vector<std::string> argv_text = {program};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        // Everything the child needs is built before the fork: between fork and
        // exec only async-signal-safe calls.  The environment: this process's,
        // the message files in `dir`, then the caller's variables.
        std::map<std::string, std::string> vars;
        auto set = [&](const std::string& entry) {
            const size_t eq = entry.find('=');
            vars[entry.substr(0, eq)] = entry.substr(eq == std::string::npos ? entry.size() : eq + 1);
        };
        for (char** e = environ; *e; ++e) set(*e);
        set("FILTER_LOGFILE=" + dir + "/log");
        set("FILTER_ERRFILE=" + dir + "/err");
        for (const std::string& e : env) set(e);
        std::vector<std::string> env_text;
        for (const auto& [name, value] : vars) env_text.push_back(name + "=" + value);
        std::vector<char*> argv, envp;
        for (std::string& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string err_path = dir + "/stderr";
        const rlim_t limit_bytes = static_cast<rlim_t>(memory_limit_mb) << 20;
        pid_ = ::fork();
        if (pid_ == 0) {
            if (::chdir(dir.c_str()) != 0) ::_exit(126);
            const int null_fd = ::open("/dev/null", O_WRONLY);
            const int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (null_fd < 0 || err_fd < 0) ::_exit(126);
            ::dup2(null_fd, 1);
            ::dup2(err_fd, 2);
            if (limit_bytes > 0) {
                const rlimit limit{limit_bytes, limit_bytes};
                ::setrlimit(RLIMIT_AS, &limit);
            }
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
    }
    ~ConverterProcess() {
        if (pid_ > 0 && !done_) {
            ::kill(pid_, SIGKILL);
            (void)wait();
        }
    }
    ConverterProcess(const ConverterProcess&) = delete;
    ConverterProcess& operator=(const ConverterProcess&) = delete;

    pid_t pid() const { return pid_; }
    void send(int sig) { ::kill(pid_, sig); }

    // Waits until `file` in the run's directory holds `text` (true), or the
    // process ended or `seconds` passed (false).
    bool wait_for_text(const std::string& file, const std::string& text, double seconds = 60) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (fs::exists(dir_ + "/" + file) && read_file(dir_ + "/" + file).find(text) != std::string::npos)
                return true;
            int raw = 0;
            if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
                record(raw);
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // Waits for the end; a run longer than `seconds` is killed (and reported
    // as ended by SIGKILL).
    ProcessResult wait(double seconds = 120) {
        if (!done_) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
            for (;;) {
                int raw = 0;
                const pid_t r = ::waitpid(pid_, &raw, WNOHANG);
                if (r == pid_) {
                    record(raw);
                    break;
                }
                if (r < 0) break;
                if (std::chrono::steady_clock::now() > end) ::kill(pid_, SIGKILL);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        result_.stderr_text = read_file(dir_ + "/stderr");
        return result_;
    }

private:
    void record(int raw) {
        done_ = true;
        result_.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        if (WIFEXITED(raw)) result_.status = WEXITSTATUS(raw);
        if (WIFSIGNALED(raw)) result_.signal = WTERMSIG(raw);
    }

    std::string dir_;
    std::chrono::steady_clock::time_point start_;
    pid_t pid_ = -1;
    bool done_ = false;
    ProcessResult result_;
};

// Runs the converter (or `program`) to its end.
inline ProcessResult run_converter(const std::string& dir, const std::vector<std::string>& args,
                                   const std::vector<std::string>& env = {}, long memory_limit_mb = 0,
                                   const std::string& program = ZOLK_FILTER_EXE) {
    ConverterProcess p(dir, args, env, memory_limit_mb, program);
    return p.wait();
}

// Writes `params` to <dir>/exe_params.txt and converts it with the built
// executable in `dir`, its log and error files <dir>/log.0000 and
// <dir>/err.0000 (removed first): what run_params does in-process, with the
// executable's reading server.
inline RunResult run_params_by_executable(const std::string& dir, const std::string& params,
                                          const std::vector<std::string>& env = {}) {
    for (const char* messages : {"/log.0000", "/err.0000"}) std::remove((dir + messages).c_str());
    write_file(dir + "/exe_params.txt", params);
    const ProcessResult p = run_converter(dir, {"exe_params.txt"}, env);
    RunResult r;
    r.status = p.signal ? 128 + p.signal : p.status;
    r.log = read_file(dir + "/log.0000");
    r.err = read_file(dir + "/err.0000");
    return r;
}

// A memory limit for a run, or 0 where none can be set: the address and
// thread sanitizers reserve terabytes of address space.
inline long memory_limit_mb(long wanted) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    (void)wanted;
    return 0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    (void)wanted;
    return 0;
#else
    return wanted;
#endif
#else
    return wanted;
#endif
}

}  // namespace zt
