// The reading server, its workers and the converter's side of them (see
// filter_io_vtk_isolation.h).
#include "filter_io_vtk_isolation.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "driver/vtk_module.h"
#include "io/filter_interrupt.h"
#include "io/filter_log.h"
#include "tools/tool_input_info.h"

namespace {

// ---- the packets on the socket ----

// Converter to server: a read (with the request's memfd) or a cancel.
struct ToServer {
    uint32_t what;  // kRead or kCancel
    uint32_t unused;
    uint64_t id;
};
constexpr uint32_t kRead = 1;
constexpr uint32_t kCancel = 2;

// Worker or server to converter: what became of read `id`; with done the
// worker's journal and result follow as descriptors, with a failure the
// journal (when there is one) and the file the worker noted.
constexpr size_t kNoteBytes = 4096;
struct FromServer {
    uint64_t id;
    int32_t outcome;
    int32_t code;
    char file[kNoteBytes];
};

// The page a worker shares with the server: the path of the file the
// worker has handed to the VTK library last (paths longer than the page
// are cut; the converter only prints it), and whether the worker got as far
// as handing over its outcome, so that a worker that a reader's exit(0)
// ended is told from one that is done.
struct SharedNote {
    char path[kNoteBytes];
    volatile int32_t outcome_sent;
};

// Set in a worker only: where vtk_isolation_reading writes.
SharedNote* g_worker_note = nullptr;

// The VTK library sizes its arrays from the counts a file states: a header
// line of a few bytes can ask for tens of gigabytes.  In a worker the
// address space is therefore bounded by what the files read so far can back
// -- a fixed allowance for the program plus a multiple of the largest file,
// far above what a real file's data set needs -- so that an allocation
// beyond it fails inside the library, which the read reports, instead of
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
// without using it; the VTK library may start threads of its own).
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

// ---- descriptors over the socket ----

// Sends a packet with up to two descriptors (negative ones are left out).
bool send_packet(int socket, const void* data, size_t size, int fd1, int fd2) {
    iovec iov{const_cast<void*>(data), size};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
    int fds[2];
    int nfds = 0;
    if (fd1 >= 0) fds[nfds++] = fd1;
    if (fd2 >= 0) fds[nfds++] = fd2;
    if (nfds > 0) {
        msg.msg_control = control;
        msg.msg_controllen = CMSG_SPACE(static_cast<size_t>(nfds) * sizeof(int));
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(static_cast<size_t>(nfds) * sizeof(int));
        std::memcpy(CMSG_DATA(c), fds, static_cast<size_t>(nfds) * sizeof(int));
    }
    for (;;) {
        const ssize_t n = sendmsg(socket, &msg, MSG_NOSIGNAL);
        if (n == static_cast<ssize_t>(size)) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

// Receives a packet and its descriptors (at most two, the rest closed).
// The packet's size, 0 at the end of the stream, -1 on an error.
ssize_t receive_packet(int socket, void* data, size_t size, int fds[2]) {
    fds[0] = fds[1] = -1;
    iovec iov{data, size};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do {
        n = recvmsg(socket, &msg, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return -1;
    int got = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            if (got < 2)
                fds[got++] = fd;
            else
                close(fd);
        }
    }
    return n;
}

// ---- the worker ----

// Every record the worker's read makes goes into its journal as it is made:
// the kind (one byte), the length (four bytes, little-endian) and the text,
// with one write, so that a worker that dies leaves every whole record.
void journal_record(void* context, int kind, const std::string& text) {
    const int fd = *static_cast<int*>(context);
    std::string record;
    record.reserve(text.size() + 5);
    record += static_cast<char>(kind);
    const uint32_t n = static_cast<uint32_t>(text.size());
    record.append(reinterpret_cast<const char*>(&n), sizeof n);
    record += text;
    const char* p = record.data();
    size_t left = record.size();
    while (left > 0) {
        const ssize_t w = write(fd, p, left);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        left -= static_cast<size_t>(w);
    }
}

// The worker's exit statuses besides 0 (the outcome was sent): the server
// reports them as "exit status N", like a sanitizer's.
constexpr int kWorkerLostServer = 3;
constexpr int kWorkerNotSent = 4;

[[noreturn]] void run_worker(pid_t server, int socket, uint64_t id, int request_fd, int journal_fd,
                             SharedNote* note, VtkReadWorkerEntry entry) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != server) _exit(kWorkerLostServer);
    sigset_t all;
    sigemptyset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    g_worker_note = note;
    MessageBatch messages;
    messages.set_tap(&journal_record, &journal_fd);
    int result_fd = -1;
    {
        const CaptureMessages capture(messages);
        result_fd = entry(request_fd);
    }
    FromServer packet{};
    packet.id = id;
    packet.outcome = VtkServedRead::done;
    note->outcome_sent = 1;  // a failed send ends with kWorkerNotSent
    if (!send_packet(socket, &packet, sizeof packet, journal_fd, result_fd)) _exit(kWorkerNotSent);
    _exit(0);
}

// ---- the server ----

struct Worker {
    uint64_t id = 0;
    int journal_fd = -1;
    SharedNote* note = nullptr;
};

// Sends a failed outcome for a read, with its journal when there is one.
void report_failure(int socket, uint64_t id, int32_t outcome, int32_t code, const SharedNote* note, int journal_fd) {
    FromServer packet{};
    packet.id = id;
    packet.outcome = outcome;
    packet.code = code;
    if (note) {
        const size_t n = strnlen(note->path, sizeof note->path);
        std::memcpy(packet.file, note->path, std::min(n, sizeof packet.file - 1));
    }
    (void)send_packet(socket, &packet, sizeof packet, journal_fd, -1);
}

// Starts the worker of read `id`.
void start_worker(int socket, int signals, std::map<pid_t, Worker>& workers, uint64_t id, int request_fd,
                  VtkReadWorkerEntry entry) {
    const int journal_fd = memfd_create("zolk-vtk-journal", MFD_CLOEXEC);
    void* page = mmap(nullptr, sizeof(SharedNote), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (journal_fd < 0 || page == MAP_FAILED) {
        const int error = errno;
        if (journal_fd >= 0) close(journal_fd);
        if (page != MAP_FAILED) munmap(page, sizeof(SharedNote));
        report_failure(socket, id, VtkServedRead::not_started, error, nullptr, -1);
        return;
    }
    auto* note = static_cast<SharedNote*>(page);
    note->path[0] = '\0';
    note->outcome_sent = 0;
    const pid_t server = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        close(signals);
        run_worker(server, socket, id, request_fd, journal_fd, note, entry);
    }
    if (pid < 0) {
        const int error = errno;
        close(journal_fd);
        munmap(page, sizeof(SharedNote));
        report_failure(socket, id, VtkServedRead::not_started, error, nullptr, -1);
        return;
    }
    workers[pid] = Worker{id, journal_fd, note};
}

// Reaps the workers that ended; one that did not send its outcome (it died
// by a signal, or ended by exit() -- a sanitizer's report, a reader's
// exit() in the middle of a read -- whatever the status) is reported with
// the file it noted.
void reap_workers(int socket, std::map<pid_t, Worker>& workers) {
    for (;;) {
        int status = 0;
        const pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid <= 0) return;
        auto it = workers.find(pid);
        if (it == workers.end()) continue;
        const Worker& w = it->second;
        if (WIFSIGNALED(status))
            report_failure(socket, w.id, VtkServedRead::signalled, WTERMSIG(status), w.note, w.journal_fd);
        else if (WIFEXITED(status) && (WEXITSTATUS(status) != 0 || !w.note->outcome_sent))
            report_failure(socket, w.id, VtkServedRead::exited, WEXITSTATUS(status), w.note, w.journal_fd);
        close(w.journal_fd);
        munmap(w.note, sizeof(SharedNote));
        workers.erase(it);
    }
}

