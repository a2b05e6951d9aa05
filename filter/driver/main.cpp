#include <malloc.h>

#include "driver/filter_main.h"
#include "filter_io_vtk/filter_io_vtk_isolation.h"
#include "io/filter_interrupt.h"
#include "parallel/thread_wait.h"

// SIGINT and SIGTERM stop the conversion at the next record boundary (and
// end it after a grace period whatever it is doing); the process then ends
// by the same signal, so that whoever started it sees how it ended.
int main(int argc, char** argv) {
    choose_thread_waiting(argv);
    // Large arrays come and go between the phases (the division's work
    // tables, the threads' buffers).  Every block of 1 MiB or more is mapped
    // on its own and returned to the system when it is freed, so that the
    // resident memory is what the phase at hand holds; left to itself the
    // allocator raises this threshold as it sees large blocks freed (up to
    // 32 MiB) and keeps the later ones in its heaps.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    // The reading server of the VTK input: forked now, while this is the
    // only thread, and before the interrupt handlers, which it must not
    // have (a conversion's command line only).
    vtk_start_reading_server(argc, argv);
    install_interrupt_handlers();
    const int status = zolk_main(argc, argv);
    if (const int sig = interrupt_signal(); sig != 0) end_by_signal(sig);
    return status;
}
