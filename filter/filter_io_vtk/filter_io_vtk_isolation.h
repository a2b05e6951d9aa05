// Crash isolation of the VTK reads: the reading server and its workers.
//
// The VTK library's readers crash on some malformed files (invalid reads,
// double frees) instead of reporting them, and a crash inside the library
// cannot be caught.  So every VTK read runs in a process of its own:
//
//   converter ──socket──▶ reading server ──fork per read──▶ worker
//       ▲                                                     │
//       └──────── {request, outcome} + journal fd + data-set fd ┘
//
// - The reading server is forked at the very start of the executable
//   (vtk_start_reading_server, from main, before any thread and before MPI
//   starts), for a conversion command line and for the description of a
//   parameter file's input (--info PARAMFILE) only.  It is single-threaded and
//   does nothing until asked: on each request it forks one worker (a fork
//   from a single-threaded process is safe), and reaps them.  It dies with
//   the converter (PR_SET_PDEATHSIG SIGKILL, and when its socket closes) and
//   has the default signal dispositions, never the converter's handlers.
// - A worker reads the files of one request (the module's worker entry,
//   VtkModule::read_worker), writes every message it would have logged into
//   its journal (a memfd the server made for it, so that a worker that
//   dies leaves the messages it made before), serialises the data set into
//   a memfd of its own, sends both to the converter over the socket
//   (SCM_RIGHTS) and exits.  Before it hands a file to the library it notes
//   the file in a page it shares with the server (vtk_isolation_reading), so
//   that when it dies by a signal, or ends by exit() before it handed over
//   its outcome (a sanitizer's report; a reader that calls exit() in a
//   read), the server tells the converter which file: the converter writes
//   "the VTK library failed on FILE (signal N): the file is malformed" (or
//   "(exit status N)").  Its address space is bounded by the sizes of the
//   files it reads.  It dies with the server (PR_SET_PDEATHSIG SIGKILL).
// - The converter (VtkReadingServer, its client side) sends requests, each
//   a memfd with the request's bytes and a number, and receives the
//   outcomes in any order; several reads are in flight at once.  Its waits
//   are bounded, so that an interrupt is seen within a tenth of a second,
//   and an interrupt kills the server (and so its workers) at once.
//
// Nothing here uses the VTK library: the server and the client live in
// the converter, the workers run the module's code.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

// Starts the reading server when the command line is a conversion's (one
// argument that is not an option) or --info of a parameter file; does
// nothing otherwise.  Call at the very start of main, before any thread
// exists.
void vtk_start_reading_server(int argc, char** argv);

// Notes the file a worker is about to hand to the VTK library, so that the
// server can name it if the library crashes on it, and bounds the worker's
// address space by the file's size.  Does nothing outside a worker.
void vtk_isolation_reading(const std::string& path);
// True in a reading worker.
[[nodiscard]] bool vtk_in_reading_worker();

// What became of one read the server was asked for.
struct VtkServedRead {
    enum Outcome : int32_t {
        done = 0,       // the worker sent its journal and its result
        signalled = 1,  // the worker died by signal `code`
        exited = 2,     // the worker ended with exit status `code` (a sanitizer's report)
        not_started = 3,  // no worker could be made (errno `code`)
    };
    uint64_t id = 0;
    int32_t outcome = done;
    int32_t code = 0;
    std::string file;    // the file the worker noted last; empty when none
    int journal_fd = -1;  // the worker's messages (owned by the receiver)
    int result_fd = -1;   // the result (owned by the receiver); done only
};

// The converter's side of the reading server.
class VtkReadingServer {
public:
    // The server this process started; nullptr when it started none (a
    // program that does not start one reads in its own process).
    [[nodiscard]] static VtkReadingServer* get();
    // Why the server this process tried to start is not there; empty when
    // it is, or when none was tried.
    [[nodiscard]] static const std::string& failure();

    // Asks for read `id`: the request's bytes are in request_fd (which the
    // caller keeps and closes).  False, with errno, when it can not be sent.
    [[nodiscard]] bool send(uint64_t id, int request_fd);
    // Gives up read `id`: its worker is killed (its outcome still comes).
    void cancel(uint64_t id);
    // Waits up to timeout_ms for the next outcome.  1 with one, 0 when none
    // came, -1 when the server is gone (errno set).
    [[nodiscard]] int receive(VtkServedRead& out, int timeout_ms);
    // Kills the server, and with it its workers (async-signal-safe).
    static void kill_now();

    // Set up by vtk_start_reading_server.
    VtkReadingServer(int socket, pid_t pid) : socket_(socket), pid_(pid) {}

private:
    int socket_;
    pid_t pid_;
};

// The module's worker entry: reads the request in request_fd and returns a
// memfd with the result, or -1 after a message when it can not be made.
// Its messages go to the journal (they are captured by the caller).
using VtkReadWorkerEntry = int (*)(int request_fd);