[[noreturn]] void end_server(std::map<pid_t, Worker>& workers) {
    for (const auto& [pid, w] : workers) kill(pid, SIGKILL);
    while (wait(nullptr) > 0 || errno == EINTR) {
    }
    _exit(0);
}

[[noreturn]] void run_server(pid_t converter, int socket) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != converter) _exit(0);
    // The converter's signal handlers are not the server's: an interrupt
    // ends it (the converter kills it anyway), and its workers start with
    // the same default dispositions.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGBUS, SIGALRM, SIGPIPE, SIGUSR1, SIGUSR2})
        signal(sig, SIG_DFL);
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    sigprocmask(SIG_BLOCK, &child, nullptr);
    const int signals = signalfd(-1, &child, SFD_CLOEXEC);
    if (signals < 0) _exit(0);
    std::map<pid_t, Worker> workers;
    // The module is loaded on the first request, so that a conversion of
    // another input never pays for it; its workers inherit it.
    VtkReadWorkerEntry entry = nullptr;
    std::string why;
    for (;;) {
        pollfd fds[2] = {{socket, POLLIN, 0}, {signals, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            end_server(workers);
        }
        if (fds[1].revents & POLLIN) {
            signalfd_siginfo info;
            while (read(signals, &info, sizeof info) < 0 && errno == EINTR) {
            }
            reap_workers(socket, workers);
        }
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ToServer packet{};
        int fds_in[2];
        const ssize_t n = receive_packet(socket, &packet, sizeof packet, fds_in);
        if (n <= 0) end_server(workers);  // the converter is gone
        if (packet.what == kCancel) {
            for (const auto& [pid, w] : workers)
                if (w.id == packet.id) kill(pid, SIGKILL);
        } else if (packet.what == kRead && fds_in[0] >= 0) {
            if (!entry) {
                const VtkModule* module = vtk_module(why);
                entry = module ? module->read_worker : nullptr;
            }
            if (entry)
                start_worker(socket, signals, workers, packet.id, fds_in[0], entry);
            else
                report_failure(socket, packet.id, VtkServedRead::not_started, ENOENT, nullptr, -1);
        }
        if (fds_in[0] >= 0) close(fds_in[0]);
        if (fds_in[1] >= 0) close(fds_in[1]);
    }
}

// The converter's server, and why there is none.
VtkReadingServer* g_server = nullptr;
std::string g_failure;
// For kill_now, which runs in a signal handler.
volatile sig_atomic_t g_server_pid = 0;

// A conversion's command line: one argument, the parameter file.
bool is_conversion(int argc, char** argv) { return argc == 2 && argv[1] && argv[1][0] != '-'; }

// The description of a parameter file's input, which reads the input as a
// conversion does: "--info [--json] PARAMFILE" (tool_input_info.h).
bool is_input_description(int argc, char** argv) {
    if (argc < 3 || std::strcmp(argv[1], "--info") != 0) return false;
    int paths = 0;
    const char* path = nullptr;
    for (int i = 2; i < argc; ++i) {
        if (argv[i][0] == '-' && argv[i][1] == '-') continue;
        path = argv[i];
        ++paths;
    }
    return paths == 1 && tools::names_parameter_file(path);
}

}  // namespace

void vtk_start_reading_server(int argc, char** argv) {
    if (g_server || !(is_conversion(argc, argv) || is_input_description(argc, argv))) return;
    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0) {
        g_failure = std::strerror(errno);
        return;
    }
    std::fflush(nullptr);  // nothing buffered is written twice
    const pid_t converter = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        close(sockets[0]);
        run_server(converter, sockets[1]);
    }
    close(sockets[1]);
    if (pid < 0) {
        g_failure = std::strerror(errno);
        close(sockets[0]);
        return;
    }
    g_server_pid = pid;
    g_server = new VtkReadingServer(sockets[0], pid);  // lives as long as the process
    // An interrupt kills the server, and its workers with it, at once.
    set_interrupt_hook(&VtkReadingServer::kill_now);
}

bool vtk_in_reading_worker() { return g_worker_note != nullptr; }

void vtk_isolation_reading(const std::string& path) {
    if (!g_worker_note) return;
    bound_memory_by(path);
    const size_t n = std::min(path.size(), sizeof g_worker_note->path - 1);
    std::memcpy(g_worker_note->path, path.data(), n);
    g_worker_note->path[n] = '\0';
}

VtkReadingServer* VtkReadingServer::get() { return g_server; }

const std::string& VtkReadingServer::failure() { return g_failure; }

bool VtkReadingServer::send(uint64_t id, int request_fd) {
    const ToServer packet{kRead, 0, id};
    return send_packet(socket_, &packet, sizeof packet, request_fd, -1);
}

void VtkReadingServer::cancel(uint64_t id) {
    const ToServer packet{kCancel, 0, id};
    (void)send_packet(socket_, &packet, sizeof packet, -1, -1);
}

int VtkReadingServer::receive(VtkServedRead& out, int timeout_ms) {
    pollfd fd{socket_, POLLIN, 0};
    const int ready = poll(&fd, 1, timeout_ms);
    if (ready < 0) return errno == EINTR ? 0 : -1;
    if (ready == 0) return 0;
    FromServer packet{};
    int fds[2];
    const ssize_t n = receive_packet(socket_, &packet, sizeof packet, fds);
    if (n <= 0) {
        if (n == 0) errno = EPIPE;
        for (int f : fds)
            if (f >= 0) close(f);
        return -1;
    }
    out = VtkServedRead{};
    out.id = packet.id;
    out.outcome = packet.outcome;
    out.code = packet.code;
    out.file.assign(packet.file, strnlen(packet.file, sizeof packet.file));
    out.journal_fd = fds[0];
    out.result_fd = fds[1];
    return 1;
}

void VtkReadingServer::kill_now() {
    if (g_server_pid > 0) kill(g_server_pid, SIGKILL);
}
